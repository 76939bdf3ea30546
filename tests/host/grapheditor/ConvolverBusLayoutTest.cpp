// The bus layout window over the built ZavoConvolver, hosted through the framework's VST3 hosting
// as the host does: it takes any layout whose main input and output sets are equal.

#include "BusLayoutTestSupport.h"
#include "GraphEditorTestSupport.h"
#include "HostSupport.h"
#include "VirtualDisplay.h"

#include <memory>

namespace zavo::test
{
namespace
{
/** Starts the private display before anything of the framework can look for one. */
struct DisplayFirst
{
    // get() is called only to create the display.
    DisplayFirst() { VirtualDisplay::get(); }
};

// DisplayFirst is listed before GraphDocumentTest, so the display exists before that fixture's
// constructor runs.
class ConvolverBusLayoutTest : private DisplayFirst, public GraphDocumentTest
{
protected:
    void SetUp() override
    {
        // Skips the test before any plug-in is loaded when no display could be started.
        ZAVO_SKIP_WITHOUT_DISPLAY();
        formats.addFormat(new juce::VST3PluginFormat());
        const auto types = zavo::host::scanBundle();
        // The scan must find exactly one type, because types[0] below depends on it.
        ASSERT_EQ(types.size(), 1);
        // The main window exists before the plug-in is added, because the bus layout window finds
        // the graph through it.
        mainWindow = std::make_unique<GraphOwnerTestWindow>(*graph);
        graph->addPlugin(PluginDescriptionAndPreference(*types[0]), {0.5, 0.5});
        // The plug-in loads asynchronously. The count reaching three means it has arrived, and the
        // next line takes it as the last node.
        ASSERT_TRUE(pumpMessagesUntil([&] { return graph->processorGraph.getNumNodes() == 3; }));
        convolver = graph->processorGraph.getNodes().getLast();
    }

    void TearDown() override
    {
        // Windows close first. Dropping the node pointer lets the graph reset really destroy the
        // instance.
        graph->closeAllPluginWindows();
        convolver = nullptr;
        // The instance goes before the window that shows its box.
        graph.reset();
        mainWindow.reset();
        // Drains the work that the teardown queued, so it does not run into the next test.
        runQueuedWork();
    }

    std::unique_ptr<GraphOwnerTestWindow> mainWindow;
    juce::AudioProcessorGraph::Node::Ptr convolver;
};

TEST_F(ConvolverBusLayoutTest, AMonoInputMakesTheOutputMonoAndDisconnectsTheNode)
{
    // Wires both channels straight through from input to convolver to output, so the later layout
    // change has connections to act on.
    for (int channel = 0; channel < 2; ++channel)
    {
        ASSERT_TRUE(graph->processorGraph.addConnection(
            {{audioInput()->nodeID, channel}, {convolver->nodeID, channel}}));
        ASSERT_TRUE(graph->processorGraph.addConnection(
            {{convolver->nodeID, channel}, {audioOutput()->nodeID, channel}}));
    }
    // Rebuilds the panel's boxes and cables from the graph after connections were added behind its
    // back.
    mainWindow->getEditorPanel()->updateComponents();

    auto* window = graph->getOrCreateWindowFor(convolver.get(), PluginWindow::Type::IO);
    auto* editor = getBusLayoutEditor(window);
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->getInputPart(), nullptr);
    ASSERT_NE(editor->getOutputPart(), nullptr);
    EXPECT_EQ(editor->getHeight(), 360);
    auto& inputs = *editor->getInputPart();
    auto& outputs = *editor->getOutputPart();
    EXPECT_EQ(inputs.getLayoutSelector().getText(), "Stereo");
    EXPECT_EQ(outputs.getLayoutSelector().getText(), "Stereo");
    EXPECT_TRUE(inputs.getBusEnabledSwitch().getToggleState());

    // The window is brought forward and given time to paint before its picture is taken.
    // saveScreenshot returns an empty message on success.
    window->toFront(true);
    pumpMessagesFor(400);
    auto* peer = window->getPeer();
    ASSERT_NE(peer, nullptr);
    const auto picture = juce::File(ZAVO_SCREENSHOT_FOLDER).getChildFile("bus-layout-window.png");
    picture.getParentDirectory().createDirectory();
    const auto nativeWindow =
        static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    EXPECT_EQ(VirtualDisplay::get().saveScreenshot(nativeWindow, picture.getFullPathName().toStdString()),
              "");

    // The plug-in takes only layouts whose main input and output sets are equal, so choosing mono
    // on the input also moves the output to mono. The test expects every cable gone and a box with
    // just two pins.
    ASSERT_TRUE(pickLayout(inputs.getLayoutSelector(), "Mono"));
    auto& plugin = *convolver->getProcessor();
    EXPECT_EQ(plugin.getChannelLayoutOfBus(true, 0), juce::AudioChannelSet::mono());
    EXPECT_EQ(plugin.getChannelLayoutOfBus(false, 0), juce::AudioChannelSet::mono());
    EXPECT_EQ(outputs.getLayoutSelector().getText(), "Mono");
    EXPECT_TRUE(graph->processorGraph.getConnections().empty());
    auto* box = mainWindow->getEditorPanel()->getComponentForNode(convolver->nodeID);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getPins().size(), 2u);

    // Closing prepares it again at the graph's rate, and it plays.
    window->closeButtonPressed();
    // Lets the queued re-preparation run before checking that neither the plug-in nor the graph
    // stays suspended.
    runQueuedWork();
    EXPECT_FALSE(plugin.isSuspended());
    EXPECT_FALSE(graph->processorGraph.isSuspended());
}

} // namespace
} // namespace zavo::test
