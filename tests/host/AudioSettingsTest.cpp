// The audio device of the main window: opened at start from the saved "audioDeviceState", chosen
// in the "Audio Settings" dialog, stored whenever the dialog closes; and the graph document
// component that plays the graph on it. ALSA null devices stand in for a sound card.

#include "BareTestProcessor.h"
#include "HostTestSupport.h"
#include "PinComponent.h"
#include "PluginComponent.h"
#include "UserSettings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

using namespace zavo::test;

namespace
{
/** The user settings as they are in the file, read afresh. */
juce::String storedValue(const char* key)
{
    juce::PropertiesFile file(getSettingsFile(), getUserSettingsOptions());
    return file.getValue(key, "<absent>");
}

juce::String currentDeviceName(MainHostWindow& window)
{
    auto* device = window.getAudioDeviceManager().getCurrentAudioDevice();
    return device != nullptr ? device->getName() : juce::String("<none>");
}

/** Makes the device choice the dialog's selector makes when channels are ticked: an explicit
    set-up. */
void chooseDevice(MainHostWindow& window, const juce::String& name, int inputChannels, int outputChannels = 2)
{
    auto& devices = window.getAudioDeviceManager();
    auto setup = devices.getAudioDeviceSetup();
    setup.outputDeviceName = setup.inputDeviceName = name;
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels.clear();
    setup.inputChannels.setRange(0, inputChannels, true);
    setup.outputChannels.clear();
    setup.outputChannels.setRange(0, outputChannels, true);
    ASSERT_EQ(devices.setAudioDeviceSetup(setup, true), "");
}

class AudioDeviceFixture : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (!IsSkipped())
            installNullAudioDevices();
    }

    void TearDown() override
    {
        MainWindowFixture::TearDown();
        removeNullAudioDevices();
    }

    /** The open "Audio Settings" dialog, or nullptr. */
    static juce::DialogWindow* findDialog() { return dynamic_cast<juce::DialogWindow*>(topModalComponent()); }
};

//==============================================================================
/** A processor that counts its blocks in a counter that outlives it, and notes every
    preparation's rate and precision. */
class CountingProcessor : public BareTestProcessor
{
public:
    struct Record
    {
        std::atomic<long> blocks{0};
        juce::Array<double> preparedRates;
        juce::Array<bool> preparedInDouble;
    };

    explicit CountingProcessor(std::shared_ptr<Record> sharedRecord)
        : BareTestProcessor(BusesProperties()
                                .withInput("In", juce::AudioChannelSet::stereo())
                                .withOutput("Out", juce::AudioChannelSet::stereo())),
          record(std::move(sharedRecord))
    {
    }

    const juce::String getName() const override { return "Counting"; }
    void prepareToPlay(double rate, int) override
    {
        record->preparedRates.add(rate);
        record->preparedInDouble.add(isUsingDoublePrecision());
    }
    void releaseResources() override {}
    bool supportsDoublePrecisionProcessing() const override { return true; }
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override { ++record->blocks; }
    void processBlock(juce::AudioBuffer<double>&, juce::MidiBuffer&) override { ++record->blocks; }

private:
    std::shared_ptr<Record> record;
};

/** Whether the counter still moves over 200 ms. */
bool isCounting(const CountingProcessor::Record& record)
{
    const auto before = record.blocks.load();
    pumpMessagesFor(200);
    return record.blocks.load() != before;
}
} // namespace

