// The host's main window plays its graph through an audio device: the built ZavoConvolver with a
// loaded filter, fed by a test signal of ours inside the graph and recorded behind it, on an ALSA
// null device, sounds as the filter applied offline.

#include "BareTestProcessor.h"
#include "HostSupport.h"
#include "HostTestSupport.h"
#include "UserSettings.h"

#include <atomic>
#include <memory>

using namespace zavo::test;
using namespace zavo::host;

namespace
{
constexpr int recordedLength = 32 * blockSize;

/** What the signal node plays and the recording node records, shared by both on the audio
    thread. Both start in the same device callback, the first one after the test arms them. */
struct Tape
{
    Channels signal = makeInput(recordedLength);
    juce::AudioBuffer<float> recording{2, recordedLength};
    std::atomic<bool> armed{false};
    std::atomic<bool> full{false};
    bool rolling = false;
    int played = 0;
    int recorded = 0;
};

/** A test node without the parts a graph does not ask for. */
class TestNode : public BareTestProcessor
{
public:
    TestNode(const juce::String& nodeName, const BusesProperties& buses, std::shared_ptr<Tape> sharedTape)
        : BareTestProcessor(buses), tapeOwner(std::move(sharedTape)), tape(*tapeOwner), name(nodeName)
    {
    }

    const juce::String getName() const override { return name; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}

private:
    // The test may end while the device still plays the graph: the nodes keep the tape alive.
    std::shared_ptr<Tape> tapeOwner;

protected:
    Tape& tape;

private:
    const juce::String name;
};

/** Plays the tape's signal from the block in which it is armed, silence before and after. */
class SignalNode : public TestNode
{
public:
    explicit SignalNode(std::shared_ptr<Tape> sharedTape)
        : TestNode("Test signal", BusesProperties().withOutput("Out", juce::AudioChannelSet::stereo()),
                   std::move(sharedTape))
    {
    }

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        buffer.clear();
        if (!tape.rolling && tape.armed.load())
            tape.rolling = true;
        if (!tape.rolling)
            return;

        const auto length = static_cast<int>(tape.signal[0].size());
        const auto count = juce::jlimit(0, buffer.getNumSamples(), length - tape.played);
        for (int channel = 0; channel < juce::jmin(2, buffer.getNumChannels()); ++channel)
            buffer.copyFrom(channel, 0, tape.signal[static_cast<size_t>(channel)].data() + tape.played,
                            count);
        tape.played += count;
    }
};

/** Records what reaches it from the block in which the signal starts, and passes it on. */
class RecordingNode : public TestNode
{
public:
    explicit RecordingNode(std::shared_ptr<Tape> sharedTape)
        : TestNode("Recorder",
                   BusesProperties()
                       .withInput("In", juce::AudioChannelSet::stereo())
                       .withOutput("Out", juce::AudioChannelSet::stereo()),
                   std::move(sharedTape))
    {
    }

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (!tape.rolling || tape.full.load())
            return;

        const auto count = juce::jmin(buffer.getNumSamples(), recordedLength - tape.recorded);
        for (int channel = 0; channel < 2; ++channel)
            tape.recording.copyFrom(channel, tape.recorded, buffer, channel, 0, count);
        tape.recorded += count;
        if (tape.recorded == recordedLength)
            tape.full = true;
    }
};

class GraphPlaybackTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (IsSkipped())
            return;
        installNullAudioDevices();
        const auto types = scanBundle();
        ASSERT_EQ(types.size(), 1);
        convolverType = *types[0];
    }

    void TearDown() override
    {
        MainWindowFixture::TearDown();
        removeNullAudioDevices();
    }

    /** Plays the window's graph on the test device, two channels each way, at the test's rate and
        block size. */
    static void playOnTheTestDevice(MainHostWindow& window)
    {
        auto& devices = window.getAudioDeviceManager();
        auto setup = devices.getAudioDeviceSetup();
        setup.outputDeviceName = setup.inputDeviceName = testAlsaDevice;
        setup.sampleRate = processingRate;
        setup.bufferSize = blockSize;
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        setup.inputChannels.clear();
        setup.inputChannels.setRange(0, 2, true);
        setup.outputChannels.clear();
        setup.outputChannels.setRange(0, 2, true);
        ASSERT_EQ(devices.setAudioDeviceSetup(setup, true), "");
        ASSERT_NE(devices.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ(devices.getCurrentAudioDevice()->getCurrentSampleRate(), processingRate);
        EXPECT_EQ(devices.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), blockSize);
    }

    /** Puts a test signal before the convolver and a recorder between it and the output node, and
        expects the recording to be the signal filtered by the convolver's impulse. */
    static void expectTheConvolverHeard(juce::AudioProcessorGraph& graph,
                                        juce::AudioProcessorGraph::NodeID convolver,
                                        juce::AudioProcessorGraph::NodeID output);

    juce::PluginDescription convolverType;
};

