// The bus layout window on the private display, over plug-ins whose bus rules each case sets:
// fixed buses, buses that can be added and removed, tied input and output layouts, and layouts
// the plug-in refuses.

#include "BusLayoutTestSupport.h"
#include "GraphEditorTestSupport.h"
#include "VirtualDisplay.h"

#include <memory>
#include <string>
#include <vector>

namespace zavo::test
{
namespace
{
using Node = juce::AudioProcessorGraph::Node;
using Part = IOConfigurationWindow::InputOutputConfig;

// SetUp skips through ZAVO_SKIP_WITHOUT_DISPLAY, then shows the graph in a test main window so
// editors can open and node boxes exist.
class BusLayoutWindowTest : public GraphDocumentTest
{
protected:
    void SetUp() override
    {
        ZAVO_SKIP_WITHOUT_DISPLAY();
        mainWindow = std::make_unique<GraphOwnerTestWindow>(*graph);
    }

    // Plug-in windows close before the main window goes, and queued work runs last so none of it
    // outlives the fixture.
    void TearDown() override
    {
        if (graph != nullptr)
            graph->closeAllPluginWindows();
        mainWindow.reset();
        runQueuedWork();
    }

    /** Adds a node of a plug-in with those rules, wired stereo from the audio input and to the
        audio output where its buses allow. */
    Node::Ptr addRulesNode(const BusRules& rules)
    {
        // The graph takes ownership of the plug-in; plugin keeps a raw pointer that stays valid
        // while the node is in the graph.
        auto owned = std::make_unique<BusRulesPlugin>(rules);
        plugin = owned.get();
        auto node = graph->processorGraph.addNode(std::move(owned));
        node->properties.set("x", 0.5);
        node->properties.set("y", 0.5);
        // The results of addConnection are ignored, so a side without a bus, or with fewer
        // channels, simply gets fewer of these four connections.
        for (int channel = 0; channel < 2; ++channel)
        {
            graph->processorGraph.addConnection({{audioInput()->nodeID, channel}, {node->nodeID, channel}});
            graph->processorGraph.addConnection({{node->nodeID, channel}, {audioOutput()->nodeID, channel}});
        }
        // Refreshes the editor panel so a box for the new node exists before pinsOnBox looks for
        // it.
        mainWindow->getEditorPanel()->updateComponents();
        return node;
    }

    IOConfigurationWindow& openEditor(const Node::Ptr& node)
    {
        // Keeps the window in window so tests can press its close button later.
        window = graph->getOrCreateWindowFor(node.get(), PluginWindow::Type::IO);
        auto* editor = getBusLayoutEditor(window);
        EXPECT_NE(editor, nullptr);
        // Runs the message loop so the window is shown and laid out before the editor is measured.
        pumpMessagesFor(100);
        return *editor;
    }

    // Counts connections with the node at either end; the stereo wiring of addRulesNode gives 4,
    // two in and two out.
    [[nodiscard]] int connectionsOf(const Node::Ptr& node) const
    {
        int count = 0;
        for (const auto& connection : graph->processorGraph.getConnections())
            if (connection.source.nodeID == node->nodeID || connection.destination.nodeID == node->nodeID)
                ++count;
        return count;
    }

    // Returns -1 when the panel has no box for the node, a value no expected pin count matches.
    [[nodiscard]] int pinsOnBox(const Node::Ptr& node) const
    {
        auto* box = mainWindow->getEditorPanel()->getComponentForNode(node->nodeID);
        return box != nullptr ? static_cast<int>(box->getPins().size()) : -1;
    }