//==============================================================================
namespace
{
/** A saved "audioDeviceState" and the device the host starts on with it, with the channels it
    opens, in and out. A new set-up, and a saved device without its channels (as earlier versions
    stored a device picked in the dialog), open two each way, though the null devices offer as
    many as a sound server's "default" does: dozens. */
struct SavedStateRow
{
    const char* name;
    bool withDevices;
    juce::String saved;
    juce::String expectedDevice;
    int inputs;
    int outputs;
};

juce::String deviceSetup(const char* root, const juce::String& device, const juce::String& channels = {})
{
    return juce::String("<") + root + " deviceType=\"ALSA\" audioOutputDeviceName=\"" + device +
           "\" audioInputDeviceName=\"" + device + "\"" + channels + "/>";
}

const SavedStateRow savedStateTable[] = {
    {"theSavedDevice", true, deviceSetup("DEVICESETUP", testAlsaDevice), testAlsaDevice, 2, 2},
    {"rootInAnyCase", true, deviceSetup("devicesetup", testAlsaDevice), testAlsaDevice, 2, 2},
    {"theSavedChannels", true,
     deviceSetup("DEVICESETUP", defaultAlsaDevice,
                 " audioDeviceInChans=\"11111111\" audioDeviceOutChans=\"1111\""),
     defaultAlsaDevice, 8, 4},
    {"aMissingDevice", true, deviceSetup("DEVICESETUP", "Unplugged interface"), defaultAlsaDevice, 2, 2},
    {"notXml", true, "DEVICESETUP deviceType=ALSA <", defaultAlsaDevice, 2, 2},
    {"anotherRoot", true, deviceSetup("AUDIOSETUP", testAlsaDevice), defaultAlsaDevice, 2, 2},
    {"nothingSaved", true, {}, defaultAlsaDevice, 2, 2},
    {"aMissingDeviceAndNoSoundCard", false, deviceSetup("DEVICESETUP", "Unplugged interface"), "<none>", 0,
     0},
};

class SavedDeviceStateTest : public AudioDeviceFixture, public ::testing::WithParamInterface<SavedStateRow>
{
};
} // namespace

TEST_P(SavedDeviceStateTest, TheHostStartsOnTheSavedOrTheDefaultDeviceAndKeepsTheSavedText)
{
    const auto& row = GetParam();
    if (!row.withDevices)
        removeNullAudioDevices();
    if (row.saved.isNotEmpty())
        host->settings().setValue(settingsKeys::audioDeviceState, row.saved);
    host->appSettings->writeChanges();

    auto& window = host->openWindowWithGraph();
    EXPECT_EQ(currentDeviceName(window), row.expectedDevice);
    if (auto* device = window.getAudioDeviceManager().getCurrentAudioDevice())
    {
        EXPECT_GE(device->getInputChannelNames().size(), 64);
        EXPECT_EQ(device->getActiveInputChannels().countNumberOfSetBits(), row.inputs);
        EXPECT_EQ(device->getActiveOutputChannels().countNumberOfSetBits(), row.outputs);
    }
    pumpMessagesFor(50);
    host->closeWindow();
    host->appSettings->writeChanges();

    EXPECT_EQ(storedValue(settingsKeys::audioDeviceState), row.saved.isNotEmpty() ? row.saved : "<absent>")
        << "only the dialog stores the device state";
}

INSTANTIATE_TEST_SUITE_P(States, SavedDeviceStateTest, ::testing::ValuesIn(savedStateTable),
                         [](const auto& rowInfo) { return std::string(rowInfo.param.name); });

//==============================================================================
TEST_F(AudioDeviceFixture, WithADeviceOfManyChannelsEveryPinLiesInTheWindowAtTheFirstStart)
{
    auto& window = host->openWindowWithGraph();
    auto& panel = *host->graph->editorPanel;
    ASSERT_TRUE(pumpMessagesUntil([&] { return panel.getNodeBoxes().size() == 2; }));
    pumpMessagesFor(300);

    int pins = 0;
    for (const auto* box : panel.getNodeBoxes())
        for (const auto* pin : box->getPins())
        {
            ++pins;
            const auto bounds = pin->getBounds() + box->getPosition();
            EXPECT_TRUE(panel.getLocalBounds().contains(bounds))
                << box->getName() << " pin " << pin->getPinAddress().channelIndex << " at "
                << bounds.toString();
        }
    EXPECT_EQ(pins, 4) << "two outputs of the audio input, two inputs of the audio output";
    saveScreenshot(getNativeWindow(window), "main-window-many-channel-device");
}

//==============================================================================
namespace
{
/** The component that the label with that text in the dialog names, or nullptr. */
template <typename Kind> Kind* findLabelled(juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->getText() == text)
            if (auto* named = dynamic_cast<Kind*>(label->getAttachedComponent()))
                return named;
        if (auto* found = findLabelled<Kind>(*child, text))
            return found;
    }
    return nullptr;
}

/** Picks name in a device box, as choosing its entry in the box's menu does. */
void pick(juce::ComboBox& box, const juce::String& name)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText(i) == name)
        {
            box.setSelectedItemIndex(i, juce::sendNotificationSync);
            pumpMessagesFor(50);
            return;
        }
    FAIL() << name << " is not offered";
}

