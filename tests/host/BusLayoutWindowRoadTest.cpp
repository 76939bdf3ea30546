// The bus layout window inside the host's main window: it finds the graph and the editor panel
// through the main window's graph document component, its changes count as changes of the graph,
// and closing it prepares the node again only at the rate of a running device. ALSA null devices stand in for
// a sound card.

#include "BusLayoutTestSupport.h"
#include "HostTestSupport.h"
#include "PluginComponent.h"

#include <memory>
#include <string>

using namespace zavo::test;

namespace
{
struct RoadCase
{
    std::string name;
    bool deviceRunning;
};

const RoadCase roadCases[] = {{"WithoutADevice", false}, {"WithARunningDevice", true}};

class BusLayoutWindowRoadTest : public MainWindowFixture, public ::testing::WithParamInterface<RoadCase>
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        if (!IsSkipped() && GetParam().deviceRunning)
            installNullAudioDevices();
    }

    void TearDown() override
    {
        MainWindowFixture::TearDown();
        removeNullAudioDevices();
    }
};

TEST_P(BusLayoutWindowRoadTest, AChangeDisconnectsTheNodeAndClosingResumesItAtTheDevicesRate)
{
    auto& window = host->openWindowWithGraph();
    auto& graph = *host->graph->filterGraph;
    ASSERT_TRUE(pumpMessagesUntil([&] { return graph.processorGraph.getNumNodes() == 2; }));

    auto* device = window.getAudioDeviceManager().getCurrentAudioDevice();
    ASSERT_EQ(device != nullptr && device->isPlaying(), GetParam().deviceRunning);

    // A plug-in whose input and output layouts are tied.
    BusRules rules;
    rules.tied = true;
    auto owned = std::make_unique<BusRulesPlugin>(rules);
    auto* plugin = owned.get();
    auto node = graph.processorGraph.addNode(std::move(owned));
    node->properties.set("x", 0.5);
    node->properties.set("y", 0.5);
    // Without a device the audio input and output nodes have no channels to wire.
    if (GetParam().deviceRunning)
    {
        const auto input = graph.processorGraph.getNodes()[0]->nodeID;
        const auto output = graph.processorGraph.getNodes()[1]->nodeID;
        ASSERT_TRUE(graph.processorGraph.addConnection({{input, 0}, {node->nodeID, 0}}));
        ASSERT_TRUE(graph.processorGraph.addConnection({{node->nodeID, 0}, {output, 0}}));
    }
    pumpMessagesFor(100);
    graph.setChangedFlag(false);

    auto* pluginWindow = graph.getOrCreateWindowFor(node.get(), PluginWindow::Type::IO);
    auto* editor = getBusLayoutEditor(pluginWindow);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(plugin->isSuspended());

    ASSERT_TRUE(pickLayout(editor->getOutputPart()->getLayoutSelector(), "Mono"));
    EXPECT_EQ(plugin->getChannelLayoutOfBus(true, 0), juce::AudioChannelSet::mono());
    EXPECT_EQ(editor->getInputPart()->getLayoutSelector().getText(), "Mono");
    EXPECT_EQ(graph.processorGraph.getConnections().size(), 0u);
    auto* box = host->graph->editorPanel->getComponentForNode(node->nodeID);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getPins().size(), 2u);
    EXPECT_TRUE(pumpMessagesUntil([&] { return graph.hasChangedSinceSaved(); }))
        << "a new bus layout is a change of the graph, cables or not";

    const auto rate = graph.processorGraph.getSampleRate();
    const auto blockSize = graph.processorGraph.getBlockSize();
    plugin->preparations.clear();
    pluginWindow->closeButtonPressed();
    pumpMessagesFor(50);

    EXPECT_FALSE(plugin->isSuspended());
    EXPECT_FALSE(graph.processorGraph.isSuspended());
    if (GetParam().deviceRunning)
    {
        ASSERT_GT(rate, 0.0);
        ASSERT_FALSE(plugin->preparations.empty());
        for (const auto& preparation : plugin->preparations)
            EXPECT_EQ(preparation, std::make_pair(rate, blockSize));
    }
    else
    {
        EXPECT_TRUE(plugin->preparations.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(MainWindow, BusLayoutWindowRoadTest, ::testing::ValuesIn(roadCases),
                         [](const auto& row) { return row.param.name; });
} // namespace