juce::AudioProcessorGraph::Node::Ptr placed(juce::AudioProcessorGraph::Node::Ptr node, double x, double y)
{
    if (node != nullptr)
    {
        node->properties.set("x", x);
        node->properties.set("y", y);
    }
    return node;
}
} // namespace

void GraphPlaybackTest::expectTheConvolverHeard(juce::AudioProcessorGraph& graph,
                                                juce::AudioProcessorGraph::NodeID convolver,
                                                juce::AudioProcessorGraph::NodeID output)
{
    const auto sharedTape = std::make_shared<Tape>();
    auto& tape = *sharedTape;
    const auto signal = placed(graph.addNode(std::make_unique<SignalNode>(sharedTape)), 0.2, 0.3);
    const auto recorder = placed(graph.addNode(std::make_unique<RecordingNode>(sharedTape)), 0.5, 0.7);
    ASSERT_NE(signal, nullptr);
    ASSERT_NE(recorder, nullptr);
    for (int channel = 0; channel < 2; ++channel)
    {
        graph.removeConnection({{convolver, channel}, {output, channel}});
        ASSERT_TRUE(graph.addConnection({{signal->nodeID, channel}, {convolver, channel}}));
        ASSERT_TRUE(graph.addConnection({{convolver, channel}, {recorder->nodeID, channel}}));
        ASSERT_TRUE(graph.addConnection({{recorder->nodeID, channel}, {output, channel}}));
    }
    pumpMessagesFor(100);

    tape.armed = true;
    ASSERT_TRUE(pumpMessagesUntil([&] { return tape.full.load(); }));
    EXPECT_TRUE(
        matches(tape.recording, getExpectedOutput(Heard::Convolved, tape.signal, 1.0), 0, recordedLength));
}

TEST_F(GraphPlaybackTest, TheDevicePlaysTheConvolverWithItsFilterAsTheFilterAppliedOffline)
{
    auto& window = host->openWindowWithGraph();
    window.setSize(900, 600);
    ASSERT_NO_FATAL_FAILURE(playOnTheTestDevice(window));
    auto& devices = window.getAudioDeviceManager();

    auto& document = *host->graph->filterGraph;
    auto& graph = document.processorGraph;
    ASSERT_TRUE(pumpMessagesUntil([&] { return graph.getNumNodes() == 2; }));
    const auto input = graph.getNodes()[0];
    const auto output = graph.getNodes()[1];

    // Added as a user adds it, from the plug-in menu at a spot of the panel.
    host->graph->addPluginAt(PluginDescriptionAndPreference(convolverType),
                             {host->graph->getWidth() / 2, host->graph->getHeight() / 2});
    ASSERT_TRUE(pumpMessagesUntil([&] { return graph.getNumNodes() == 3; }));
    const auto convolver = graph.getNodes()[2];
    auto& plugin = dynamic_cast<juce::AudioPluginInstance&>(*convolver->getProcessor());
    const auto impulse = writeImpulse();
    setPluginState(plugin, withFileInFirstSlot(getPluginState(plugin), impulse));
    ASSERT_TRUE(pumpMessagesUntil([&] { return getSlotFile(getPluginState(plugin), 0).isNotEmpty(); }));
    ASSERT_TRUE(waitForLatency(plugin, impulsePeakIndex));

    // The null device's input is silence: it adds nothing to the signal.
    for (int channel = 0; channel < 2; ++channel)
        ASSERT_TRUE(graph.addConnection({{input->nodeID, channel}, {convolver->nodeID, channel}}));
    ASSERT_NO_FATAL_FAILURE(expectTheConvolverHeard(graph, convolver->nodeID, output->nodeID));

    pumpMessagesFor(300);
    saveScreenshot(getNativeWindow(window), "main-window-convolver");

    // The quit sequence's release, with the device still running.
    document.setChangedFlag(false);
    host->graph->releaseGraph();
    EXPECT_TRUE(devices.getCurrentAudioDevice()->isPlaying());
}

//==============================================================================
namespace
{
/** How a graph file comes to be opened over the graph in the window. */
enum class OpenRoad
{
    open,       ///< File > "Open...", once the file is chosen
    recent,     ///< File > "Open recent file"
    dropped,    ///< dropped on the window
    newThenOpen ///< File > "New", then "Open..."
};

struct ReopenRow
{
    const char* name;
    bool doublePrecision;
    OpenRoad road;
    /** The precision is switched while the opened graph plays. */
    bool switchPrecision;
};

const ReopenRow reopenTable[] = {
    {"openIn32Bits", false, OpenRoad::open, false},
    {"recentIn64Bits", true, OpenRoad::recent, false},
    {"droppedIn64Bits", true, OpenRoad::dropped, false},
    {"newThenOpenIn32Bits", false, OpenRoad::newThenOpen, false},
    {"openIn32BitsThenSwitchedTo64", false, OpenRoad::open, true},
    {"openIn64BitsThenSwitchedTo32", true, OpenRoad::open, true},
};

class ReopenedGraphPlaybackTest : public GraphPlaybackTest, public ::testing::WithParamInterface<ReopenRow>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Roads, ReopenedGraphPlaybackTest, ::testing::ValuesIn(reopenTable),
                         [](const auto& rowInfo) { return std::string(rowInfo.param.name); });

