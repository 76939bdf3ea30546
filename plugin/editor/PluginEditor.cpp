/*
 * Builds the editor window and keeps it bound to the processor. The constructor creates the slot
 * panels, the selector, the meter, the master trim, and the bypass, latency and mode controls, and
 * wires each of them to the processor's parameters, engines or bypass state. The three resampling
 * knobs are rebuilt whenever the selected slot changes, either from a selector click or from the
 * "FilterIndex" attachment, and resized places them. A 100 ms timer redraws the latency text and
 * unit buttons and copies the inverse of "PerformanceUnit" into the processor's performance flag.
 * Engine notifications keep the selector's enabled buttons equal to the loaded slots, and a
 * cleared slot has its resampling parameters reset.
 */
#include "PluginEditor.h"

#include "Colors.h"
#include "EditorImages.h"
#include "LatencyText.h"
#include "Params.h"

#include <BinaryData.h>

namespace
{
// Used by the captions and by the grey plain labels (the latency caption and the version).
const juce::Colour captionColour{0xffadadad};
// Period of the latency and units refresh, which is also how often the performance flag is
// rewritten.
constexpr int latencyIntervalMs = 100;
constexpr float plainFontHeight = 14.0f;

const juce::String latencyUnitsTooltip{"Filter latency displayed in samples or seconds"};
const juce::String performanceUnitTooltip{
    "inst = instant Filterbank switching mode\n perf = performance mode runs "
    "higher sample rates and longer filters without instant Filterbank "
    "switching"};

// Caption style: grey semi-bold text at 14 px, with the text set without notifying any label
// listeners.
void setCaptionStyle(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setColour(juce::Label::textColourId, captionColour);
    label.setFont(ZavocLookAndFeel::getNovaSemiBoldFont().withHeight(14.0f));
}

// Plain labels keep the text they already have; only the colour and a default 14 px font are set.
void setPlainStyle(juce::Label& label, juce::Colour colour)
{
    label.setColour(juce::Label::textColourId, colour);
    label.setFont(juce::Font(plainFontHeight));
}

// Shared look for the master trim and the three resampling knobs; the text box position is left as
// the slider or the caller sets it.
void styleKnob(juce::Slider& knob)
{
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    knob.setColour(juce::Slider::textBoxTextColourId, zavo::colors::lightBlue());
}
} // namespace

//==============================================================================
PluginEditor::BypassTextUpdater::BypassTextUpdater(PluginProcessor& processor, juce::DrawableText& bypassText,
                                                   juce::DrawableButton& bypassButton)
    : processorRef(processor), text(bypassText), button(bypassButton)
{
    // Registers for changes of whether bypass may be changed and for changes of its value; each
    // callback only schedules an update.
    processorRef.bypassState.addBypassChangeEnabledListener(this);
    processorRef.bypassState.addValueChangedListener(this);
    // The host's own changes of "Bypass" (automation, its generic editor) reach only the
    // parameter's listeners, not the bypass state's: without this the button would show off
    // while the plug-in is bypassed.
    processorRef.bypassState.getParameter().addListener(this);
}

// Removes every registration before cancelling, so that no callback is left that could queue a new
// update after the cancel.
PluginEditor::BypassTextUpdater::~BypassTextUpdater()
{
    // Once removed, neither the bypass state nor the parameter calls again, from any thread.
    processorRef.bypassState.getParameter().removeListener(this);
    processorRef.bypassState.removeValueChangedListener(this);
    processorRef.bypassState.removeBypassChangeEnabledListener(this);
    cancelPendingUpdate();
}

// Reads the bypass state afresh instead of using a notified value, so several coalesced triggers
// show only the latest state. The toggle is set without notification, so the button's onClick does
// not write the bypass back.
void PluginEditor::BypassTextUpdater::handleAsyncUpdate()
{
    const auto& bypass = processorRef.bypassState;
    const bool bypassed = bypass.isBypassed();
    text.setColour(bypassed ? zavo::colors::lightBlue() : zavo::colors::mediumGray());
    button.setToggleState(bypassed, juce::dontSendNotification);
    button.setEnabled(bypass.isBypassChangeEnabled());
}

// Runs on whatever thread changed the parameter, so it touches no component and only schedules the
// message-thread update.
void PluginEditor::BypassTextUpdater::parameterValueChanged(int, float)
{
    triggerAsyncUpdate();
}

void PluginEditor::BypassTextUpdater::onBypassChangeEnabledChanged()
{
    triggerAsyncUpdate();
}

