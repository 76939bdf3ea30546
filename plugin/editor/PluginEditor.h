#pragma once

#include "FilterbankPanel.h"
#include "LevelMeter.h"
#include "LevelMeterLookAndFeel.h"
#include "ParameterSlider.h"
#include "PluginProcessor.h"
#include "RadioButtonPanel.h"
#include "ScopedDefaultLookAndFeel.h"
#include "ZavocLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The plug-in's editor window, 737 x 614 over the background picture: the slot selector, the six
    slot panels, the output level meter, the three resampling knobs of the selected slot, the
    master trim, bypass, the latency display with its units and mode buttons, and the version.

    It keeps no state of its own: it shows and changes the processor's parameters, engines,
    bypass state and performance flag, and follows changes made by the host or the web
    interface. While it is open, the processor's performance mode follows "PerformanceUnit".

    Threading: message thread. Bypass notifications may come from any thread and are moved to
    the message thread; "FilterIndex" changes from other threads arrive there asynchronously. */
class PluginEditor : public juce::AudioProcessorEditor,
                     public ConvolutionEngine::Listener,
                     public RadioButtonPanel::Listener,
                     private juce::Timer
{
public:
    static constexpr int width = 737;
    static constexpr int height = 614;

    explicit PluginEditor(PluginProcessor& processorToShow);
    ~PluginEditor() override;

    /** Draws the background picture; the components draw the rest. */
    void paint(juce::Graphics& g) override;
    /** Lays the window out; a processor with more than 8 output channels gets a wider meter. */
    void resized() override;

    /** A load or failed load of any slot: the selector enables exactly the loaded slots. */
    void fileLoaded(const CFGFile& file) override;
    /** A cleared slot: the selector follows, and the slot's resampling parameters go back to
        their defaults, one gesture each, whether the slot is selected or not. */
    void fileCleared(unsigned long slotIndex) override;
    void fileLoadFailed(juce::String message) override;

    /** The selector's click: the knobs follow the clicked slot. */
    void buttonClicked(int index) override;

    /** Replaces the three resampling knobs by new ones on the given slot's parameters. */
    void retargetParamSliders(int slot);

private:
    /** Keeps the bypass button and its text in step with the bypass state: its notifications
        and every change of the "Bypass" parameter, the host's included, from any thread, are
        applied on the message thread. */
    class BypassTextUpdater : public juce::AsyncUpdater,
                              private zavo::BypassChangeEnabledListener,
                              public juce::AudioProcessorParameter::Listener
    {
    public:
        /** Registers with the processor's bypass state and its "Bypass" parameter. */
        BypassTextUpdater(PluginProcessor& processor, juce::DrawableText& text, juce::DrawableButton& button);
        /** Unregisters; a pending update is dropped. */
        ~BypassTextUpdater() override;

        /** Shows the bypass state as it is now. Message thread. */
        void handleAsyncUpdate() override;
        void parameterValueChanged(int parameterIndex, float newValue) override;
        void parameterGestureChanged(int, bool) override {}

    private:
        void onBypassChangeEnabledChanged() override;

        PluginProcessor& processorRef;
        juce::DrawableText& text;
        juce::DrawableButton& button;

        JUCE_DECLARE_NON_COPYABLE(BypassTextUpdater)
    };

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    void timerCallback() override;
    /** The selector's button i is enabled exactly when slot i holds a filter set. */
    void enableLoadedSlots();
    void resetToDefault(const juce::String& parameterId);

    PluginProcessor& processorRef;
    static constexpr int numFilters = static_cast<int>(Params::numSlots);
    juce::Label outputLevelLabel;
    MasterTrimSlider masterTrimSlider;
    juce::Label masterTrimLabel;
    juce::Label trimMinLabel;
    juce::Label trimMaxLabel;
    juce::Label transitionBandUnitLabel;
    juce::Label attenuationUnitLabel;
    juce::Label phaseUnitLabel;
    std::unique_ptr<ParameterSlider> transitionBandSlider;
    std::unique_ptr<ParameterSlider> attenuationSlider;
    std::unique_ptr<ParameterSlider> phaseSlider;
    std::unique_ptr<juce::ParameterAttachment> filterIndexAttachment;
    juce::Label versionLabel;
    juce::Label latencyLabel;
    juce::Label latencyValueLabel;
    ZavocLookAndFeel lookAndFeel;
    juce::DrawableButton bypassButton{"Bypass", juce::DrawableButton::ImageRaw};
    juce::DrawableText bypassText;
    BypassTextUpdater bypassTextUpdater{processorRef, bypassText, bypassButton};
    juce::TextButton latencyUnitsButton{"LatencyUnits"};
    std::unique_ptr<ButtonAttachment> latencyUnitsAttachment;
    juce::TextButton performanceUnitButton{"PerformanceUnit"};
    std::unique_ptr<ButtonAttachment> performanceUnitAttachment;
    juce::TooltipWindow tooltipWindow{nullptr, 700};
    juce::OwnedArray<FilterbankPanel> filterbankPanels;
    zavo::meter::LevelMeterLookAndFeel meterLookAndFeel;
    zavo::meter::LevelMeter levelMeter;
    std::unique_ptr<RadioButtonPanel> radioButtonPanel;
    // Last: the editor's look becomes the default before the constructor makes the panels,
    // selector and knobs, and stops being it before any other member goes.
    zavo::editor::ScopedDefaultLookAndFeel defaultLookAndFeel{lookAndFeel};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};
