/*
 * Shows one convolution slot of the processor: the loaded filter file's path and properties, a
 * gain slider built on that slot's gain parameter, and buttons to browse, clear and reset the
 * gain. The panel listens to the slot's engine. fileLoaded fills the labels and enables the
 * controls, fileCleared returns everything to the empty state and resets the gain, and
 * fileLoadFailed shows the message in red and starts a timer that runs for failureDuration. The
 * engine is used again in the destructor to unregister, so it must outlive the panel.
 */
#include "FilterbankPanel.h"

#include "Colors.h"
#include "EditorImages.h"
#include "Params.h"
#include "ZavocLookAndFeel.h"

#include <BinaryData.h>

#include <algorithm>

namespace
{
const juce::String emptySlotPrompt{"Insert convolution filter"};

const juce::Colour captionColour{0xffadadad};
const juce::Colour disabledTrackColour{0xff696969};
} // namespace

FilterbankPanel::FilterbankPanel(PluginProcessor& processor, int slotIndex,
                                 std::chrono::milliseconds failureShown)
    : processorRef(processor),
      gainSlider(processor.valueTreeState,
                 Params::slotParameterId(Params::GainPrefix, static_cast<size_t>(slotIndex))),
      slot(slotIndex), failureDuration(failureShown)
{
    filePathLabel.setColour(juce::Label::textColourId, zavo::colors::mediumGray());
    filePathLabel.setFont(ZavocLookAndFeel::getNovaSemiBoldFont().withHeight(14.0f));

    gainSlider.setColour(juce::Slider::trackColourId, disabledTrackColour);
    gainSlider.setColour(juce::Slider::backgroundColourId, juce::Colour(0xff0c0c0c));
    gainSlider.setColour(juce::Slider::thumbColourId, juce::Colour(0xffededed));
    gainSlider.setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xffa0a0a0));
    gainSlider.showFixedDecimals(2);
    gainSlider.setEnabled(false);
    addAndMakeVisible(gainSlider);

    // setImages keeps its own copies, so the drawables made here may go at the end of the
    // constructor.
    const auto browse = zavo::editor::makeDrawableImage(BinaryData::Browse_png, BinaryData::Browse_pngSize);
    browseButton.setImages(browse.get(), browse.get(), browse.get(), nullptr, browse.get());
    browseButton.onClick = [this] { showIRBrowser(); };
    addAndMakeVisible(browseButton);

    const auto clearOn =
        zavo::editor::makeDrawableImage(BinaryData::Clear_On_png, BinaryData::Clear_On_pngSize);
    const auto clearOff =
        zavo::editor::makeDrawableImage(BinaryData::Clear_Off_png, BinaryData::Clear_Off_pngSize);
    // Clear_Off is the disabled image, the one shown while the slot is empty and the button is
    // disabled.
    clearFilterButton.setImages(clearOn.get(), nullptr, clearOn.get(), clearOff.get(), clearOff.get());
    clearFilterButton.onClick = [this] { engine().clearLoadedImpulse(); };
    clearFilterButton.setEnabled(false);
    addAndMakeVisible(clearFilterButton);

    for (auto* label : {&sampleRateCaption, &channelsCaption, &bitDepthCaption, &filterTapsCaption,
                        &sampleRateValue, &channelsValue, &bitDepthValue, &filterTapsValue})
        addAndMakeVisible(label);
    gainUnitLabel.setText("--dB", juce::dontSendNotification);
    gainUnitLabel.setColour(juce::Label::textColourId, juce::Colour(0xffa0a0a0));
    addAndMakeVisible(gainUnitLabel);

    makeUpGainButton.setEnabled(false);
    makeUpGainButton.setButtonText("AUTOGAIN");
    makeUpGainButton.onClick = [this] { resetGain(); };
    addAndMakeVisible(makeUpGainButton);

    filePathLabel.setText(emptySlotPrompt, juce::dontSendNotification);
    addAndMakeVisible(filePathLabel);

    const std::pair<juce::Label*, const char*> captions[] = {{&sampleRateCaption, "Sample Rate:"},
                                                             {&filterTapsCaption, "Filtertaps:"},
                                                             {&channelsCaption, "Channels:"},
                                                             {&bitDepthCaption, "Bitdepth:"}};
    for (const auto& [label, text] : captions)
    {
        label->setText(text, juce::dontSendNotification);
        label->setColour(juce::Label::textColourId, captionColour);
        label->setFont(juce::Font(14.0f));
    }
    for (auto* label : {&sampleRateValue, &filterTapsValue, &channelsValue, &bitDepthValue})
    {
        label->setColour(juce::Label::textColourId, zavo::colors::lightBlue());
        label->setFont(juce::Font(14.0f));
    }

    // A panel built over a slot that already holds a file shows it at once, as if the load had
    // just finished.
    engine().addListener(this);
    if (engine().hasFileLoaded())
        fileLoaded(engine().getCFGFile());
}