//==============================================================================
PluginEditor::PluginEditor(PluginProcessor& processorToShow)
    : juce::AudioProcessorEditor(processorToShow), processorRef(processorToShow),
      masterTrimSlider(processorToShow.valueTreeState, Params::MasterTrim)
{
    // Panels are owned by the array and are made after the editor's look has become the default
    // (the last member), so each panel takes that look.
    for (int slot = 0; slot < numFilters; ++slot)
        addAndMakeVisible(filterbankPanels.add(new FilterbankPanel(processorRef, slot)));

    // Without a "FilterIndex" parameter there is no selector, which is why every later use of
    // radioButtonPanel checks it for null.
    if (processorRef.filterIndexParam != nullptr)
    {
        radioButtonPanel = std::make_unique<RadioButtonPanel>(*processorRef.filterIndexParam, numFilters);
        addAndMakeVisible(*radioButtonPanel);
    }

    // The meter has its own look, which the destructor clears again.
    levelMeter.setLookAndFeel(&meterLookAndFeel);
    levelMeter.setMeterSource(&processorRef.meterSource);
    addAndMakeVisible(levelMeter);

    setCaptionStyle(outputLevelLabel, "Output Level");
    addAndMakeVisible(outputLevelLabel);

    // The knob is styled first; the text box is then moved above it and shows the value with two
    // fixed decimals.
    styleKnob(masterTrimSlider);
    masterTrimSlider.setTextBoxStyle(juce::Slider::TextBoxAbove, false, 50, 20);
    masterTrimSlider.showFixedDecimals(2);
    addAndMakeVisible(masterTrimSlider);

    // Static captions each get the caption style and are shown here; resized gives them their
    // positions.
    const std::pair<juce::Label*, const char*> captions[] = {
        {&masterTrimLabel, "Master Trim"}, {&trimMinLabel, "-12"},        {&trimMaxLabel, "+12"},
        {&transitionBandUnitLabel, "%"},   {&attenuationUnitLabel, "dB"}, {&phaseUnitLabel, "phase"}};
    for (const auto& [label, text] : captions)
    {
        setCaptionStyle(*label, text);
        addAndMakeVisible(*label);
    }

    const auto bypassOff =
        zavo::editor::makeDrawableImage(BinaryData::Bypass_Off_png, BinaryData::Bypass_Off_pngSize);
    const auto bypassOn =
        zavo::editor::makeDrawableImage(BinaryData::Bypass_On_png, BinaryData::Bypass_On_pngSize);
    // The off image is used for the normal and hover states, and the on image for pressed and for
    // toggled on.
    bypassButton.setImages(bypassOff.get(), bypassOff.get(), bypassOn.get(), nullptr, bypassOn.get());
    // The button toggles itself, and onClick then writes the new toggle state to the bypass state.
    bypassButton.setClickingTogglesState(true);
    bypassButton.onClick = [this] { processorRef.bypassState.setBypass(bypassButton.getToggleState()); };
    addAndMakeVisible(bypassButton);

    // Drawables let clicks through, so the text over the button does not hide it from the mouse.
    bypassText.setText("BYPASS");
    bypassText.setFont(ZavocLookAndFeel::getNovaSemiBoldFont().withHeight(14.0f), true);
    addAndMakeVisible(bypassText);

    // The attachment binds the toggle to the parameter; the button's text and colour are set by
    // the timer instead.
    latencyUnitsAttachment = std::make_unique<ButtonAttachment>(processorRef.valueTreeState,
                                                                Params::LatencyUnits, latencyUnitsButton);
    latencyUnitsButton.setClickingTogglesState(true);
    latencyUnitsButton.setTooltip(latencyUnitsTooltip);
    addAndMakeVisible(latencyUnitsButton);

    performanceUnitAttachment = std::make_unique<ButtonAttachment>(
        processorRef.valueTreeState, Params::PerformanceUnit, performanceUnitButton);
    performanceUnitButton.setClickingTogglesState(true);
    performanceUnitButton.setTooltip(performanceUnitTooltip);
    addAndMakeVisible(performanceUnitButton);

    latencyLabel.setText("Latency:", juce::dontSendNotification);
    setPlainStyle(latencyLabel, captionColour);
    addAndMakeVisible(latencyLabel);
    setPlainStyle(latencyValueLabel, zavo::colors::lightBlue());
    addAndMakeVisible(latencyValueLabel);

    versionLabel.setText("v " + juce::String(ZAVO_VERSION), juce::dontSendNotification);
    setPlainStyle(versionLabel, captionColour);
    addAndMakeVisible(versionLabel);

    // Called directly so that the button and its text show the current bypass state before any
    // notification arrives.
    bypassTextUpdater.handleAsyncUpdate();
    // Once at once, so that the window never shows the buttons' bare names or no latency.
    timerCallback();
    startTimer(latencyIntervalMs);
    // The bypass button's bounds are fixed once here; resized sets only the box of the text over
    // it.
    bypassButton.setBounds(7, 555, 102, 33);

    // The master trim knob was made before this look became the default: every component of
    // the window takes it now, so its text box is rebuilt in the editor's face.
    sendLookAndFeelChange();

    // Listens to every engine for loads, failed loads and clears; the destructor removes these
    // listeners again.
    for (auto& engine : processorRef.engines)
        engine->addListener(this);
    // No notification has come yet, so the enabled buttons are set from the engines' current
    // state.
    enableLoadedSlots();
    if (radioButtonPanel != nullptr)
        radioButtonPanel->addListener(this);

    // Sends its first update at once, which makes the knobs of the selected slot.
    if (auto* filterIndex = processorRef.filterIndexParam)
    {
        // The callback gets the parameter's plain value, which is rounded to a slot index;
        // retargetParamSliders clamps that index. No undo manager is given.
        filterIndexAttachment = std::make_unique<juce::ParameterAttachment>(
            *filterIndex, [this](float value) { retargetParamSliders(juce::roundToInt(value)); }, nullptr);
        filterIndexAttachment->sendInitialUpdate();
    }

    // Sized last: the size change runs resized, which places the knobs made by the initial update.
    setSize(width, height);
}

