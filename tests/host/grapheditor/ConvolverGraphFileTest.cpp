// A graph holding the built ZavoConvolver, hosted through the framework's VST3 hosting as the
// host does, with a filter loaded: what a graph file promises survives a save and a load.

#include "GraphEditorTestSupport.h"
#include "HostSupport.h"
#include "VirtualDisplay.h"

#include <algorithm>
#include <vector>

namespace zavo::test
{
namespace
{
using namespace zavo::host;

/** Starts the private display before anything of the framework can look for one. */
struct DisplayFirst
{
    // get() is called only to create the display.
    DisplayFirst() { VirtualDisplay::get(); }
};

// DisplayFirst is listed before GraphDocumentTest, so the display exists before that fixture's
// constructor runs.
class ConvolverGraphFileTest : private DisplayFirst, public GraphDocumentTest
{
protected:
    void SetUp() override
    {
        ZAVO_SKIP_WITHOUT_DISPLAY();
        formats.addFormat(new juce::VST3PluginFormat());
        const auto types = scanBundle();
        // The scan must find exactly one type, because types[0] below depends on it.
        ASSERT_EQ(types.size(), 1);
        // The description is kept so each test can add the convolver as often as it needs.
        convolverType = *types[0];
    }

    juce::AudioProcessorGraph::Node::Ptr addConvolver(juce::Point<double> position)
    {
        const auto before = graph->processorGraph.getNumNodes();
        graph->addPlugin(PluginDescriptionAndPreference(convolverType), position);
        // Loading is asynchronous, so this waits for the node count to rise by one. If it never
        // does the result is nullptr, which callers must check.
        if (!pumpMessagesUntil([&] { return graph->processorGraph.getNumNodes() == before + 1; }))
            return nullptr;
        // The new node is taken to be the last one in the graph's list.
        return graph->processorGraph.getNodes().getLast();
    }

    static juce::AudioPluginInstance& pluginOf(const juce::AudioProcessorGraph::Node::Ptr& node)
    {
        // A reference dynamic_cast throws std::bad_cast when the processor is not a plug-in
        // instance, so the test fails instead of getting a null pointer.
        return dynamic_cast<juce::AudioPluginInstance&>(*node->getProcessor());
    }

    juce::PluginDescription convolverType;
};

TEST_F(ConvolverGraphFileTest, AGraphWithALoadedFilterComesBackWithItsFilterWindowsLayoutsAndSound)
{
    const auto convolver = addConvolver({0.3, 0.6});
    ASSERT_NE(convolver, nullptr);
    const auto impulse = writeImpulse();
    // Puts the impulse file into the first slot of the plug-in's state and applies it. The wait
    // lasts until the plug-in's own state reports a file, that is, until it has taken the file up.
    setPluginState(pluginOf(convolver), withFileInFirstSlot(getPluginState(pluginOf(convolver)), impulse));
    ASSERT_TRUE(
        pumpMessagesUntil([&] { return getSlotFile(getPluginState(pluginOf(convolver)), 0).isNotEmpty(); }));

    for (int channel = 0; channel < 2; ++channel)
    {
        ASSERT_TRUE(graph->processorGraph.addConnection(
            {{audioInput()->nodeID, channel}, {convolver->nodeID, channel}}));
        ASSERT_TRUE(graph->processorGraph.addConnection(
            {{convolver->nodeID, channel}, {audioOutput()->nodeID, channel}}));
    }
    // An open generic editor gives the node window properties, which the save must keep and the
    // load must reopen.
    ASSERT_NE(graph->getOrCreateWindowFor(convolver.get(), PluginWindow::Type::Generic), nullptr);
    runQueuedWork();

    // These snapshots are what the file must bring back. The node id is kept because the restored
    // node is looked up by it.
    const auto saved = convolver->properties;
    const auto savedLayout = pluginOf(convolver).getBusesLayout();
    const auto savedConnections = graph->processorGraph.getConnections();
    const auto id = convolver->nodeID;

    const auto file = folder.getChildFile("convolver.filtergraph");
    ASSERT_EQ(graph->saveAs(file, false, false, false), juce::FileBasedDocument::savedOk);

    // The old instance goes first: every instance serves on the same port.
    renewGraph();
    const auto loaded = graph->loadFrom(file, false, false);
    ASSERT_TRUE(loaded.wasOk()) << loaded.getErrorMessage();
    runQueuedWork();
    // A clean load raises no warnings and leaves the document unmodified.
    EXPECT_TRUE(services->warnings.empty());
    EXPECT_FALSE(graph->hasChangedSinceSaved());

    const juce::AudioProcessorGraph::Node::Ptr restored = graph->processorGraph.getNodeForId(id);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->getProcessor()->getName(), "ZavoConvolver");
    // Values are compared as text, so a number and a string of the same digits count as equal. A
    // failure prints the property's name.
    for (const auto* property : {"x", "y", "useARA", "uiopen_Generic", "uiLastX_Generic", "uiLastY_Generic"})
        EXPECT_EQ(restored->properties[property].toString(), saved[property].toString()) << property;
    EXPECT_EQ(pluginOf(restored).getBusesLayout(), savedLayout);
    EXPECT_EQ(graph->processorGraph.getConnections(), savedConnections);