    std::unique_ptr<GraphOwnerTestWindow> mainWindow;
    BusRulesPlugin* plugin = nullptr;
    PluginWindow* window = nullptr;
};

// Throws instead of returning null, so gtest reports a missing column as a failure rather than the
// test crashing.
juce::TextButton& buttonOf(Part& part, int columnId)
{
    auto* button = part.getBusButtons().getButtonForColumn(columnId);
    if (button == nullptr)
        throw std::runtime_error("no button in column " + std::to_string(columnId));
    return *button;
}

/** The texts of the bus buttons that are on. */
std::vector<juce::String> busButtonsOn(Part& part, int busCount)
{
    // Columns start at 1; with busCount 2 it looks at columns 1 and 2 and collects the text of the
    // buttons toggled on.
    std::vector<juce::String> on;
    for (int column = 1; column <= busCount; ++column)
        if (auto* button = part.getBusButtons().getButtonForColumn(column);
            button != nullptr && button->getToggleState())
            on.push_back(button->getButtonText());
    return on;
}

//==============================================================================
struct PartsCase
{
    std::string name;
    BusRules rules;
    bool hasInputPart;
    // Editor height: 360 with an input part and an output part, 200 with the output part alone.
    int height;
    bool addAndRemoveEnabled;
    bool switchEnabled;
};

// BusRules is positional; these cases differ in the input bus count and in the third and fourth
// values, the ones the case names tie to adding and disabling buses.
const PartsCase partsCases[] = {
    {"FixedStereoInAndOut", {1, 1, false, false, false, false}, true, 360, false, false},
    {"NoInputsAndNoneAddable", {0, 1, false, false, false, false}, false, 200, false, false},
    {"AddableBusesThatCanBeDisabled", {1, 1, true, true, false, false}, true, 360, true, true},
};

class BusLayoutPartsTest : public BusLayoutWindowTest, public ::testing::WithParamInterface<PartsCase>
{
};

TEST_P(BusLayoutPartsTest, ShowTheBusesTheProcessorHasAndWhatItAllows)
{
    const auto& c = GetParam();
    const auto node = addRulesNode(c.rules);
    auto& editor = openEditor(node);

    // The plug-in stays suspended while its bus layout window is open.
    EXPECT_TRUE(plugin->isSuspended());
    EXPECT_EQ(editor.getWidth(), 400);
    EXPECT_EQ(editor.getHeight(), c.height);
    EXPECT_EQ(editor.getInputPart() != nullptr, c.hasInputPart);
    ASSERT_NE(editor.getOutputPart(), nullptr);

    for (auto* part : {editor.getInputPart(), editor.getOutputPart()})
    {
        if (part == nullptr)
            continue;
        const auto isInput = part == editor.getInputPart();
        SCOPED_TRACE(isInput ? "input" : "output");
        EXPECT_EQ(busButtonsOn(*part, 1), std::vector<juce::String>{"1"});
        // The add and remove buttons sit in reserved NumberedBoxes columns rather than
        // bus-numbered ones.
        EXPECT_EQ(buttonOf(*part, NumberedBoxes::addColumnId).isEnabled(), c.addAndRemoveEnabled);
        EXPECT_EQ(buttonOf(*part, NumberedBoxes::removeColumnId).isEnabled(), c.addAndRemoveEnabled);
        EXPECT_EQ(part->getBusNameLabel().getText(), isInput ? "Input 1" : "Output 1");
        EXPECT_EQ(part->getLayoutSelector().getText(), "Stereo");
        EXPECT_TRUE(part->getBusEnabledSwitch().getToggleState());
        EXPECT_EQ(part->getBusEnabledSwitch().isEnabled(), c.switchEnabled);
    }
}

INSTANTIATE_TEST_SUITE_P(BusLayoutWindow, BusLayoutPartsTest, ::testing::ValuesIn(partsCases),
                         [](const auto& row) { return row.param.name; });

TEST_F(BusLayoutWindowTest, ADirectionWithoutBusesThatCanAddOneShowsAnEmptyPart)
{
    // No input bus, but one can be added, so an empty input part is shown and the editor keeps the
    // two-part height of 360.
    const auto node = addRulesNode({0, 1, true, false, false, false});
    auto& editor = openEditor(node);

    ASSERT_NE(editor.getInputPart(), nullptr);
    EXPECT_EQ(editor.getHeight(), 360);
    auto& inputs = *editor.getInputPart();
    EXPECT_TRUE(busButtonsOn(inputs, 1).empty());
    // With no bus there is nothing to offer, so the layout selector has no items.
    EXPECT_EQ(inputs.getLayoutSelector().getNumItems(), 0);
    EXPECT_TRUE(buttonOf(inputs, NumberedBoxes::addColumnId).isEnabled());

    // Its first bus becomes the selected one.
    click(buttonOf(inputs, NumberedBoxes::addColumnId));
    EXPECT_EQ(plugin->getBusCount(true), 1);
    EXPECT_EQ(busButtonsOn(inputs, 1), std::vector<juce::String>{"1"});
    EXPECT_EQ(inputs.getBusNameLabel().getText(), "Input 1");
    EXPECT_EQ(inputs.getLayoutSelector().getText(), "Stereo");
}

TEST_F(BusLayoutWindowTest, TheWindowSitsWhereItsPartsAreLaidOut)
{
    const auto node = addRulesNode({1, 1, false, false, false, false});
    auto& editor = openEditor(node);

    juce::Component* titleLabel = nullptr;
    for (auto* child : editor.getChildren())
        if (child->getName() == "title")
            titleLabel = child;
    ASSERT_NE(titleLabel, nullptr);
    // The input part begins where the title ends (10 + 14 = 24) and the output part where the
    // input part ends (24 + 160 = 184).
    EXPECT_EQ(titleLabel->getBounds(), juce::Rectangle<int>(10, 10, 380, 14));
    EXPECT_EQ(editor.getInputPart()->getBounds(), juce::Rectangle<int>(20, 24, 360, 160));
    EXPECT_EQ(editor.getOutputPart()->getBounds(), juce::Rectangle<int>(20, 184, 360, 160));
}

//==============================================================================
TEST_F(BusLayoutWindowTest, LayoutEntryIdsCountEveryCandidateWhetherOfferedOrNot)
{
    const auto monoOrStereo = addRulesNode({1, 1, false, false, false, false});
    auto& editor = openEditor(monoOrStereo);
    // Each entry pairs the shown text with its item id.
    const auto offered = entriesOf(editor.getOutputPart()->getLayoutSelector());
    // Candidates of one channel: 1 discrete, mono, zeroth-order ambisonics; of two: 2 discrete,
    // stereo.
    const std::vector<std::pair<juce::String, int>> expected{{"Mono", 2}, {"Stereo", 5}};
    EXPECT_EQ(offered, expected);
    // The first window is closed so that window and the editor that follows belong to the second
    // node.
    window->closeButtonPressed();

    // Unlike the first node, this one accepts layouts of any size, so the selector offers every
    // candidate.
    const auto anySize = addRulesNode({1, 1, false, false, true, false});
    auto& anyEditor = openEditor(anySize);
    auto& selector = anyEditor.getOutputPart()->getLayoutSelector();
    const auto all = entriesOf(selector);
    ASSERT_FALSE(all.empty());
    for (const auto& entry : expected)
        EXPECT_NE(std::find(all.begin(), all.end(), entry), all.end()) << entry.first;

    // Sets of 1 to 64 channels, never more; ids only grow.
    int fewest = 1000, most = 0, lastId = 0;
    for (const auto& [text, id] : all)
    {
        const auto channels = anyEditor.getOutputPart()->getLayoutForEntry(id).size();
        fewest = std::min(fewest, channels);
        most = std::max(most, channels);
        EXPECT_GT(id, lastId) << text;
        lastId = id;
    }
    EXPECT_EQ(fewest, 1);
    EXPECT_EQ(most, 64);
    EXPECT_EQ(all.back().first, "Discrete #64");
}

TEST_F(BusLayoutWindowTest, PickingALayoutAppliesItOrLeavesEverythingWhenRefused)
{
    // The last rule ties input and output layouts, as the accepted change below shows.
    const auto node = addRulesNode({1, 1, false, false, false, true});
    auto& editor = openEditor(node);
    auto& inputs = *editor.getInputPart();
    auto& outputs = *editor.getOutputPart();
    // Stereo in and out: four connections and four pins.
    ASSERT_EQ(connectionsOf(node), 4);
    ASSERT_EQ(pinsOnBox(node), 4);

    // Refused: the plug-in keeps its layouts and connections; the selector shows the pick.
    plugin->refuseChanges = true;
    ASSERT_TRUE(pickLayout(inputs.getLayoutSelector(), "Mono"));
    EXPECT_EQ(plugin->getChannelLayoutOfBus(true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ(inputs.getLayoutSelector().getText(), "Mono");
    EXPECT_EQ(outputs.getLayoutSelector().getText(), "Stereo");
    EXPECT_EQ(connectionsOf(node), 4);

    // Accepted: the tied output follows and shows it, the node loses its connections and its box
    // its second pair of pins.
    plugin->refuseChanges = false;
    // Stereo is picked first because the refused pick left the selector showing Mono, and choosing
    // the shown item again would not change the selection.
    ASSERT_TRUE(pickLayout(inputs.getLayoutSelector(), "Stereo"));
    ASSERT_TRUE(pickLayout(inputs.getLayoutSelector(), "Mono"));
    EXPECT_EQ(plugin->getChannelLayoutOfBus(true, 0), juce::AudioChannelSet::mono());
    EXPECT_EQ(plugin->getChannelLayoutOfBus(false, 0), juce::AudioChannelSet::mono());
    EXPECT_EQ(outputs.getLayoutSelector().getText(), "Mono");
    // The change drops all four connections, and the pin count falls from 4 to 2 as each side
    // loses a channel.
    EXPECT_EQ(connectionsOf(node), 0);
    EXPECT_EQ(pinsOnBox(node), 2);
}

//==============================================================================
struct SwitchCase
{
    std::string name;
    bool disabling;
    bool refuses;
    bool switchEnabled;
    bool onAfterClick;
};

// The switch is enabled only when the bus may be disabled; clicking a disabled switch leaves the
// bus on.
const SwitchCase switchCases[] = {
    {"BusThatCannotBeDisabled", false, false, false, true},
    {"PluginRefusesTheChange", true, true, true, true},
    {"PluginAcceptsTheChange", true, false, true, false},
};

class EnabledSwitchTest : public BusLayoutWindowTest, public ::testing::WithParamInterface<SwitchCase>
{
};

TEST_P(EnabledSwitchTest, SwitchingABusOffAppliesOrSpringsBack)
{
    const auto& c = GetParam();
    const auto node = addRulesNode({1, 1, false, c.disabling, false, false});
    auto& outputs = *openEditor(node).getOutputPart();
    auto& enabled = outputs.getBusEnabledSwitch();
    EXPECT_EQ(enabled.isEnabled(), c.switchEnabled);

    plugin->refuseChanges = c.refuses;
    click(enabled);

    EXPECT_EQ(enabled.getToggleState(), c.onAfterClick);
    EXPECT_EQ(plugin->getBus(false, 0)->isEnabled(), c.onAfterClick);
    // A disabled output bus loses its connections and the selector shows no selection, id 0; a bus
    // left on keeps Stereo, id 5, the id the entry test found for Stereo.
    EXPECT_EQ(connectionsOf(node), c.onAfterClick ? 4 : 0);
    EXPECT_EQ(outputs.getLayoutSelector().getSelectedId(), c.onAfterClick ? 5 : 0);

    if (!c.onAfterClick)
    {
        // On again: the bus goes back to its last layout.
        click(enabled);
        EXPECT_TRUE(enabled.getToggleState());
        EXPECT_EQ(plugin->getChannelLayoutOfBus(false, 0), juce::AudioChannelSet::stereo());
        EXPECT_EQ(outputs.getLayoutSelector().getText(), "Stereo");
    }
}

INSTANTIATE_TEST_SUITE_P(BusLayoutWindow, EnabledSwitchTest, ::testing::ValuesIn(switchCases),
                         [](const auto& row) { return row.param.name; });

//==============================================================================
TEST_F(BusLayoutWindowTest, BusesAreAddedSelectedAndRemovedFromTheBar)
{
    const auto node = addRulesNode({1, 1, true, false, false, false});
    auto& inputs = *openEditor(node).getInputPart();

    // "-" needs two buses even though the plug-in allows removing.
    click(buttonOf(inputs, NumberedBoxes::removeColumnId));
    EXPECT_EQ(plugin->getBusCount(true), 1);
    // The ignored remove leaves the wiring intact.
    EXPECT_EQ(connectionsOf(node), 4);

    click(buttonOf(inputs, NumberedBoxes::addColumnId));
    ASSERT_EQ(plugin->getBusCount(true), 2);
    EXPECT_EQ(connectionsOf(node), 0);
    // Two stereo inputs and a stereo output give 6 pins; adding the bus dropped every connection.
    EXPECT_EQ(pinsOnBox(node), 6);
    // The new bus is not selected; bus 1 stays on.
    EXPECT_EQ(busButtonsOn(inputs, 2), std::vector<juce::String>{"1"});

    click(buttonOf(inputs, 2));
    // getSelectedBus counts from 0, so the button in column 2 selects bus 1.
    EXPECT_EQ(inputs.getSelectedBus(), 1);
    EXPECT_EQ(busButtonsOn(inputs, 2), std::vector<juce::String>{"2"});
    EXPECT_EQ(inputs.getBusNameLabel().getText(), "Input 2");

    // Removing the last of two buses while the second is selected selects the first.
    click(buttonOf(inputs, NumberedBoxes::removeColumnId));
    EXPECT_EQ(plugin->getBusCount(true), 1);
    EXPECT_EQ(inputs.getSelectedBus(), 0);
    EXPECT_EQ(busButtonsOn(inputs, 1), std::vector<juce::String>{"1"});
    EXPECT_EQ(inputs.getBusNameLabel().getText(), "Input 1");
    EXPECT_EQ(pinsOnBox(node), 4);
}

TEST_F(BusLayoutWindowTest, ARefusedAddChangesNoBusButStillDisconnectsTheNode)
{
    const auto node = addRulesNode({1, 1, true, false, false, false});
    auto& inputs = *openEditor(node).getInputPart();
    plugin->refuseChanges = true;

    // The node is disconnected even though the plug-in refused the change and kept its one bus.
    click(buttonOf(inputs, NumberedBoxes::addColumnId));
    EXPECT_EQ(plugin->getBusCount(true), 1);
    EXPECT_EQ(connectionsOf(node), 0);
}

//==============================================================================
struct CloseCase
{
    std::string name;
    double sampleRate;
    int blockSize;
};

// A rate of 0 means the graph was never prepared; setRateAndBufferSizeDetails(0, 0) sets that
// without preparing anything.
const CloseCase closeCases[] = {
    {"NoDeviceEverRan", 0.0, 0},
    {"DeviceRunning", 44100.0, 256},
};

class ClosingTheBusLayoutWindowTest : public BusLayoutWindowTest,
                                      public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(ClosingTheBusLayoutWindowTest, ResumesTheNodeAndPreparesOnlyAtARealRate)
{
    const auto& c = GetParam();
    if (c.sampleRate > 0.0)
        graph->processorGraph.prepareToPlay(c.sampleRate, c.blockSize);
    else
        graph->processorGraph.setRateAndBufferSizeDetails(0.0, 0);

    const auto node = addRulesNode({1, 1, false, false, false, false});
    openEditor(node);
    EXPECT_TRUE(plugin->isSuspended());
    // Preparations made before closing are cleared, so only those that closing causes are counted.
    plugin->preparations.clear();

    window->closeButtonPressed();
    runQueuedWork();

    // Closing resumes both the plug-in and the graph; at a real rate every preparation uses the
    // graph's rate and block size, and at rate 0 none happens.
    EXPECT_FALSE(plugin->isSuspended());
    EXPECT_FALSE(graph->processorGraph.isSuspended());
    if (c.sampleRate > 0.0)
    {
        ASSERT_FALSE(plugin->preparations.empty());
        for (const auto& preparation : plugin->preparations)
            EXPECT_EQ(preparation, std::make_pair(c.sampleRate, c.blockSize));
    }
    else
    {
        EXPECT_TRUE(plugin->preparations.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(BusLayoutWindow, ClosingTheBusLayoutWindowTest, ::testing::ValuesIn(closeCases),
                         [](const auto& row) { return row.param.name; });

} // namespace
} // namespace zavo::test