/** Clicks the tick box of a channel list's row (a stereo pair) through the X server. */
void clickTickBox(juce::ListBox& list, int row)
{
    const auto rowArea = list.getRowPosition(row, true);
    const auto onScreen =
        list.localPointToGlobal(juce::Point<int>(list.getRowHeight() / 2, rowArea.getCentreY()));
    ASSERT_EQ(VirtualDisplay::get().click(onScreen.x, onScreen.y), "");
}
} // namespace

TEST_F(AudioDeviceFixture, ADevicePickedInTheDialogOpensTwoChannelsEachWayAndWhatIsTickedComesBackExactly)
{
    auto& window = host->openWindowWithGraph();
    auto& devices = window.getAudioDeviceManager();
    ASSERT_TRUE(host->commandManager.invokeDirectly(MainHostWindow::cmdShowAudioSettings, false));
    auto* dialog = findDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return dialog->isShowing(); }));

    const auto pickEverywhere = [&](const juce::String& device)
    {
        for (const auto* direction : {"Output:", "Input:"})
        {
            auto* box = findLabelled<juce::ComboBox>(*dialog, direction);
            ASSERT_NE(box, nullptr) << direction;
            ASSERT_NO_FATAL_FAILURE(pick(*box, device));
        }
    };
    const auto openChannels = [&]
    {
        auto* open = devices.getCurrentAudioDevice();
        return open == nullptr ? juce::String("<none>")
                               : open->getActiveOutputChannels().toString(2) + " out, " +
                                     open->getActiveInputChannels().toString(2) + " in";
    };
    // Each pick opens a device's first two channels each way, whatever the device offers and
    // however many were ticked on the device before.
    for (const auto& device : {testAlsaDevice, defaultAlsaDevice, testAlsaDevice})
    {
        ASSERT_NO_FATAL_FAILURE(pickEverywhere(device));
        EXPECT_EQ(currentDeviceName(window), device);
        EXPECT_TRUE(pumpMessagesUntil([&] { return openChannels() == "11 out, 11 in"; })) << openChannels();
        // The dialog shows the channels the device now has.
        pumpMessagesFor(200);

        // The user ticks the third pair of outputs.
        auto* outputs = findLabelled<juce::ListBox>(*dialog, "Active output channels:");
        ASSERT_NE(outputs, nullptr);
        ASSERT_NO_FATAL_FAILURE(clickTickBox(*outputs, 2));
        ASSERT_TRUE(pumpMessagesUntil([&] { return openChannels() == "110011 out, 11 in"; }))
            << openChannels();
    }
    pumpMessagesFor(300);
    saveScreenshot(getNativeWindow(*dialog), "audio-settings-device-picked");

    ASSERT_NE(dialog->getPeer(), nullptr);
    EXPECT_TRUE(dialog->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey)));
    ASSERT_TRUE(pumpMessagesUntil([] { return storedValue(settingsKeys::audioDeviceState) != "<absent>"; }));
    const auto stored = juce::parseXML(storedValue(settingsKeys::audioDeviceState));
    ASSERT_NE(stored, nullptr) << storedValue(settingsKeys::audioDeviceState);
    EXPECT_EQ(stored->getStringAttribute("audioDeviceInChans"), "11");
    EXPECT_EQ(stored->getStringAttribute("audioDeviceOutChans"), "110011");

    // The next start opens exactly those.
    host->closeWindow();
    auto& reopened = host->openWindowWithGraph();
    ASSERT_NE(reopened.getAudioDeviceManager().getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(currentDeviceName(reopened), testAlsaDevice);
    EXPECT_EQ(reopened.getAudioDeviceManager().getCurrentAudioDevice()->getActiveInputChannels().toString(2),
              "11");
    EXPECT_EQ(reopened.getAudioDeviceManager().getCurrentAudioDevice()->getActiveOutputChannels().toString(2),
              "110011");
}