FilterbankPanel::~FilterbankPanel()
{
    // Resetting the chooser drops its pending callback, which captures this, before the panel
    // stops listening and its members go.
    chooser.reset();
    engine().removeListener(this);
}

// slot must be a valid index into the processor's engines; there is no check here.
ConvolutionEngine& FilterbankPanel::engine() const
{
    return *processorRef.engines[static_cast<size_t>(slot)];
}

void FilterbankPanel::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();

    // Example with a 400×100 panel: margin 5, content 390×90, rows 30 high, browse 65 wide, clear
    // 48, rest 277 and gap 3, so the slider starts at x 121 and is 274 wide.
    const auto margin = static_cast<int>(static_cast<float>(height) / 20.0f);
    const auto contentWidth = juce::jmax(0, width - 2 * margin);
    const auto contentHeight = juce::jmax(0, height - 2 * margin);
    const auto rowHeight =
        juce::jmin(contentHeight, static_cast<int>(static_cast<float>(contentHeight) / 3.0f));

    // Only the sizes of browse and clear come from the layout; their positions are fixed pixels.
    const auto browseWidth = juce::jmin(contentWidth, static_cast<int>(contentWidth / 6.0));
    browseButton.setBounds(6, 8, browseWidth, rowHeight);

    const auto clearWidth = juce::jmin(contentWidth - browseWidth, static_cast<int>(contentWidth * 0.125));
    clearFilterButton.setBounds(42, 8, clearWidth, rowHeight);

    gainUnitLabel.setBounds(95, 2, 40, 30);

    const auto rest = contentWidth - browseWidth - clearWidth;
    const auto gap = juce::jmin(rest, static_cast<int>(contentWidth / 100.0));
    gainSlider.setBounds(margin + browseWidth + clearWidth + gap, margin, rest - gap, rowHeight);

    filePathLabel.setBounds(1, 30, 456, 30);

    const std::pair<juce::Label*, int> informationRow[] = {
        {&sampleRateCaption, 1}, {&sampleRateValue, 77}, {&filterTapsCaption, 124}, {&filterTapsValue, 178},
        {&channelsCaption, 228}, {&channelsValue, 284},  {&bitDepthCaption, 300},   {&bitDepthValue, 349}};
    for (const auto& [label, x] : informationRow)
        label->setBounds(x, 58, 100, 30);

    // Placed first, then widened to fit its text plus 20 pixels while keeping its top-left corner.
    makeUpGainButton.setTopLeftPosition(376, 63);
    makeUpGainButton.changeWidthToFitText(20);
}

// Shared by the load and clear paths; it also restores the path label's grey after a red failure
// message.
void FilterbankPanel::updateLabels(const juce::String& fileText, double sampleRate, int taps, int channels,
                                   int bits)
{
    filePathLabel.setText(fileText, juce::dontSendNotification);
    filePathLabel.setColour(juce::Label::textColourId, zavo::colors::mediumGray());
    sampleRateValue.setText(juce::String(sampleRate), juce::dontSendNotification);
    filterTapsValue.setText(juce::String(taps), juce::dontSendNotification);
    channelsValue.setText(juce::String(channels), juce::dontSendNotification);
    bitDepthValue.setText(juce::String(bits), juce::dontSendNotification);
}

void FilterbankPanel::fileLoaded(const CFGFile& file)
{
    // Taps is the sample count of the first path's impulse; a file with no paths shows 0.
    const auto taps = file.paths.empty() ? 0 : file.paths.front().impulse.getNumSamples();
    updateLabels(file.file.getFullPathName(), file.sampleRate, taps, file.numOutputs, file.bitsPerSample);

    clearFilterButton.setEnabled(true);
    gainSlider.setColour(juce::Slider::trackColourId, zavo::colors::lightBlue());
    gainSlider.setEnabled(true);
    makeUpGainButton.setColour(juce::TextButton::buttonColourId, zavo::colors::lightBlue());
    makeUpGainButton.setColour(juce::TextButton::textColourOffId, juce::Colour(0xff0c0c0c));
    makeUpGainButton.setEnabled(true);
}