    // Exactly one window comes back: the generic editor of the restored node.
    ASSERT_EQ(graph->getOpenWindows().size(), 1);
    EXPECT_EQ(&graph->getOpenWindows()[0]->getNode(), restored.get());
    EXPECT_EQ(graph->getOpenWindows()[0]->getType(), PluginWindow::Type::Generic);

    // After the reload, the slot still names the impulse file by its full path.
    EXPECT_EQ(getSlotFile(getPluginState(pluginOf(restored)), 0), impulse.getFullPathName());

    // The graph plays the filter: input through the convolver to the output.
    graph->processorGraph.prepareToPlay(processingRate, blockSize);
    // Rendering starts only once the restored plug-in reports the latency waitForLatency expects
    // for impulsePeakIndex.
    ASSERT_TRUE(waitForLatency(pluginOf(restored), impulsePeakIndex));
    // Thirty-two blocks of audio. With 512-sample blocks that would be 16384 samples.
    constexpr int length = 32 * blockSize;
    const auto input = makeInput(length);
    juce::AudioBuffer<float> output(2, length);
    render(graph->processorGraph, makeBuffer(input), output, 0, length);
    // The whole rendered span must match the input convolved with the loaded filter at gain 1.0.
    EXPECT_TRUE(matches(output, getExpectedOutput(Heard::Convolved, input, 1.0), 0, length));
    graph->processorGraph.releaseResources();
}

TEST_F(ConvolverGraphFileTest, CablesDraggedWithTheMouseConnectTheConvolverAndThePictureShowsThem)
{
    const auto convolver = addConvolver({0.5, 0.5});
    ASSERT_NE(convolver, nullptr);
    // The panel shows the same graph in its own 640 by 420 window, so drags land on real pin
    // positions.
    PanelWindow view(*graph, 640, 420);

    // A missing pin records a failure and gives the origin point. The drags still run, and the
    // connection check reports the outcome.
    const auto pin = [&view](juce::AudioProcessorGraph::NodeID node, int channel, bool isInput)
    {
        auto* found = view.findPin(node, channel, isInput);
        EXPECT_NE(found, nullptr);
        return found != nullptr ? view.centreOf(*found) : juce::Point<int>();
    };

    for (int channel = 0; channel < 2; ++channel)
    {
        // Each drag goes from a source's output pin (isInput false) to the target's matching input
        // pin.
        view.drag(pin(audioInput()->nodeID, channel, false), pin(convolver->nodeID, channel, true));
        view.drag(pin(convolver->nodeID, channel, false), pin(audioOutput()->nodeID, channel, true));
    }

    std::vector<juce::AudioProcessorGraph::Connection> expected;
    for (int channel = 0; channel < 2; ++channel)
    {
        expected.push_back({{audioInput()->nodeID, channel}, {convolver->nodeID, channel}});
        expected.push_back({{convolver->nodeID, channel}, {audioOutput()->nodeID, channel}});
    }
    // The expectation is sorted so it lines up with the order in which the graph returns its
    // connections.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(graph->processorGraph.getConnections(), expected);
    // One cable per connection, four in all.
    EXPECT_EQ(view.panel.getCables().size(), 4);
    EXPECT_EQ(view.panel.getComponentForNode(convolver->nodeID)->getName(), "ZavoConvolver (VST3)");

    // Gives the window time to paint the cables before the picture is taken.
    pumpMessagesFor(300);
    const auto png = juce::File(ZAVO_SCREENSHOT_FOLDER).getChildFile("graph-editor-convolver.png");
    const auto problem = view.saveScreenshot(png);
    EXPECT_TRUE(problem.empty()) << problem;
    EXPECT_GT(png.getSize(), 0);
}

} // namespace
} // namespace zavo::test