TEST_P(ReopenedGraphPlaybackTest, AGraphOpenedOverOneWithTheSameNodeIdsPlaysItsConvolver)
{
    const auto& row = GetParam();
    host->settings().setValue(settingsKeys::doublePrecisionProcessing, row.doublePrecision);
    auto& window = host->openWindowWithGraph();
    window.setSize(900, 600);
    ASSERT_NO_FATAL_FAILURE(playOnTheTestDevice(window));

    // A graph of the two device nodes and the convolver with its filter, saved: identifiers 1 to 3,
    // those of the graph it is opened over.
    auto& document = *host->graph->filterGraph;
    auto& graph = document.processorGraph;
    ASSERT_TRUE(pumpMessagesUntil([&] { return graph.getNumNodes() == 2; }));
    host->graph->addPluginAt(PluginDescriptionAndPreference(convolverType), {450, 300});
    ASSERT_TRUE(pumpMessagesUntil([&] { return graph.getNumNodes() == 3; }));
    {
        auto& plugin = dynamic_cast<juce::AudioPluginInstance&>(*graph.getNodes()[2]->getProcessor());
        setPluginState(plugin, withFileInFirstSlot(getPluginState(plugin), writeImpulse()));
        ASSERT_TRUE(pumpMessagesUntil([&] { return getSlotFile(getPluginState(plugin), 0).isNotEmpty(); }));
    }
    const auto file = makeTempFolder("reopened").getChildFile("room.filtergraph");
    ASSERT_TRUE(document.saveAs(file, false, false, false) == juce::FileBasedDocument::savedOk);
    const auto* savedConvolver = graph.getNodes()[2]->getProcessor();
    const juce::Array<juce::AudioProcessorGraph::NodeID> savedIds{
        graph.getNodes()[0]->nodeID, graph.getNodes()[1]->nodeID, graph.getNodes()[2]->nodeID};

    switch (row.road)
    {
    case OpenRoad::open:
        ASSERT_TRUE(document.loadFrom(file, false, false).wasOk());
        break;
    case OpenRoad::recent:
        // A file saved without the save dialog is not among the recent ones until it is opened.
        document.setLastDocumentOpened(file);
        window.menuItemSelected(100, 0);
        break;
    case OpenRoad::dropped:
        window.filesDropped({file.getFullPathName()}, 300, 300);
        break;
    case OpenRoad::newThenOpen:
        ASSERT_TRUE(host->commandManager.invokeDirectly(MainHostWindow::cmdNewGraph, false));
        ASSERT_TRUE(pumpMessagesUntil([&] { return graph.getNumNodes() == 2; }));
        ASSERT_TRUE(document.loadFrom(file, false, false).wasOk());
        break;
    }
    ASSERT_TRUE(pumpMessagesUntil(
        [&]
        {
            auto* node = graph.getNodeForId(savedIds[2]);
            return graph.getNumNodes() == 3 && node != nullptr && node->getProcessor() != savedConvolver &&
                   getSlotFile(
                       getPluginState(dynamic_cast<juce::AudioPluginInstance&>(*node->getProcessor())), 0)
                       .isNotEmpty();
        }));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(graph.getNodes()[i]->nodeID, savedIds[i])
            << "the file's identifiers are those of the graph";
    }
    const auto input = graph.getNodes()[0];
    const auto output = graph.getNodes()[1];
    const auto convolver = graph.getNodes()[2];
    ASSERT_TRUE(waitForLatency(dynamic_cast<juce::AudioPluginInstance&>(*convolver->getProcessor()),
                               impulsePeakIndex));

    if (row.switchPrecision)
    {
        ASSERT_TRUE(host->commandManager.invokeDirectly(MainHostWindow::cmdToggleDoublePrecision, false));
    }

    for (int channel = 0; channel < 2; ++channel)
        graph.removeConnection({{input->nodeID, channel}, {convolver->nodeID, channel}});
    ASSERT_NO_FATAL_FAILURE(expectTheConvolverHeard(graph, convolver->nodeID, output->nodeID));
    EXPECT_EQ(graph.isUsingDoublePrecision(), row.doublePrecision != row.switchPrecision);
}