// The argument is not used. Every clear resets this slot's gain and puts the controls back in
// their constructor state.
void FilterbankPanel::fileCleared(unsigned long)
{
    updateLabels({}, 0.0, 0, 0, 0);
    resetGain();
    clearFilterButton.setEnabled(false);
    makeUpGainButton.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    makeUpGainButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    makeUpGainButton.setEnabled(false);
    gainSlider.setEnabled(false);
    // The prompt replaces the empty path that updateLabels just set.
    filePathLabel.setText(emptySlotPrompt, juce::dontSendNotification);
    gainSlider.setColour(juce::Slider::trackColourId, disabledTrackColour);
}

void FilterbankPanel::fileLoadFailed(juce::String message)
{
    // The editor may close before the message is shown: it checks that the panel still exists.
    const juce::Component::SafePointer<FilterbankPanel> panel(this);
    juce::MessageManager::callAsync(
        [panel, message]
        {
            if (panel == nullptr)
                return;
            panel->filePathLabel.setColour(juce::Label::textColourId, juce::Colours::red);
            panel->filePathLabel.setText(message, juce::dontSendNotification);
        });

    // Each failure reverts on its own clock, so a first failure's revert may end a second
    // failure's message early.
    failureReverts.erase(std::remove_if(failureReverts.begin(), failureReverts.end(),
                                        [](const auto& revert) { return !revert->isTimerRunning(); }),
                         failureReverts.end());
    // Stopped timers are dropped before the new one is added, so the list only grows while
    // failures overlap; for example, three failures within failureDuration keep three timers
    // running.
    failureReverts.push_back(std::make_unique<FailureRevert>(*this));
    // failureDuration is passed to the timer as a whole number of milliseconds.
    failureReverts.back()->startTimer(static_cast<int>(failureDuration.count()));
}

// Rebuilds the path label from the engine's current state rather than from the label's earlier
// text: the loaded path, or the prompt for an empty slot, in grey.
void FilterbankPanel::showLoadedFileOrPrompt()
{
    const auto text =
        engine().hasFileLoaded() ? engine().getCFGFile().file.getFullPathName() : emptySlotPrompt;
    filePathLabel.setText(text, juce::dontSendNotification);
    filePathLabel.setColour(juce::Label::textColourId, zavo::colors::mediumGray());
}

void FilterbankPanel::showIRBrowser()
{
    // A new chooser replaces any earlier one along with its callback. The last argument asks for
    // the native dialog; its pattern list only filters what the dialog shows.
    chooser = std::make_unique<juce::FileChooser>("Select a .wav, .zip convolution file, or IR CFG file",
                                                  juce::File(), "*.wav,*.zip,*.cfg", true);

    // The chooser is this panel's and goes first when the panel goes, taking the callback with
    // it, so the callback never outlives the panel.
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [this](const juce::FileChooser& finished)
                         {
                             const auto file = finished.getResult();
                             // A cancelled dialog yields an empty result, which existsAsFile
                             // rejects, so nothing happens.
                             if (file.existsAsFile())
                                 loadChosenFile(file);
                         });
}

void FilterbankPanel::loadChosenFile(const juce::File& file)
{
    // A file that takesFile refuses goes through fileLoadFailed just like an engine failure, so it
    // shows in red and is timed the same way.
    if (ConvolutionEngine::takesFile(file))
        engine().loadFile(file);
    else
        fileLoadFailed("Failed loading: " + file.getFileName() +
                       " - only files ending in lower-case .wav, .zip or .cfg can be loaded");
}

void FilterbankPanel::resetGain()
{
    const auto id = Params::slotParameterId(Params::GainPrefix, static_cast<size_t>(slot));
    // A missing parameter, or one of another type, leaves the gain as it is.
    if (auto* gain = dynamic_cast<juce::AudioParameterFloat*>(processorRef.valueTreeState.getParameter(id)))
    {
        // Framing the change as one gesture lets a host record it as a single edit; the new value
        // is 0 in the parameter's own range, converted to normalised form.
        gain->beginChangeGesture();
        gain->setValueNotifyingHost(gain->convertTo0to1(0.0f));
        gain->endChangeGesture();
    }
}
