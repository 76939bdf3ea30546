/*
 * Checks the graph document. A new one gets its audio input and output only after queued work
 * runs. Plug-ins added asynchronously keep their position and ARA choice as node properties, node
 * and connection changes set the changed flag, and change messages from other threads reach
 * listeners on the message thread. It also covers clearing, the title taken from the file, a
 * document deleted before its queued creation finishes, and the recent-file list kept in user
 * settings. Most tests call runQueuedWork before checking anything created or flagged later.
 */
#include "GraphTestSupport.h"

#include "RecentGraphFiles.h"

#include <thread>

using namespace zavo::test;

namespace
{
using Node = juce::AudioProcessorGraph::Node;
using AraPreference = PluginDescriptionAndPreference::AraPreference;

/** Counts the change messages a document sends, and on which thread they arrive. */
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        ++count;
        // Stays true only while every callback so far came on the message thread; one call
        // elsewhere makes it false for good.
        allOnMessageThread = allOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
    }

    int count = 0;
    bool allOnMessageThread = true;
};

juce::Point<double> positionOf(const Node& node)
{
    // Positions live in the node properties x and y, read back here as doubles.
    return {static_cast<double>(node.properties["x"]), static_cast<double>(node.properties["y"])};
}
} // namespace

TEST_F(GraphTest, ANewDocumentHoldsTheAudioInputAndOutputOnceItsQueuedWorkHasRun)
{
    graph = std::make_unique<PluginGraph>(formats, knownTypes);
    // Right after construction the graph holds no node, because the input and output are created
    // by queued work.
    EXPECT_EQ(graph->processorGraph.getNumNodes(), 0) << "the nodes are only queued at first";

    runQueuedWork();
    ASSERT_EQ(graph->processorGraph.getNumNodes(), 2);
    const auto* input = graph->processorGraph.getNodes()[0].get();
    const auto* output = graph->processorGraph.getNodes()[1].get();
    EXPECT_EQ(input->getProcessor()->getName(), "Audio Input");
    EXPECT_EQ(output->getProcessor()->getName(), "Audio Output");
    // The input sits at top centre (0.5, 0.1) and the output at bottom centre (0.5, 0.9), in the
    // same units added plug-ins keep.
    EXPECT_EQ(positionOf(*input), juce::Point<double>(0.5, 0.1));
    EXPECT_EQ(positionOf(*output), juce::Point<double>(0.5, 0.9));
    EXPECT_FALSE(static_cast<bool>(input->properties["useARA"]));
    EXPECT_FALSE(static_cast<bool>(output->properties["useARA"]));
    // An empty File means no file yet, and creating the default nodes is not an unsaved change.
    EXPECT_EQ(graph->getFile(), juce::File());
    EXPECT_FALSE(graph->hasChangedSinceSaved());
}

TEST_F(GraphTest, ANewDocumentReplacesTheGraphAndForgetsItsFile)
{
    makeGraph();
    ASSERT_NE(addTestPlugin("Effect"), nullptr);
    const auto file = makeTempFolder("graphs").getChildFile("kept.filtergraph");
    // The file exists on disk before it is given to the document.
    file.replaceWithText("x");
    graph->setFile(file);

    // Drops the Effect node and the file; the default pair comes back once the queue runs.
    graph->newDocument();
    runQueuedWork();

    EXPECT_EQ(findNode("Effect"), nullptr);
    ASSERT_EQ(graph->processorGraph.getNumNodes(), 2);
    EXPECT_NE(findNode("Audio Input"), nullptr);
    EXPECT_NE(findNode("Audio Output"), nullptr);
    EXPECT_EQ(graph->getFile(), juce::File());
    EXPECT_FALSE(graph->hasChangedSinceSaved());
}

