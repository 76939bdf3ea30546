// The graph document with the real ZavoConvolver bundle: a node created asynchronously through
// the framework's VST3 hosting, between the graph's audio input and output, and its windows on
// the private X display. Every instance serves on port 8080.

#include "GraphTestSupport.h"

#include "VirtualDisplay.h"

using namespace zavo::test;

namespace
{
using Type = PluginWindow::Type;
using Node = juce::AudioProcessorGraph::Node;

class ConvolverGraphTest : public GraphTest
{
protected:
    ConvolverGraphTest() { formats.addFormat(new juce::VST3PluginFormat()); }

    /** The bundle's plug-in type, as a scan finds it. */
    static juce::PluginDescription scanConvolver()
    {
        juce::VST3PluginFormat vst3;
        juce::OwnedArray<juce::PluginDescription> found;
        vst3.findAllTypesForFile(found, ZAVO_PLUGIN_BUNDLE);
        EXPECT_EQ(found.size(), 1);
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    /** Adds the convolver at position and waits for its node. */
    Node* addConvolver(juce::Point<double> position)
    {
        const auto before = graph->processorGraph.getNumNodes();
        graph->addPlugin(PluginDescriptionAndPreference(scanConvolver()), position);
        pumpMessagesUntil([&] { return graph->processorGraph.getNumNodes() > before; }, 20000);
        return findNode("ZavoConvolver");
    }

    /** Connects both channels of source to destination. */
    void connectStereo(Node& source, Node& destination)
    {
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_TRUE(graph->processorGraph.addConnection(
                {{source.nodeID, channel}, {destination.nodeID, channel}}));
    }
};

class ConvolverWindowTest : public ConvolverGraphTest
{
protected:
    void SetUp() override { ZAVO_SKIP_WITHOUT_DISPLAY(); }

    void TearDown() override
    {
        ConvolverGraphTest::TearDown();
        pumpMessagesFor(50);
    }

    /** A picture of window with its frame, as a user sees it, in the screenshot folder. */
    static void screenshot(PluginWindow& window, const juce::String& name)
    {
        const juce::File folder(ZAVO_SCREENSHOT_FOLDER);
        folder.createDirectory();
        const auto file = folder.getChildFile(name + ".png");
        file.deleteFile();
        auto* peer = window.getPeer();
        ASSERT_NE(peer, nullptr);
        const auto id =
            static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
        EXPECT_EQ(VirtualDisplay::get().saveScreenshot(id, file.getFullPathName().toStdString()), "");
        EXPECT_TRUE(file.existsAsFile());
    }
};
} // namespace

TEST_F(ConvolverGraphTest, TheConvolverJoinsTheGraphBetweenTheAudioInputAndOutput)
{
    makeGraph();
    auto* convolver = addConvolver({0.5, 0.5});
    ASSERT_NE(convolver, nullptr);
    EXPECT_TRUE(graph->hasChangedSinceSaved());
    EXPECT_EQ(static_cast<double>(convolver->properties["x"]), 0.5);
    EXPECT_EQ(convolver->getProcessor()->getTotalNumInputChannels(), 2);
    EXPECT_EQ(convolver->getProcessor()->getTotalNumOutputChannels(), 2);

    graph->setChangedFlag(false);
    connectStereo(*findNode("Audio Input"), *convolver);
    connectStereo(*convolver, *findNode("Audio Output"));
    runQueuedWork();
    EXPECT_EQ(graph->processorGraph.getConnections().size(), 4u);
    EXPECT_TRUE(graph->hasChangedSinceSaved());

    // Removing the node takes its connections with it.
    graph->setChangedFlag(false);
    ASSERT_NE(graph->processorGraph.removeNode(convolver->nodeID), nullptr);
    runQueuedWork();
    EXPECT_TRUE(graph->processorGraph.getConnections().empty());
    EXPECT_EQ(graph->processorGraph.getNumNodes(), 2);
    EXPECT_TRUE(graph->hasChangedSinceSaved());
}

TEST_F(ConvolverWindowTest, TheConvolversGenericAndOwnEditorWindows)
{
    makeGraph();
    auto* convolver = addConvolver({0.5, 0.5});
    ASSERT_NE(convolver, nullptr);
    connectStereo(*findNode("Audio Input"), *convolver);
    connectStereo(*convolver, *findNode("Audio Output"));

    convolver->properties.set("uiLastX_Generic", 20);
    convolver->properties.set("uiLastY_Generic", 40);
    convolver->properties.set("uiLastX_Normal", 440);
    convolver->properties.set("uiLastY_Normal", 40);
    auto* generic = graph->getOrCreateWindowFor(convolver, Type::Generic);
    auto* own = graph->getOrCreateWindowFor(convolver, Type::Normal);
    ASSERT_NE(generic, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(graph->getOrCreateWindowFor(convolver, Type::Normal), own);
    EXPECT_EQ(graph->getOpenWindows().size(), 2);
    EXPECT_EQ(own->getName(), "ZavoConvolver (VST3)");

    EXPECT_NE(dynamic_cast<juce::GenericAudioProcessorEditor*>(generic->getContentComponent()), nullptr);
    auto* editor = own->getContentComponent();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor, convolver->getProcessor()->getActiveEditor()) << "the plug-in's own editor";
    EXPECT_GT(editor->getWidth(), 400);

    // The plug-in draws its editor on its own; give it time to show it all.
    pumpMessagesFor(2000);
    screenshot(*generic, "convolver-generic-window");
    screenshot(*own, "convolver-editor-window");

    // Its windows go with the node.
    ASSERT_NE(graph->processorGraph.removeNode(convolver->nodeID), nullptr);
    runQueuedWork();
    EXPECT_TRUE(graph->getOpenWindows().isEmpty());
}

TEST_F(ConvolverWindowTest, TheConvolversEditorLastPlacedNearTheScreensEdgeOpensWhole)
{
    makeGraph();
    auto* convolver = addConvolver({0.5, 0.5});
    ASSERT_NE(convolver, nullptr);

    // Its last place, as a graph saved on a larger screen keeps it: only its corner would show.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    convolver->properties.set("uiLastX_Normal", area.getRight() - 120);
    convolver->properties.set("uiLastY_Normal", area.getBottom() - 90);
    auto* own = graph->getOrCreateWindowFor(convolver, Type::Normal);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(area.contains(own->getBounds())) << own->getBounds().toString() << " in " << area.toString();
    EXPECT_EQ(own->getBounds().getBottomRight(), area.getBottomRight()) << "moved no further than it takes";

    pumpMessagesFor(2000);
    // The whole screen, to show the window against its edges.
    const juce::File folder(ZAVO_SCREENSHOT_FOLDER);
    folder.createDirectory();
    const auto file = folder.getChildFile("convolver-editor-near-screen-edge.png");
    EXPECT_EQ(VirtualDisplay::get().saveScreenshot(0, file.getFullPathName().toStdString()), "");
}
