#pragma once

#include "FilterFileNameLabel.h"
#include "ParameterSlider.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>
#include <vector>

/** The editor's panel for one filter slot: the slot's file (its path over two lines) and its
    sample rate, length, channel count and bit depth; the slot gain with an AUTOGAIN button back
    to 0 dB; a browse button that loads a file chosen in a file chooser, and a clear button. A
    failed load shows the slot's message in red for a while, 10 seconds unless the panel is made
    with another duration. It listens to its own slot's engine. Message thread only. */
class FilterbankPanel : public juce::Component, public ConvolutionEngine::Listener
{
public:
    /** Registers with the slot's engine and shows what the slot holds at once; a failed load's
        message stays for failureShown. */
    FilterbankPanel(PluginProcessor& processor, int slotIndex,
                    std::chrono::milliseconds failureShown = std::chrono::seconds(10));
    /** Closes an open file chooser (its result is then never delivered), then unregisters. */
    ~FilterbankPanel() override;

    void resized() override;

    void fileLoaded(const CFGFile& file) override;
    void fileCleared(unsigned long slotIndex) override;
    /** Shows message in red (posted to the message thread, also from it) and the path or the
        prompt again once it has been shown for its duration; both do nothing once the panel is
        gone. */
    void fileLoadFailed(juce::String message) override;

    /** Opens the file chooser; a chosen existing file goes to loadChosenFile. */
    void showIRBrowser();
    /** Loads a file the user chose into the slot. One the slot does not take (its extension is
        not ".wav", ".zip" or ".cfg" in lower case, which the chooser still lists) is refused
        with a message in red, as a failed load is, instead of being ignored in silence. */
    void loadChosenFile(const juce::File& file);

private:
    [[nodiscard]] ConvolutionEngine& engine() const;
    void updateLabels(const juce::String& fileText, double sampleRate, int taps, int channels, int bits);
    /** Sets the slot gain to 0 dB as one change gesture, if the slot has a gain parameter. */
    void resetGain();
    /** The loaded file's path, or the prompt when the slot is empty, in the resting colour. */
    void showLoadedFileOrPrompt();

    /** Puts the path back once, when a failure's message has been shown long enough. Owned by
        the panel, so that none outlives it (nor the plug-in, should a host unload it sooner). */
    class FailureRevert final : public juce::Timer
    {
    public:
        explicit FailureRevert(FilterbankPanel& owner) : panel(owner) {}
        void timerCallback() override
        {
            stopTimer();
            panel.showLoadedFileOrPrompt();
        }

    private:
        FilterbankPanel& panel;
    };

    PluginProcessor& processorRef;
    FilterBankSlider gainSlider;
    int slot;
    std::chrono::milliseconds failureDuration;
    zavo::FilterFileNameLabel filePathLabel;
    juce::Label sampleRateCaption;
    juce::Label channelsCaption;
    juce::Label bitDepthCaption;
    juce::Label filterTapsCaption;
    juce::Label sampleRateValue;
    juce::Label channelsValue;
    juce::Label bitDepthValue;
    juce::Label filterTapsValue;
    juce::Label gainUnitLabel;
    juce::TextButton makeUpGainButton{"makeUpGainButton"};
    juce::DrawableButton browseButton{"browseButton", juce::DrawableButton::ImageRaw};
    juce::DrawableButton clearFilterButton{"clearFilterButton", juce::DrawableButton::ImageRaw};
    std::unique_ptr<juce::FileChooser> chooser;
    std::vector<std::unique_ptr<FailureRevert>> failureReverts; ///< one per failure still shown

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FilterbankPanel)
};