TEST_F(AudioDeviceFixture, WithManyOutputsTickedEveryPinCanBeScrolledToInTheWindow)
{
    auto& window = host->openWindowWithGraph();
    window.setSize(700, 500);
    ASSERT_NO_FATAL_FAILURE(chooseDevice(window, testAlsaDevice, 2, 128));

    auto& panel = *host->graph->editorPanel;
    auto* view = panel.findParentComponentOfClass<juce::Viewport>();
    ASSERT_NE(view, nullptr);
    const auto boxOfTheOutputs = [&]() -> GraphEditorPanel::PluginComponent*
    {
        for (auto* box : panel.getNodeBoxes())
            if (box->getPins().size() == 128)
                return box;
        return nullptr;
    };
    ASSERT_TRUE(pumpMessagesUntil([&] { return boxOfTheOutputs() != nullptr; }));
    pumpMessagesFor(100);
    const auto& outputBox = *boxOfTheOutputs();
    ASSERT_GT(outputBox.getWidth(), view->getWidth()) << "a box wider than the window";

    // Every pin lies on the panel, and the view scrolls to it: the point it shows there is the pin.
    for (const auto* pin : outputBox.getPins())
    {
        const auto bounds = pin->getBounds() + outputBox.getPosition();
        ASSERT_TRUE(panel.getLocalBounds().contains(bounds)) << bounds.toString();
        view->setViewPosition(juce::jmax(0, bounds.getCentreX() - view->getViewWidth() / 2), 0);
        const auto shownAt = panel.localPointToGlobal(bounds.getCentre());
        EXPECT_TRUE(view->getScreenBounds().contains(shownAt)) << bounds.toString();
        EXPECT_EQ(panel.findPinAt(bounds.getCentre().toFloat()), pin);
    }

    view->setViewPosition(panel.getWidth(), 0);
    pumpMessagesFor(200);
    saveScreenshot(getNativeWindow(window), "main-window-many-outputs-scrolled");
}

//==============================================================================
namespace
{
enum class CloseKind
{
    closeButton,
    escapeKey,
    quitWhileOpen
};

/** How the dialog closes, the input channels chosen in it, and the cables from the audio input
    left afterwards (none to check once the quit released the graph). */
struct DialogRow
{
    const char* name;
    CloseKind kind;
    int inputChannels;
    int cablesLeft;
};

const DialogRow dialogTable[] = {
    {"closeButtonKeepingTwoInputs", CloseKind::closeButton, 2, 2},
    {"closeButtonDownToOneInput", CloseKind::closeButton, 1, 1},
    {"escapeKeyDownToOneInput", CloseKind::escapeKey, 1, 1},
    {"escapeKeyWithoutInputs", CloseKind::escapeKey, 0, 0},
    {"quitWhileOpen", CloseKind::quitWhileOpen, 1, -1},
};

class AudioSettingsDialogTest : public AudioDeviceFixture, public ::testing::WithParamInterface<DialogRow>
{
};
} // namespace