// Listener removals come first, while every member they could reach is still alive.
PluginEditor::~PluginEditor()
{
    if (radioButtonPanel != nullptr)
        radioButtonPanel->removeListener(this);
    for (auto& engine : processorRef.engines)
        engine->removeListener(this);
    levelMeter.setLookAndFeel(nullptr);
    stopTimer();
}

//==============================================================================
void PluginEditor::paint(juce::Graphics& g)
{
    // The image cache keeps the decoded background, so repaints reuse it instead of decoding the
    // JPEG each time.
    g.drawImageAt(juce::ImageCache::getFromMemory(BinaryData::Background_jpg, BinaryData::Background_jpgSize),
                  0, 0);
}

void PluginEditor::resized()
{
    // With more than 8 outputs, the panels narrow from 496 to 461 pixels and the meter widens from
    // 103 to 158 pixels, moving left from x 605 to 580.
    const bool wide = processorRef.getTotalNumOutputChannels() > 8;

    if (radioButtonPanel != nullptr)
        radioButtonPanel->setBounds(0, 0, 118, 545);

    // The first panel is one pixel shorter, so that six panels fill the selector's 545 pixels.
    int top = 0;
    for (auto* panel : filterbankPanels)
    {
        // With six slots the tops are 0, 90, 181, 272, 363 and 454, so the last panel ends at 545.
        const auto panelHeight = top == 0 ? 90 : 91;
        panel->setBounds(118, top, wide ? 461 : 496, panelHeight);
        top += panelHeight;
    }

    levelMeter.setBounds(wide ? juce::Rectangle<int>(580, 30, 158, 450)
                              : juce::Rectangle<int>(605, 30, 103, 450));
    outputLevelLabel.setBounds(616, 1, 100, 30);
    masterTrimSlider.setBounds(611, 485, 100, 100);
    masterTrimLabel.setBounds(626, 570, 100, 30);
    trimMinLabel.setBounds(608, 548, 50, 30);
    trimMaxLabel.setBounds(688, 548, 50, 30);

    // The knobs exist only after the first retarget, so each one is checked before it is placed.
    if (transitionBandSlider != nullptr)
        transitionBandSlider->setBounds(102, 520, 95, 70);
    if (attenuationSlider != nullptr)
        attenuationSlider->setBounds(182, 520, 95, 70);
    if (phaseSlider != nullptr)
        phaseSlider->setBounds(262, 520, 105, 70);

    transitionBandUnitLabel.setBounds(170, 570, 30, 20);
    attenuationUnitLabel.setBounds(248, 570, 30, 20);
    phaseUnitLabel.setBounds(324, 570, 40, 20);
    latencyLabel.setBounds(362, 575, 100, 20);
    latencyValueLabel.setBounds(411, 575, 60, 20);
    latencyUnitsButton.setBounds(470, 577, 60, 18);
    performanceUnitButton.setBounds(542, 577, 30, 18);
    versionLabel.setBounds(695, 598, 100, 20);

    // The text's box starts at x 40, over the bypass button that spans x 7 to 109 at y 555.
    bypassText.setBoundingBox(
        juce::Parallelogram<float>(juce::Rectangle<float>(40.0f, 555.0f, 100.0f, 30.0f)));
    bypassText.setFontHeight(12.0f);
}