TEST_F(GraphTest, AnAddedPluginKeepsItsPositionUnclampedAndItsAraPreference)
{
    makeGraph();
    struct Row
    {
        juce::Point<double> position;
        AraPreference preference;
    };
    // Positions outside 0 to 1 are stored as given, without clamping. The preference becomes the
    // boolean useARA property.
    const Row rows[] = {{{1.3, -0.2}, AraPreference::no},
                        {{0.0, 1.0}, AraPreference::yes},
                        {{-7.25, 12.5}, AraPreference::no}};

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.position.toString());
        graph->setChangedFlag(false);
        graph->addPlugin({TestPluginFormat::describe("Effect"), row.preference}, row.position);
        // addPlugin only queues the creation, so the flag stays clear until the queued work adds
        // the node.
        EXPECT_FALSE(graph->hasChangedSinceSaved()) << "creation completes later";

        runQueuedWork();
        // The newly added node is last in the graph's node list.
        auto* node = graph->processorGraph.getNodes().getLast().get();
        ASSERT_EQ(node->getProcessor()->getName(), "Effect");
        EXPECT_EQ(positionOf(*node), row.position);
        EXPECT_EQ(static_cast<bool>(node->properties["useARA"]), row.preference == AraPreference::yes);
        EXPECT_TRUE(graph->hasChangedSinceSaved());
    }
}

TEST_F(GraphTest, EveryChangeOfNodesOrConnectionsMarksTheDocumentChanged)
{
    makeGraph();
    auto* effect = addTestPlugin("Effect");
    ASSERT_NE(effect, nullptr);
    const auto inputId = findNode("Audio Input")->nodeID;
    const auto effectId = effect->nodeID;
    const juce::AudioProcessorGraph::Connection connection{{inputId, 0}, {effectId, 0}};

    struct Row
    {
        const char* change;
        std::function<bool(juce::AudioProcessorGraph&)> apply;
    };
    // Rows run in order on one graph. The second connection uses channel 1 of both nodes, the
    // removal takes out the first connection, and the node removal comes last because it also
    // drops the node's remaining connection.
    const Row rows[] = {
        {"connection added", [&](auto& g) { return g.addConnection(connection); }},
        {"second connection added",
         [&](auto& g) {
             return g.addConnection({{inputId, 1}, {effectId, 1}});
         }},
        {"connection removed", [&](auto& g) { return g.removeConnection(connection); }},
        {"node removed", [&](auto& g) { return g.removeNode(effectId) != nullptr; }},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.change);
        graph->setChangedFlag(false);
        ASSERT_TRUE(row.apply(graph->processorGraph));
        // The flag is set through queued work, so it is checked only after that runs.
        runQueuedWork();
        EXPECT_TRUE(graph->hasChangedSinceSaved());
    }
}

TEST_F(GraphTest, AnIllegalConnectionIsRefusedAndChangesNothing)
{
    makeGraph();
    auto* effect = addTestPlugin("Effect");
    ASSERT_NE(effect, nullptr);
    graph->setChangedFlag(false);

    const auto inputId = findNode("Audio Input")->nodeID;
    // Output channel 5 of the input and a loop from the effect to itself are both refused, and
    // neither sets the flag.
    EXPECT_FALSE(graph->processorGraph.addConnection({{inputId, 5}, {effect->nodeID, 0}}));
    EXPECT_FALSE(graph->processorGraph.addConnection({{effect->nodeID, 0}, {effect->nodeID, 0}}));
    runQueuedWork();
    EXPECT_FALSE(graph->hasChangedSinceSaved());
}

TEST_F(GraphTest, ClearEmptiesTheGraphAndMarksItChangedEvenWhenItWasEmpty)
{
    makeGraph();
    ASSERT_NE(addTestPlugin("Effect"), nullptr);

    // The second round clears an already empty graph, and the flag is still set.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        graph->setChangedFlag(false);
        graph->clear();
        EXPECT_EQ(graph->processorGraph.getNumNodes(), 0);
        EXPECT_TRUE(graph->processorGraph.getConnections().empty());
        EXPECT_TRUE(graph->hasChangedSinceSaved());
    }
}

TEST_F(GraphTest, AChangeReportedOnAnotherThreadReachesTheMessageThread)
{
    makeGraph();
    ChangeCounter counter;
    graph->addChangeListener(&counter);
    graph->setChangedFlag(false);
    runQueuedWork();
    // Discards any count from messages sent before the reporter thread starts.
    counter.count = 0;

    // As the audio thread or a plug-in's own thread reports new details of the graph.
    std::thread reporter([this] { graph->processorGraph.setLatencySamples(64); });
    // Joined before pumping, so the change was reported entirely off the message thread and only
    // the message loop can deliver it.
    reporter.join();

    // Waits for both the flag and at least one callback, since delivery is asynchronous.
    EXPECT_TRUE(pumpMessagesUntil([&] { return graph->hasChangedSinceSaved() && counter.count > 0; }));
    EXPECT_TRUE(counter.allOnMessageThread);
    graph->removeChangeListener(&counter);
}