TEST_P(AudioSettingsDialogTest, ClosingStoresAndSavesTheDeviceAndDropsCablesTheChannelsNoLongerAllow)
{
    const auto& row = GetParam();
    auto& window = host->openWindowWithGraph();
    chooseDevice(window, testAlsaDevice, 2);
    pumpMessagesFor(50);

    auto& graph = host->graph->filterGraph->processorGraph;
    ASSERT_TRUE(pumpMessagesUntil([&] { return graph.getNumNodes() == 2; }));
    const auto input = graph.getNodes()[0]->nodeID;
    const auto output = graph.getNodes()[1]->nodeID;
    for (int channel = 0; channel < 2; ++channel)
        ASSERT_TRUE(graph.addConnection({{input, channel}, {output, channel}}));

    ASSERT_TRUE(host->commandManager.invokeDirectly(MainHostWindow::cmdShowAudioSettings, false));
    auto* dialog = findDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getName(), "Audio Settings");
    chooseDevice(window, testAlsaDevice, row.inputChannels);
    pumpMessagesFor(50);
    EXPECT_EQ(storedValue(settingsKeys::audioDeviceState), "<absent>")
        << "stored only when the dialog closes";

    switch (row.kind)
    {
    case CloseKind::closeButton:
        // What a click on the close button runs. The button itself is enabled only while the
        // window manager keeps the dialog active, which a loaded machine can hold up for long.
        ASSERT_NE(dialog->getCloseButton(), nullptr);
        dialog->closeButtonPressed();
        break;
    case CloseKind::escapeKey:
        ASSERT_NE(dialog->getPeer(), nullptr);
        EXPECT_TRUE(dialog->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey)));
        break;
    case CloseKind::quitWhileOpen:
        host->systemRequestedQuit();
        break;
    }
    ASSERT_TRUE(pumpMessagesUntil([] { return findDialog() == nullptr; }));
    pumpMessagesFor(50);

    const auto stored = juce::parseXML(storedValue(settingsKeys::audioDeviceState));
    ASSERT_NE(stored, nullptr) << storedValue(settingsKeys::audioDeviceState);
    EXPECT_TRUE(stored->hasTagName("DEVICESETUP"));
    EXPECT_EQ(stored->getStringAttribute("audioOutputDeviceName"), testAlsaDevice);
    EXPECT_EQ(stored->getStringAttribute("audioDeviceInChans"),
              juce::BigInteger().setRange(0, row.inputChannels, true).toString(2));

    if (row.kind == CloseKind::quitWhileOpen)
    {
        // The cables changed the graph: the quit asks whether to save it.
        ASSERT_TRUE(pumpMessagesUntil(
            [] { return dynamic_cast<juce::AlertWindow*>(topModalComponent()) != nullptr; }));
        answerAlert(2);
        ASSERT_TRUE(
            pumpMessagesUntil([&] { return !host->events.empty() && host->events.back() == "quit"; }));
        EXPECT_EQ(host->graph->filterGraph, nullptr) << "the quit went on and released the graph";
        return;
    }

    int cablesFromInput = 0;
    for (const auto& connection : graph.getConnections())
        cablesFromInput += connection.source.nodeID == input ? 1 : 0;
    EXPECT_EQ(cablesFromInput, row.cablesLeft);
    EXPECT_EQ(host->graph->editorPanel->getCables().size(), row.cablesLeft);
}

INSTANTIATE_TEST_SUITE_P(CloseKinds, AudioSettingsDialogTest, ::testing::ValuesIn(dialogTable),
                         [](const auto& rowInfo) { return std::string(rowInfo.param.name); });

TEST_F(AudioDeviceFixture, TheNodeWindowOfTheAudioInputOpensTheDialogAndThePicturesShowIt)
{
    auto& window = host->openWindowWithGraph();
    window.setSize(900, 600);
    // A stereo device, as most sound cards are; the null device offers dozens of channels.
    chooseDevice(window, testAlsaDevice, 2);
    auto& graph = *host->graph->filterGraph;
    ASSERT_TRUE(pumpMessagesUntil([&] { return graph.processorGraph.getNumNodes() == 2; }));
    pumpMessagesFor(300);
    saveScreenshot(getNativeWindow(window), "main-window-graph");

    EXPECT_EQ(
        graph.getOrCreateWindowFor(graph.processorGraph.getNodes()[0].get(), PluginWindow::Type::Normal),
        nullptr);
    auto* dialog = findDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getContentComponent()->getWidth(), 500);
    // The selector fits its height to the controls it shows.
    pumpMessagesFor(300);
    saveScreenshot(getNativeWindow(*dialog), "audio-settings");
}

//==============================================================================
TEST_F(AudioDeviceFixture, DoublePrecisionWithoutARunningDevicePreparesNothingUntilADeviceStarts)
{
    auto& window = host->openWindowWithGraph();
    auto& devices = window.getAudioDeviceManager();
    auto record = std::make_shared<CountingProcessor::Record>();
    host->graph->filterGraph->processorGraph.addNode(std::make_unique<CountingProcessor>(record));
    ASSERT_TRUE(pumpMessagesUntil([&] { return !record->preparedRates.isEmpty(); }));

    devices.closeAudioDevice();
    record->preparedRates.clear();
    record->preparedInDouble.clear();

    host->graph->setDoublePrecisionRendering(true);
    pumpMessagesFor(50);
    EXPECT_TRUE(record->preparedRates.isEmpty()) << "prepared at " << record->preparedRates[0] << " Hz";

    devices.restartLastAudioDevice();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !record->preparedRates.isEmpty(); }));
    EXPECT_GT(record->preparedRates.getLast(), 0.0);
    EXPECT_TRUE(record->preparedInDouble.getLast());
    EXPECT_TRUE(isCounting(*record));

    // With the device running the switch takes effect at once, at the device's rate.
    host->graph->setDoublePrecisionRendering(false);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !record->preparedInDouble.getLast(); }));
    for (const auto rate : record->preparedRates)
        EXPECT_GT(rate, 0.0);
}