//==============================================================================
void PluginEditor::timerCallback()
{
    // Atomic read of the latency the processor publishes; the latency unit choice picks between
    // sample and seconds text.
    const auto latency = processorRef.totalLatency.load();

    // The parameter is read on every tick, so the button's text follows host changes within 100
    // ms.
    if (processorRef.latencyUnitsParam->get())
    {
        latencyUnitsButton.setButtonText("samples");
        latencyUnitsButton.setColour(juce::TextButton::textColourOnId, zavo::colors::lightBlue());
        latencyValueLabel.setText(zavo::editor::formatLatencySamples(latency), juce::dontSendNotification);
    }
    else
    {
        latencyUnitsButton.setButtonText("seconds");
        latencyUnitsButton.setColour(juce::TextButton::textColourOffId, zavo::colors::mediumGray());
        // Converting to seconds needs the processor's current sample rate.
        latencyValueLabel.setText(zavo::editor::formatLatencySeconds(latency, processorRef.getSampleRate()),
                                  juce::dontSendNotification);
    }

    // On: instant switching, every loaded slot keeps convolving.
    const bool instant = processorRef.performanceUnitParam->get();
    performanceUnitButton.setButtonText(instant ? "inst" : "perf");
    performanceUnitButton.setColour(instant ? juce::TextButton::textColourOnId
                                            : juce::TextButton::textColourOffId,
                                    instant ? zavo::colors::lightBlue() : zavo::colors::mediumGray());
    // The flag is the inverse of the button: off ("perf") means performance mode. It is written
    // only while the editor is open and its timer runs.
    processorRef.performanceMode.store(!instant);
}

//==============================================================================
void PluginEditor::fileLoaded(const CFGFile&)
{
    // A load can change which slots hold a file, so every button is recomputed rather than one.
    enableLoadedSlots();
}

void PluginEditor::fileLoadFailed(juce::String)
{
    // A failed load may have left a slot empty, so the buttons are recomputed here too.
    enableLoadedSlots();
}

void PluginEditor::fileCleared(unsigned long slotIndex)
{
    // Resets the cleared slot's three requested resampling parameters; any knob attached to them
    // follows through its attachment.
    enableLoadedSlots();

    for (const auto* prefix : {Params::ReqTransBandPrefix, Params::ReqPhasePrefix, Params::ReqAttenPrefix})
        resetToDefault(Params::slotParameterId(prefix, static_cast<size_t>(slotIndex)));
}

void PluginEditor::buttonClicked(int index)
{
    retargetParamSliders(index);
}

void PluginEditor::enableLoadedSlots()
{
    // Without a selector there is no button to enable or disable.
    if (radioButtonPanel == nullptr)
        return;
    // Button i stands for slot i, and the engines are indexed by slot.
    for (int slot = 0; slot < numFilters; ++slot)
        radioButtonPanel->getButton(slot).setEnabled(
            processorRef.engines[static_cast<size_t>(slot)]->hasFileLoaded());
}

void PluginEditor::resetToDefault(const juce::String& parameterId)
{
    // An unknown id is ignored. Writing between begin and end lets the host record the reset as
    // one gesture, and the value written is the parameter's normalised default.
    if (auto* parameter = processorRef.valueTreeState.getParameter(parameterId))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(parameter->getDefaultValue());
        parameter->endChangeGesture();
    }
}

void PluginEditor::retargetParamSliders(int slot)
{
    // An out-of-range slot is clamped into range; for example, 9 with six slots becomes 5.
    const auto slotIndex = static_cast<size_t>(juce::jlimit(0, numFilters - 1, slot));
    // Each knob returns to its parameter's default on a double-click or an Alt-click (the
    // attachment's doing). Decimals: none for the phase, whose choice names fit as they are.
    const struct
    {
        // Holds a reference to the editor's member pointer, so resetting and assigning here
        // replace the editor's own knob.
        std::unique_ptr<ParameterSlider>& knob;
        const char* prefix;
        int decimals;
    } knobs[] = {{transitionBandSlider, Params::ReqTransBandPrefix, 2},
                 {attenuationSlider, Params::ReqAttenPrefix, 2},
                 {phaseSlider, Params::ReqPhasePrefix, 0}};

    for (const auto& [knob, prefix, decimals] : knobs)
    {
        // The old knob goes first: its destructor ends a drag still in progress and unbinds it,
        // and it leaves the editor before the replacement is attached.
        knob.reset();
        knob = std::make_unique<ParameterSlider>(processorRef.valueTreeState,
                                                 Params::slotParameterId(prefix, slotIndex));
        // The new knob keeps ParameterSlider's text box on the right; styleKnob only makes it
        // rotary and recolours it.
        styleKnob(*knob);
        if (decimals > 0)
            knob->showFixedDecimals(decimals);
        addAndMakeVisible(*knob);
    }
    // New knobs have no bounds until the layout runs again.
    resized();
}
