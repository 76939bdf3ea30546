/*
 * Checks the graph editor panel against fixed geometry and against live graphs. Parameterised
 * cases pin down box sizes and pin x positions. Fixture tests build a graph through
 * GraphDocumentTest, call updateComponents, and then compare the panel's boxes, pins, cables and
 * node menus. Window tests drive a real mouse through PanelWindow on the private display. Node
 * positions are fractions of the panel size, so the expected pixel values depend on the panel size
 * each test sets.
 */
#include "GraphEditorTestSupport.h"
#include "VirtualDisplay.h"

#include <string>
#include <vector>

namespace zavo::test
{
namespace
{
using Box = GraphEditorPanel::PluginComponent;
using NodeID = juce::AudioProcessorGraph::NodeID;
using Connection = juce::AudioProcessorGraph::Connection;
// Channel index that addresses a node's MIDI pin, used both in connections and in pin lookups
// below.
constexpr int midi = juce::AudioProcessorGraph::midiChannelIndex;

//==============================================================================
// Geometry from the worked examples.

struct BoxSizeCase
{
    // Test name as gtest shows it; the name generator returns it directly, so it must stay a valid
    // gtest identifier.
    std::string name;
    // Pin counts per side of the box (the MIDI pin counts as one, as in EightInputsAndMidi) and
    // the pixel width of the node's name text.
    int inputPins, outputPins, nameWidth;
    int width, height;
};

// The 300 and 301 pixel names bracket where a long name makes the box taller: both give width 316,
// but only 301 raises the height from 60 to 100. The 20-pin case gives width 420, more than a
// 250-pixel name needs.
const BoxSizeCase boxSizeCases[] = {
    {"StereoWithAShortName", 2, 2, 80, 100, 60}, {"EightInputsAndMidi", 9, 2, 183, 200, 60},
    {"NameOf301Pixels", 2, 2, 301, 316, 100},    {"NameOf300Pixels", 2, 2, 300, 316, 60},
    {"NameOf400Pixels", 2, 2, 400, 316, 100},    {"ManyPinsWinOverTheName", 20, 3, 250, 420, 60},
};

class BoxSizeTest : public ::testing::TestWithParam<BoxSizeCase>
{
};

TEST_P(BoxSizeTest, FollowsPinsAndName)
{
    const auto& c = GetParam();
    EXPECT_EQ(Box::getBoxSize(c.inputPins, c.outputPins, c.nameWidth), juce::Point<int>(c.width, c.height));
}

// The lambda names each instance after its case, so a failure reports the case name rather than an
// index.
INSTANTIATE_TEST_SUITE_P(Boxes, BoxSizeTest, ::testing::ValuesIn(boxSizeCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

struct PinCase
{
    std::string name;
    // slot is the pin's index across all buses of that side; pinCount and busCount cover the whole
    // side, and boxWidth is the width the pins are spread over.
    int busIndex, slot, pinCount, busCount, boxWidth;
    int x;
};

// With eight inputs on a 200-pixel box, pins step 20 pixels (12, 32, ... 152). The MIDI pin on the
// second bus lands at 182, 30 past the last audio pin: one slot plus half a slot for the new bus.
// Stereo on a 100-pixel box gives 25 and 59.
const PinCase pinCases[] = {
    {"StereoFirst", 0, 0, 2, 1, 100, 25},   {"StereoSecond", 0, 1, 2, 1, 100, 59},
    {"EightInFirst", 0, 0, 9, 1, 200, 12},  {"EightInSecond", 0, 1, 9, 1, 200, 32},
    {"EightInLast", 0, 7, 9, 1, 200, 152},  {"EightInMidi", 1, 8, 9, 1, 200, 182},
    {"TwoBusesFirst", 0, 0, 4, 2, 100, 10}, {"TwoBusesSecond", 0, 1, 4, 2, 100, 28},
    {"TwoBusesThird", 1, 2, 4, 2, 100, 56}, {"TwoBusesFourth", 1, 3, 4, 2, 100, 74},
};

class PinPlacementTest : public ::testing::TestWithParam<PinCase>
{
};

TEST_P(PinPlacementTest, SpreadsPinsWithHalfASlotPerBus)
{
    const auto& c = GetParam();
    EXPECT_EQ(Box::getPinX(c.busIndex, c.slot, c.pinCount, c.busCount, c.boxWidth), c.x);
}

INSTANTIATE_TEST_SUITE_P(Pins, PinPlacementTest, ::testing::ValuesIn(pinCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

//==============================================================================
class GraphEditorPanelTest : public GraphDocumentTest
{
protected:
    // Every node position in these tests is scaled against this 600 by 400 size unless a test
    // resizes the panel.
    GraphEditorPanelTest() { panel.setSize(600, 400); }

    // A pin's channel, side and top-left position within its box, compared as a whole so that one
    // vector equality checks every pin.
    struct PinPlace
    {
        int channel;
        bool isInput;
        int x, y;
        bool operator==(const PinPlace& other) const
        {
            return channel == other.channel && isInput == other.isInput && x == other.x && y == other.y;
        }
    };

    // Keeps the order getPins returns, so expected vectors must follow it; the expectations below
    // list inputs first, then outputs.
    static std::vector<PinPlace> placesOf(const Box& box)
    {
        std::vector<PinPlace> places;
        for (auto* pin : box.getPins())
            places.push_back({pin->getPinAddress().channelIndex, pin->isInput(), pin->getX(), pin->getY()});
        return places;
    }

    // Built after the fixture base, whose constructor has already created the graph this panel
    // shows.
    GraphEditorPanel panel{*graph};
};

TEST_F(GraphEditorPanelTest, BoxesOfTheWorkedExamplesHaveTheirSizesAndPins)
{
    const auto sideChain = addNode("Side Chain");
    const auto eightIn = addNode("Eight In");
    panel.updateComponents();

    const auto* sideChainBox = panel.getComponentForNode(sideChain->nodeID);
    ASSERT_NE(sideChainBox, nullptr);
    EXPECT_EQ(sideChainBox->getWidth(), 100);
    EXPECT_EQ(sideChainBox->getHeight(), 60);
    // The four inputs use the two-bus spacing of the pin cases (10, 28, 56, 74) and the outputs
    // the stereo spacing (25, 59); inputs sit at y 0 and outputs at y 44 in a box 60 high.
    const std::vector<PinPlace> sideChainPins{{0, true, 10, 0}, {1, true, 28, 0},   {2, true, 56, 0},
                                              {3, true, 74, 0}, {0, false, 25, 44}, {1, false, 59, 44}};
    EXPECT_TRUE(placesOf(*sideChainBox) == sideChainPins);

    const auto* eightInBox = panel.getComponentForNode(eightIn->nodeID);
    ASSERT_NE(eightInBox, nullptr);
    EXPECT_EQ(eightInBox->getWidth(), 200);
    std::vector<PinPlace> eightInPins;
    for (int channel = 0; channel < 8; ++channel)
        eightInPins.push_back({channel, true, 12 + 20 * channel, 0});
    eightInPins.push_back({midi, true, 182, 0});
    eightInPins.push_back({0, false, 59, 44});
    // On this 200-pixel box the stereo outputs sit at 59 and 125, not at the 100-pixel box's 25
    // and 59.
    eightInPins.push_back({1, false, 125, 44});
    EXPECT_TRUE(placesOf(*eightInBox) == eightInPins);

    // Pins of the second bus are turned a fifth round the hue circle.
    EXPECT_EQ(sideChainBox->getPins()[0]->getColour(), juce::Colour(0xff88c2f9));
    EXPECT_EQ(sideChainBox->getPins()[2]->getColour(), juce::Colour(0xff88c2f9).withRotatedHue(0.2f));
    // The tooltip names the second bus and its channel; the MIDI pin gets its own label and red
    // colour.
    EXPECT_EQ(sideChainBox->getPins()[2]->getTooltip(), "Side Input 1: L");
    EXPECT_EQ(eightInBox->getPins()[8]->getTooltip(), "MIDI Input");
    EXPECT_EQ(eightInBox->getPins()[8]->getColour(), juce::Colour(0xffff0000));
}

TEST_F(GraphEditorPanelTest, TheAudioInputBoxIsNamedWithItsFormatAndHasOnlyOutputs)
{
    // The input node has output pins only, two of them, matching the two channels the fixture sets
    // with setPlayConfigDetails.
    panel.updateComponents();
    const auto* box = panel.getComponentForNode(audioInput()->nodeID);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getName(), "Audio Input (Internal)");
    ASSERT_EQ(box->getPins().size(), 2);
    for (auto* pin : box->getPins())
        EXPECT_FALSE(pin->isInput());
}

TEST_F(GraphEditorPanelTest, ABoxIsCentredOnItsNodesPositionRelativeToThePanel)
{
    // Position {0.25, 0.75} on a 600 by 400 panel puts the centre at (150, 300).
    const auto node = addNode("Stereo Effect", {0.25, 0.75});
    panel.updateComponents();
    EXPECT_EQ(panel.getComponentForNode(node->nodeID)->getBounds().getCentre(), juce::Point<int>(150, 300));

    // Resizing alone moves the box, with no further update: 0.25 × 800 = 200 and 0.75 × 200 = 150.
    panel.setSize(800, 200);
    EXPECT_EQ(panel.getComponentForNode(node->nodeID)->getBounds().getCentre(), juce::Point<int>(200, 150));
}

TEST_F(GraphEditorPanelTest, UpdatingTwiceChangesNothingAndRemovalsTakeOnlyTheirOwnParts)
{
    const auto effect = addNode("Stereo Effect");
    const auto filter = addNode("MIDI Filter");
    const auto synth = addNode("Synth");
    auto& processorGraph = graph->processorGraph;
    ASSERT_TRUE(processorGraph.addConnection({{audioInput()->nodeID, 0}, {effect->nodeID, 0}}));
    ASSERT_TRUE(processorGraph.addConnection({{effect->nodeID, 0}, {audioOutput()->nodeID, 0}}));
    ASSERT_TRUE(processorGraph.addConnection({{filter->nodeID, midi}, {synth->nodeID, midi}}));
    ASSERT_TRUE(processorGraph.addConnection({{synth->nodeID, 1}, {audioOutput()->nodeID, 1}}));

    panel.updateComponents();
    ASSERT_EQ(panel.getNodeBoxes().size(), 5);
    ASSERT_EQ(panel.getCables().size(), 4);
    // Raw pointers and bounds are kept so the second update can be checked to reuse the same
    // component objects rather than rebuild them.
    const std::vector<Box*> boxes(panel.getNodeBoxes().begin(), panel.getNodeBoxes().end());
    const std::vector<GraphEditorPanel::ConnectorComponent*> cables(panel.getCables().begin(),
                                                                    panel.getCables().end());
    std::vector<juce::Rectangle<int>> bounds;
    for (auto* cable : cables)
        bounds.push_back(cable->getBounds());

    panel.updateComponents();
    ASSERT_EQ(panel.getNodeBoxes().size(), 5);
    ASSERT_EQ(panel.getCables().size(), 4);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(panel.getNodeBoxes()[i], boxes[static_cast<size_t>(i)]);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(panel.getCables()[i], cables[static_cast<size_t>(i)]);
        EXPECT_EQ(panel.getCables()[i]->getBounds(), bounds[static_cast<size_t>(i)]);
    }

    // Every cable ends on its pins; MIDI cables are red, audio cables light blue.
    for (auto* cable : panel.getCables())
    {
        juce::Point<float> source, destination;
        cable->getPoints(source, destination);
        const auto& connection = cable->getConnection();
        EXPECT_EQ(source, panel.getComponentForNode(connection.source.nodeID)
                              ->getPinPos(connection.source.channelIndex, false));
        EXPECT_EQ(destination, panel.getComponentForNode(connection.destination.nodeID)
                                   ->getPinPos(connection.destination.channelIndex, true));
        EXPECT_EQ(cable->getBounds(),
                  juce::Rectangle<float>(source, destination).expanded(4.0f).getSmallestIntegerContainer());
        EXPECT_EQ(cable->getColour(),
                  connection.source.isMIDI() ? juce::Colour(0xffff0000) : juce::Colour(0xff88c2f9));
    }

    // Removing the effect drops its two cables. The MIDI cable and the synth cable remain as the
    // very same objects, now at indices 0 and 1.
    processorGraph.removeNode(effect->nodeID);
    panel.updateComponents();
    EXPECT_EQ(panel.getComponentForNode(effect->nodeID), nullptr);
    ASSERT_EQ(panel.getCables().size(), 2);
    EXPECT_EQ(panel.getCables()[0], cables[2]);
    EXPECT_EQ(panel.getCables()[1], cables[3]);
    EXPECT_EQ(panel.getNodeBoxes().size(), 4);
}

TEST_F(GraphEditorPanelTest, ACableIsNotHitRightNextToItsEnds)
{
    const auto effect = addNode("Stereo Effect", {0.5, 0.8});
    ASSERT_TRUE(graph->processorGraph.addConnection({{audioInput()->nodeID, 0}, {effect->nodeID, 0}}));
    panel.updateComponents();
    auto* cable = panel.getCables()[0];

    juce::Point<float> source, destination;
    cable->getPoints(source, destination);
    // Converts a panel point into the cable's own coordinates, which hitTest takes.
    const auto local = [cable](juce::Point<float> p) { return (p - cable->getPosition().toFloat()).toInt(); };
    const auto middle = local((source + destination) * 0.5f);
    EXPECT_TRUE(cable->hitTest(middle.x, middle.y));
    // A point 5 pixels from the source, along the straight line between the ends, lies near the
    // cable's end; the test expects it not to count as a hit, unlike the midpoint.
    const auto nearSource =
        local(source + (destination - source) * (5.0f / source.getDistanceFrom(destination)));
    EXPECT_FALSE(cable->hitTest(nearSource.x, nearSource.y));
}

//==============================================================================
// The node menu.

std::vector<std::string> itemTexts(const juce::PopupMenu& menu)
{
    std::vector<std::string> texts;
    // Separators become "-" so the expected lists can show where the menu is split.
    for (juce::PopupMenu::MenuItemIterator items(menu); items.next();)
        texts.push_back(items.getItem().isSeparator ? "-" : items.getItem().text.toStdString());
    return texts;
}

void choose(const juce::PopupMenu& menu, const juce::String& text)
{
    // Runs only the first item whose text matches and that has an action; a missing item records a
    // test failure and the test goes on.
    for (juce::PopupMenu::MenuItemIterator items(menu); items.next();)
        if (items.getItem().text == text && items.getItem().action)
            return items.getItem().action();
    ADD_FAILURE() << "no item " << text;
}

TEST_F(GraphEditorPanelTest, TheNodeMenuListsItsItemsAndActsOnTheNode)
{
    const auto effect = addNode("Stereo Effect");
    ASSERT_TRUE(graph->processorGraph.addConnection({{audioInput()->nodeID, 0}, {effect->nodeID, 0}}));
    panel.updateComponents();
    auto* box = panel.getComponentForNode(effect->nodeID);
    const auto menu = box->createNodeMenu();

    const std::vector<std::string> expected{"Delete this filter",
                                            "Disconnect all pins",
                                            "Toggle Bypass",
                                            "-",
                                            "Show all programs",
                                            "Show all parameters",
                                            "Show debug log",
                                            "-",
                                            "Configure Audio I/O",
                                            "Test state save/load",
                                            "-",
                                            "Save plugin state",
                                            "Load plugin state"};
    EXPECT_EQ(itemTexts(menu), expected);

    // With a bypass parameter: the parameter and the node's flag go together, and the box shows it.
    auto& plugin = dynamic_cast<LayoutTestPlugin&>(*effect->getProcessor());
    choose(menu, "Toggle Bypass");
    EXPECT_TRUE(plugin.bypass->get());
    EXPECT_TRUE(effect->isBypassed());
    EXPECT_TRUE(box->isNodeBypassed());
    choose(menu, "Toggle Bypass");
    EXPECT_FALSE(plugin.bypass->get());
    EXPECT_FALSE(effect->isBypassed());

    // Without one: the node's own flag.
    const auto inputMenu = panel.getComponentForNode(audioInput()->nodeID)->createNodeMenu();
    choose(inputMenu, "Toggle Bypass");
    EXPECT_TRUE(audioInput()->isBypassed());
    EXPECT_TRUE(panel.getComponentForNode(audioInput()->nodeID)->isNodeBypassed());

    // The level value appears in the restored state string, so the save/load round trip is shown
    // to carry it.
    plugin.level->operator=(0.5f);
    choose(menu, "Test state save/load");
    EXPECT_EQ(plugin.restoredState.toString(), "layout-test-state:0.500000");

    // Disconnect runs before delete so each action's effect on the graph is checked on its own.
    choose(menu, "Disconnect all pins");
    EXPECT_TRUE(graph->processorGraph.getConnections().empty());
    choose(menu, "Delete this filter");
    EXPECT_EQ(graph->processorGraph.getNodeForId(effect->nodeID), nullptr);
}

TEST_F(GraphEditorPanelTest, NodeMenuItemsDoNothingOnceTheNodeOrTheBoxIsGone)
{
    const auto effect = addNode("Stereo Effect");
    const auto other = addNode("Mono Effect");
    ASSERT_TRUE(graph->processorGraph.addConnection({{audioInput()->nodeID, 0}, {other->nodeID, 0}}));
    panel.updateComponents();
    const auto menu = panel.getComponentForNode(effect->nodeID)->createNodeMenu();

    // The node leaves the graph.
    graph->processorGraph.removeNode(effect->nodeID);
    // Every action here acts on a node the graph no longer has; the counts after the loop show
    // that none of them touched the remaining node or its connection.
    for (const auto* text :
         {"Delete this filter", "Disconnect all pins", "Toggle Bypass", "Test state save/load"})
        choose(menu, text);
    // The audio input, the audio output and the mono effect remain.
    EXPECT_EQ(graph->processorGraph.getNumNodes(), 3);
    EXPECT_EQ(graph->processorGraph.getConnections().size(), 1u);
    EXPECT_FALSE(effect->isBypassed());

    // The box goes too.
    panel.updateComponents();
    // After this update the box is gone, but the menu and its actions are still held by the test.
    for (const auto* text :
         {"Delete this filter", "Disconnect all pins", "Toggle Bypass", "Show all parameters"})
        choose(menu, text);
    EXPECT_EQ(graph->processorGraph.getNumNodes(), 3);
    // Show all parameters opens no window once its box is gone.
    EXPECT_TRUE(graph->getOpenWindows().isEmpty());
}

TEST_F(GraphEditorPanelTest, ABoxLetsGoOfTheBypassParameterOfAProcessorThatOutlivesIt)
{
    const auto effect = addNode("Stereo Effect");
    panel.updateComponents();
    auto& plugin = dynamic_cast<LayoutTestPlugin&>(*effect->getProcessor());

    // Like a plug-in window, the test's reference keeps the processor alive after its node left.
    graph->processorGraph.removeNode(effect->nodeID);
    panel.updateComponents();
    ASSERT_EQ(panel.getComponentForNode(effect->nodeID), nullptr);

    // The parameter is set after the box is gone, then the queued work is run, so any listener the
    // box left behind would be reached; the value still changes.
    plugin.bypass->setValueNotifyingHost(1.0f);
    runQueuedWork();
    EXPECT_TRUE(plugin.bypass->get());
}

//==============================================================================
// Dragging with the mouse, in a window on the private display.

class GraphEditorWindowTest : public GraphDocumentTest
{
protected:
    // Window tests are skipped where no private display is available.
    void SetUp() override { ZAVO_SKIP_WITHOUT_DISPLAY(); }
};

TEST_F(GraphEditorWindowTest, CableDragsAddOnlyLegalNewConnections)
{
    const auto effect = addNode("Stereo Effect", {0.3, 0.5});
    const auto filter = addNode("MIDI Filter", {0.7, 0.3});
    const auto synth = addNode("Synth", {0.7, 0.6});
    PanelWindow view(*graph, 600, 400);
    // Resolves a pin to its centre in panel coordinates. A missing pin fails the test, and the
    // lambda returns the origin.
    const auto pin = [&view](const juce::AudioProcessorGraph::Node::Ptr& node, int channel, bool isInput)
    {
        auto* found = view.findPin(node->nodeID, channel, isInput);
        EXPECT_NE(found, nullptr);
        return found != nullptr ? view.centreOf(*found) : juce::Point<int>();
    };
    const auto connections = [this] { return graph->processorGraph.getConnections(); };

    // From an output pin to an input pin, and the other way round.
    view.drag(pin(audioInput(), 0, false), pin(effect, 0, true));
    // A drag from an input pin to an output pin also connects, and the connection is stored with
    // the output as its source.
    view.drag(pin(audioOutput(), 1, true), pin(effect, 1, false));
    const std::vector<Connection> two{{{audioInput()->nodeID, 0}, {effect->nodeID, 0}},
                                      {{effect->nodeID, 1}, {audioOutput()->nodeID, 1}}};
    EXPECT_EQ(connections(), two);
    EXPECT_EQ(view.panel.getCables().size(), 2);
    EXPECT_EQ(view.panel.getCableBeingDragged(), nullptr);

    // The same connection again, two outputs, two inputs, MIDI to audio, empty space: nothing.
    view.drag(pin(audioInput(), 0, false), pin(effect, 0, true));
    view.drag(pin(audioInput(), 1, false), pin(effect, 0, false));
    view.drag(pin(effect, 1, true), pin(synth, midi, true));
    view.drag(pin(filter, midi, false), pin(audioOutput(), 0, true));
    // The point 590, 390 lies near the corner of the 600 by 400 panel, where none of these nodes
    // has a pin, so the release lands on no pin.
    view.drag(pin(audioInput(), 1, false), {590, 390});
    EXPECT_EQ(connections(), two);

    // MIDI to MIDI.
    view.drag(pin(filter, midi, false), pin(synth, midi, true));
    EXPECT_EQ(connections().size(), 3u);

    // A cable dragged by a point near its source frees the source; released over nothing, the
    // connection stays removed.
    auto* cable = view.panel.getComponentForConnection(two[0]);
    ASSERT_NE(cable, nullptr);
    juce::Point<float> source, destination;
    cable->getPoints(source, destination);
    // A quarter along the curve, which leaves the source straight down and enters the destination
    // straight down.
    const auto dy = destination.y - source.y;
    // The x factor is t²(3 − 2t) at t = 0.25: 0.0625 × 2.5 = 0.15625. The y coordinate moves
    // linearly by a quarter of dy.
    const auto nearSource =
        juce::Point<float>(source.x + (destination.x - source.x) * (0.25f * 0.25f * (3.0f - 0.5f)),
                           source.y + dy * 0.25f)
            .toInt();
    ASSERT_TRUE(cable->hitTest(nearSource.x - cable->getX(), nearSource.y - cable->getY()));
    // Grabbing near the source frees that end; dropping it on empty space leaves the connection
    // removed, taking the count from 3 to 2.
    view.drag(nearSource, {590, 390});
    EXPECT_FALSE(graph->processorGraph.isConnected(two[0]));
    EXPECT_EQ(connections().size(), 2u);
}

TEST_F(GraphEditorWindowTest, DraggingABoxStoresItsClampedCentreAndMarksTheDocumentOnRelease)
{
    const auto effect = addNode("Stereo Effect", {0.5, 0.5});
    PanelWindow view(*graph, 600, 400);
    // The flag is cleared after the window opens, so a set flag afterwards can only come from the
    // drag.
    graph->setChangedFlag(false);
    auto* box = view.panel.getComponentForNode(effect->nodeID);
    const auto body = box->getBounds().getCentre();

    // The drag ends at x 900, past the 600-pixel width. The stored x is clamped to 1.0 and the
    // centre sits on the right edge at (600, 200), while y stays 0.5.
    view.drag(body, {900, 200});
    EXPECT_DOUBLE_EQ(static_cast<double>(effect->properties["x"]), 1.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(effect->properties["y"]), 0.5);
    EXPECT_EQ(box->getBounds().getCentre(), juce::Point<int>(600, 200));
    EXPECT_TRUE(graph->hasChangedSinceSaved());
}

} // namespace
} // namespace zavo::test