TEST_F(AudioDeviceFixture, ReleasingTheGraphTwiceAndClosingWithTheDeviceRunningLeaveNoCallbackBehind)
{
    for (const auto releaseFirst : {true, false})
    {
        SCOPED_TRACE(releaseFirst ? "released twice, then closed" : "closed while playing");
        auto& window = host->openWindowWithGraph();
        auto* device = window.getAudioDeviceManager().getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        auto record = std::make_shared<CountingProcessor::Record>();
        host->graph->filterGraph->processorGraph.addNode(std::make_unique<CountingProcessor>(record));
        ASSERT_TRUE(pumpMessagesUntil([&] { return record->blocks > 0; }));

        if (releaseFirst)
        {
            host->graph->releaseGraph();
            EXPECT_EQ(host->graph->filterGraph, nullptr);
            EXPECT_EQ(host->graph->editorPanel, nullptr);
            EXPECT_FALSE(isCounting(*record));
            EXPECT_TRUE(device->isPlaying()) << "the device stays open for the next graph";

            host->graph->releaseGraph();
            EXPECT_EQ(host->graph->filterGraph, nullptr);
            host->graph->resized();
        }
        host->closeWindow();
        EXPECT_FALSE(isCounting(*record));
    }
}

namespace
{
/** The contrast ratio of two colours as accessibility guidelines measure it: 1 for equal ones,
    21 for black on white; 4.5 is the least for text to read. */
double contrastRatio(juce::Colour first, juce::Colour second)
{
    const auto luminance = [](juce::Colour colour)
    {
        const auto linear = [](juce::uint8 component)
        {
            const auto value = component / 255.0;
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.getRed()) + 0.7152 * linear(colour.getGreen()) +
               0.0722 * linear(colour.getBlue());
    };
    const auto lighter = std::max(luminance(first), luminance(second));
    const auto darker = std::min(luminance(first), luminance(second));
    return (lighter + 0.05) / (darker + 0.05);
}

/** The strongest contrast between any pixel of image and its top right pixel, where no text
    reaches. */
double strongestContrast(const juce::Image& image)
{
    const auto background = image.getPixelAt(image.getWidth() - 1, 0);
    double strongest = 1.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            strongest = std::max(strongest, contrastRatio(background, image.getPixelAt(x, y)));
    return strongest;
}
} // namespace

TEST_F(AudioDeviceFixture, TheStatusStripShowsTheTooltipUnderTheMouseReadably)
{
    auto& window = host->openWindowWithGraph();
    auto& panel = *host->graph->editorPanel;
    ASSERT_TRUE(pumpMessagesUntil([&] { return panel.getNodeBoxes().size() == 2; }));
    pumpMessagesFor(300);
    ASSERT_FALSE(panel.getNodeBoxes()[0]->getPins().isEmpty());
    auto* pin = panel.getNodeBoxes()[0]->getPins()[0];

    juce::Component* strip = nullptr;
    for (auto* child : host->graph->getChildren())
        if (child->isVisible() && child->getHeight() == 20 && child->getBottom() == host->graph->getHeight())
            strip = child;
    ASSERT_NE(strip, nullptr) << "the status strip along the bottom";
    const auto stripArea = window.getLocalArea(strip, strip->getLocalBounds());
    const auto stripImage = [&] { return window.createComponentSnapshot(stripArea, true, 1.0f); };

    // The pointer moves onto the pin, as the window system reports it.
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
                           window.getLocalPoint(pin, pin->getLocalBounds().getCentre()).toFloat(), {},
                           juce::MouseInputSource::defaultPressure,
                           juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    ASSERT_TRUE(pumpMessagesUntil([&] { return strongestContrast(stripImage()) > 1.5; }))
        << "the strip shows " << pin->getTooltip();
    EXPECT_GE(strongestContrast(stripImage()), 4.5);
    pumpMessagesFor(300);
    saveScreenshot(getNativeWindow(window), "main-window-status-strip");
}