TEST_F(GraphTest, ADocumentDeletedBeforeItsQueuedWorkRunsIsLeftAlone)
{
    graph = std::make_unique<PluginGraph>(formats, knownTypes);
    graph->addPlugin(PluginDescriptionAndPreference(TestPluginFormat::describe("Effect")), {0.5, 0.5});
    // The graph is destroyed while the plug-in creation is still queued.
    graph.reset();

    runQueuedWork();
    // The late creation finds no graph, and its instance is deleted instead of added.
    EXPECT_EQ(TestPlugin::liveInstances.load(), 0) << "the late instance was deleted";
}

TEST_F(GraphTest, ClosingAllWindowsWithNoneOpenSaysSo)
{
    makeGraph();
    // Returns false when no plug-in window was open, and touches neither the nodes nor the changed
    // flag.
    EXPECT_FALSE(graph->closeAllPluginWindows());
    EXPECT_EQ(graph->processorGraph.getNumNodes(), 2);
    EXPECT_FALSE(graph->hasChangedSinceSaved());
}

TEST_F(GraphTest, TheTitleIsTheNameOfAnExistingFile)
{
    makeGraph();
    // With no file the title is "Unnamed".
    EXPECT_EQ(graph->getDocumentTitle(), "Unnamed");

    const auto file = makeTempFolder("titles").getChildFile("Room EQ.filtergraph");
    file.replaceWithText("x");
    graph->setFile(file);
    // The title is the file name without its extension.
    EXPECT_EQ(graph->getDocumentTitle(), "Room EQ");

    file.deleteFile();
    // Once the file no longer exists, the title falls back to "Unnamed".
    EXPECT_EQ(graph->getDocumentTitle(), "Unnamed");
}

TEST_F(GraphTest, TheRecentFilesKeepTheTenLatestWithoutRepeats)
{
    makeGraph();
    auto& settings = *services->getAppProperties().getUserSettings();
    const auto folder = makeTempFolder("recent");
    const auto file = [&](int i) { return folder.getChildFile("g" + juce::String(i) + ".filtergraph"); };

    // A missing key and an empty value both give an empty File as the last document opened.
    settings.removeValue("recentFilterGraphFiles");
    EXPECT_EQ(graph->getLastDocumentOpened(), juce::File());
    settings.setValue("recentFilterGraphFiles", "");
    EXPECT_EQ(graph->getLastDocumentOpened(), juce::File());

    // Opening 1, 2, 3 and then 1 again moves 1 to the front without a duplicate. The list stays
    // newest first, one path per line: 1, 3, 2.
    for (int i = 1; i <= 3; ++i)
        graph->setLastDocumentOpened(file(i));
    graph->setLastDocumentOpened(file(1));
    EXPECT_EQ(settings.getValue("recentFilterGraphFiles"), file(1).getFullPathName() + "\n" +
                                                               file(3).getFullPathName() + "\n" +
                                                               file(2).getFullPathName());
    EXPECT_EQ(graph->getLastDocumentOpened(), file(1));

    // A path differing only in case is another file.
    const auto upper = folder.getChildFile("G1.filtergraph");
    // Paths are compared exactly, so G1 is added beside g1, making four entries.
    graph->setLastDocumentOpened(upper);
    EXPECT_EQ(juce::StringArray::fromLines(settings.getValue("recentFilterGraphFiles")).size(), 4);

    // Eight more make twelve, and only the ten newest are kept. 11 down to 4 fill indices 0 to 7,
    // G1 is 8 and g1 is 9, while g3 and g2 drop off.
    for (int i = 4; i <= 11; ++i)
        graph->setLastDocumentOpened(file(i));
    const auto entries = juce::StringArray::fromLines(settings.getValue("recentFilterGraphFiles"));
    ASSERT_EQ(entries.size(), 10);
    EXPECT_EQ(entries[0], file(11).getFullPathName());
    EXPECT_EQ(entries[8], upper.getFullPathName());
    EXPECT_EQ(entries[9], file(1).getFullPathName());
    EXPECT_FALSE(entries.contains(file(3).getFullPathName())) << "the oldest entries were pushed out";
    EXPECT_FALSE(entries.contains(file(2).getFullPathName()));
    EXPECT_EQ(graph->getLastDocumentOpened(), file(11));
}
