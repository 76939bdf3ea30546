#pragma once

#include "NumberedBoxes.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

/** The bus layout editor of a plug-in node: one part per direction the processor has buses in
    (or can add them to), each with a bar of bus buttons, "+" and "-", the selected bus's name,
    its channel layout and whether it is enabled.

    While the editor exists its processor is suspended and holds no resources. Every change of a
    bus disconnects the node in the graph and redraws the graph editor panel; closing re-prepares
    the processor and the graph. The graph and the panel are reached through the main window
    (a GraphOwnerWindow on the desktop); without one those steps are skipped. Message thread
    only. */
class IOConfigurationWindow : public juce::AudioProcessorEditor
{
public:
    class InputOutputConfig;

    /** Suspends the processor and releases its resources, then builds the parts. */
    explicit IOConfigurationWindow(juce::AudioProcessor& processor);

    /** Re-prepares the processor and the graph at the graph's rate and block size and resumes
        both; while no device runs the graph has no rate, and both are only resumed. */
    ~IOConfigurationWindow() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** After a change of a bus: removes every connection of the node, lets the graph document
        see the node's new buses and redraws the panel. */
    void update();

    /** The parts, or nullptr for a direction the processor has no buses in and cannot add any. */
    [[nodiscard]] InputOutputConfig* getInputPart() const noexcept { return inputPart.get(); }
    [[nodiscard]] InputOutputConfig* getOutputPart() const noexcept { return outputPart.get(); }

private:
    /** The part of the other direction than part, or nullptr. */
    [[nodiscard]] InputOutputConfig* getOtherPart(const InputOutputConfig& part) const noexcept;

    juce::Label titleLabel;
    std::unique_ptr<InputOutputConfig> inputPart;
    std::unique_ptr<InputOutputConfig> outputPart;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(IOConfigurationWindow)
};

/** One direction of the bus layout editor. */
class IOConfigurationWindow::InputOutputConfig : public juce::Component,
                                                 private juce::Button::Listener,
                                                 private NumberedBoxes::Listener
{
public:
    InputOutputConfig(IOConfigurationWindow& window, bool isInput);
    ~InputOutputConfig() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Rebuilds the bus buttons from the processor's buses and what it allows. */
    void updateBusButtons();

    /** Shows the selected bus's name, layouts and enabled state. */
    void updateBusLayout();

    [[nodiscard]] int getSelectedBus() const noexcept { return selectedBus; }
    [[nodiscard]] NumberedBoxes& getBusButtons() noexcept { return busButtons; }
    [[nodiscard]] juce::ComboBox& getLayoutSelector() noexcept { return layoutSelector; }
    [[nodiscard]] juce::ToggleButton& getBusEnabledSwitch() noexcept { return busEnabledSwitch; }
    [[nodiscard]] const juce::Label& getBusNameLabel() const noexcept { return busNameLabel; }

    /** The channel set behind an entry id of the layout selector, or the disabled set. */
    [[nodiscard]] juce::AudioChannelSet getLayoutForEntry(int entryId) const;

private:
    void buttonClicked(juce::Button*) override {}
    void buttonStateChanged(juce::Button* button) override;
    void addColumn() override;
    void removeColumn() override;
    void columnSelected(int columnId) override;

    /** The selected bus, or nullptr when the selection is not a bus of this direction. */
    [[nodiscard]] juce::AudioProcessor::Bus* getSelectedBusObject() const;

    /** The layout selector's entry was picked: applies its set to the selected bus. */
    void applyLayout(const juce::AudioChannelSet& set);

    /** Switches the selected bus's button on, when the table has made it. */
    void showSelectedBusButton();

    /** This part and then the other one rebuild their buttons and layouts. */
    void refreshBothParts();

    [[nodiscard]] juce::AudioProcessor& getProcessor() const noexcept { return parentWindow.processor; }

    IOConfigurationWindow& parentWindow;
    juce::Label directionTitle;
    juce::Label busNameLabel;
    juce::Label nameCaption{"nameLabel", "Bus Name:"};
    juce::Label layoutCaption{"layoutLabel", "Channel Layout:"};
    juce::ToggleButton busEnabledSwitch{"Enabled"};
    juce::ComboBox layoutSelector;
    NumberedBoxes busButtons{*this};
    const bool editsInputs;
    int selectedBus = 0;
    /** The channel set behind each entry id the selector shows. */
    std::vector<std::pair<int, juce::AudioChannelSet>> layoutEntries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InputOutputConfig)
};