//==============================================================================
namespace
{
/** What is done to the host around a saved graph, in this order, and whether it changes the
    graph. */
struct UntouchedGraphRow
{
    const char* name;
    /** The device choice happens with the "Audio Settings" dialog open, closed afterwards. */
    bool inTheAudioSettings;
    /** The device chosen and its input channels; none when empty. */
    juce::String device;
    int inputChannels;
    /** Double precision is switched on and off again. */
    bool switchPrecision;
    bool changesTheGraph;
};

/** Waits until the host has handled everything queued so far, the graph's change messages
    included. */
void handleQueuedMessages()
{
    bool reached = false;
    juce::MessageManager::callAsync([&reached] { reached = true; });
    ASSERT_TRUE(pumpMessagesUntil([&reached] { return reached; }));
}

const UntouchedGraphRow untouchedGraphTable[] = {
    {"openAndCloseTheAudioSettings", true, {}, 0, false, false},
    {"changeTheDevice", false, testAlsaDevice, 2, false, false},
    {"changeTheDeviceInTheAudioSettings", true, testAlsaDevice, 2, false, false},
    {"switchDoublePrecisionOnAndOff", false, {}, 0, true, false},
    {"dropInputChannelsThatHaveCables", true, defaultAlsaDevice, 0, false, true},
};

class UntouchedGraphTest : public AudioDeviceFixture, public ::testing::WithParamInterface<UntouchedGraphRow>
{
};
} // namespace

TEST_P(UntouchedGraphTest, OnlyAChangeOfTheGraphMakesQuitAskToSave)
{
    auto& window = host->openWindowWithGraph();
    chooseDevice(window, defaultAlsaDevice, 2);
    auto& graph = *host->graph->filterGraph;
    ASSERT_TRUE(pumpMessagesUntil([&] { return graph.processorGraph.getNumNodes() == 2; }));

    // A graph with a plug-in wired between the audio input and output, saved.
    auto record = std::make_shared<CountingProcessor::Record>();
    const auto node = graph.processorGraph.addNode(std::make_unique<CountingProcessor>(record));
    node->properties.set("x", 0.5);
    node->properties.set("y", 0.5);
    const auto input = graph.processorGraph.getNodes()[0]->nodeID;
    const auto output = graph.processorGraph.getNodes()[1]->nodeID;
    for (int channel = 0; channel < 2; ++channel)
    {
        ASSERT_TRUE(graph.processorGraph.addConnection({{input, channel}, {node->nodeID, channel}}));
        ASSERT_TRUE(graph.processorGraph.addConnection({{node->nodeID, channel}, {output, channel}}));
    }
    handleQueuedMessages();
    const auto file = makeTempFolder("untouched").getChildFile("room.filtergraph");
    ASSERT_EQ(graph.saveAs(file, false, false, false), juce::FileBasedDocument::savedOk);
    ASSERT_FALSE(graph.hasChangedSinceSaved());

    const auto& row = GetParam();
    if (row.inTheAudioSettings)
    {
        ASSERT_TRUE(host->commandManager.invokeDirectly(MainHostWindow::cmdShowAudioSettings, false));
    }
    if (row.device.isNotEmpty())
        chooseDevice(window, row.device, row.inputChannels);
    if (row.inTheAudioSettings)
    {
        auto* dialog = findDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->closeButtonPressed();
        ASSERT_TRUE(pumpMessagesUntil([] { return findDialog() == nullptr; }));
    }
    for (int i = 0; i < (row.switchPrecision ? 2 : 0); ++i)
        ASSERT_TRUE(host->commandManager.invokeDirectly(MainHostWindow::cmdToggleDoublePrecision, false));
    ASSERT_FALSE(HasFatalFailure());
    handleQueuedMessages();

    EXPECT_EQ(graph.hasChangedSinceSaved(), row.changesTheGraph);

    host->systemRequestedQuit();
    if (row.changesTheGraph)
    {
        ASSERT_TRUE(pumpMessagesUntil(
            [] { return dynamic_cast<juce::AlertWindow*>(topModalComponent()) != nullptr; }));
        answerAlert(2);
    }
    ASSERT_TRUE(pumpMessagesUntil([&] { return !host->events.empty() && host->events.back() == "quit"; }))
        << "an unchanged graph quits without a question";
}

INSTANTIATE_TEST_SUITE_P(Actions, UntouchedGraphTest, ::testing::ValuesIn(untouchedGraphTable),
                         [](const auto& rowInfo) { return std::string(rowInfo.param.name); });
