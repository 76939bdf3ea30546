/*
 * Checks the windows a graph opens for its nodes and the alert shown when a plug-in cannot be
 * created. Windows come from getOrCreateWindowFor by node and type. The graph lists them in
 * opening order, reuses one per node and type, and records in node properties named after the type
 * whether each is open and where it last stood. The audio input and output get no window but a
 * request for audio settings instead. Further tests cover placement inside the screen's work area,
 * close button versus closing all, windows dropped with their node, and the size each content
 * gives itself.
 */
#include "GraphTestSupport.h"

#include "IOConfigurationWindow.h"
#include "PluginDebugWindow.h"
#include "VirtualDisplay.h"

using namespace zavo::test;

namespace
{
using Type = PluginWindow::Type;
using Node = juce::AudioProcessorGraph::Node;

// Every window type, in enum order.
const Type allTypes[] = {Type::Normal, Type::Generic, Type::Programs, Type::IO, Type::Debug, Type::ARAHost};

// Counts visible alert windows among the desktop's top-level components, so a stacked alert would
// show as a count above one.
int alertWindowsOnScreen()
{
    int count = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i));
            alert != nullptr && alert->isVisible())
            ++count;
    return count;
}

int propertyOf(const Node& node, const juce::String& name)
{
    // Reads a numeric node property such as uiLastX_Generic as an int.
    return static_cast<int>(node.properties[juce::Identifier(name)]);
}
} // namespace

TEST(PluginWindowNames, EachTypeHasItsPersistedName)
{
    const std::pair<Type, const char*> rows[] = {{Type::Normal, "Normal"},     {Type::Generic, "Generic"},
                                                 {Type::Programs, "Programs"}, {Type::IO, "IO"},
                                                 {Type::Debug, "Debug"},       {Type::ARAHost, "ARAHost"}};
    for (const auto& [type, name] : rows)
    {
        EXPECT_EQ(PluginWindow::getTypeName(type), name);
        // Each property name is a fixed prefix plus the type name, e.g. Type::IO gives uiopen_IO,
        // uiLastX_IO and uiLastY_IO.
        EXPECT_EQ(PluginWindow::getOpenProp(type), juce::String("uiopen_") + name);
        EXPECT_EQ(PluginWindow::getLastXProp(type), juce::String("uiLastX_") + name);
        EXPECT_EQ(PluginWindow::getLastYProp(type), juce::String("uiLastY_") + name);
    }
    // Values outside the enum, here 6 and -1, give an empty name.
    EXPECT_EQ(PluginWindow::getTypeName(static_cast<Type>(6)), "");
    EXPECT_EQ(PluginWindow::getTypeName(static_cast<Type>(-1)), "");
}

TEST_F(GraphWindowTest, AFailedCreationIsShownAndANewerWarningReplacesTheOlder)
{
    makeGraph();
    struct Row
    {
        juce::PluginDescription type;
        const char* message;
    };
    auto noFormat = TestPluginFormat::describe("Effect");
    noFormat.pluginFormatName = "Nowhere";
    // A scanned plug-in whose file was removed since: no format takes a file that is not there.
    formats.addFormat(new juce::VST3PluginFormat());
    auto removed = TestPluginFormat::describe("Removed");
    removed.pluginFormatName = "VST3";
    // The path lies in a fresh temporary folder where no file is created.
    removed.fileOrIdentifier = makeTempFolder("removed").getChildFile("Removed.vst3").getFullPathName();
    const auto removedMessage = "The plug-in file " + removed.fileOrIdentifier +
                                " was not found: it was moved or deleted. Scan for plug-ins again (Options > "
                                "\"Edit the List of Available Plug-ins...\") to bring the list up to date.";
    // Three failures in turn: a name the test format does not know, a format name nothing is
    // registered under, and a VST3 path with no file behind it.
    const Row rows[] = {{TestPluginFormat::describe("Missing"), "There is no test plug-in named Missing"},
                        {noFormat, "No compatible plug-in format exists for this plug-in"},
                        {removed, removedMessage.toRawUTF8()}};

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.message);
        graph->setChangedFlag(false);
        graph->addPlugin(PluginDescriptionAndPreference(row.type), {0.5, 0.5});
        runQueuedWork();

        auto* alert = topAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->getName(), "Couldn't create plugin");
        // What a screen reader reads out: the title, then the message.
        EXPECT_EQ(alert->getDescription(), juce::String("Couldn't create plugin. ") + row.message);
        // One alert after every row, so the newer warning replaced the older instead of stacking.
        EXPECT_EQ(alertWindowsOnScreen(), 1);
        // A failed creation adds no node and does not mark the document changed.
        EXPECT_EQ(graph->processorGraph.getNumNodes(), 2);
        EXPECT_FALSE(graph->hasChangedSinceSaved());
    }

    // Its OK button takes it away.
    topAlert()->exitModalState(1);
    // Dismissal completes in queued work, after which no alert is visible.
    runQueuedWork();
    EXPECT_EQ(alertWindowsOnScreen(), 0);
}

TEST_F(GraphWindowTest, AWindowIsReusedPerNodeAndType)
{
    makeGraph();
    auto* first = addTestPlugin("Effect");
    auto* second = addTestPlugin("Effect");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    auto* generic = graph->getOrCreateWindowFor(first, Type::Generic);
    ASSERT_NE(generic, nullptr);
    // Asking again for the same node and type returns the same window and adds nothing to the
    // list.
    EXPECT_EQ(graph->getOrCreateWindowFor(first, Type::Generic), generic);
    EXPECT_EQ(graph->getOpenWindows().size(), 1);

    auto* debug = graph->getOrCreateWindowFor(first, Type::Debug);
    auto* otherGeneric = graph->getOrCreateWindowFor(second, Type::Generic);
    EXPECT_NE(debug, generic);
    EXPECT_NE(otherGeneric, generic);
    EXPECT_EQ(graph->getOpenWindows().size(), 3);
    EXPECT_EQ(graph->getOpenWindows()[0], generic) << "in the order they were opened";
    EXPECT_EQ(graph->getOpenWindows()[2], otherGeneric);
    EXPECT_EQ(generic->getName(), "Effect (Test)");
    EXPECT_TRUE(generic->isVisible());
}

TEST_F(GraphWindowTest, EachTypeShowsItsContent)
{
    makeGraph();
    auto* effect = addTestPlugin("Effect");
    auto* withEditor = addTestPlugin("With Editor");
    ASSERT_NE(effect, nullptr);
    ASSERT_NE(withEditor, nullptr);

    struct Row
    {
        Node* node;
        Type type;
        std::function<bool(juce::Component*)> isExpected;
        bool resizable;
    };
    // Expected content per row. Normal shows the generic editor for Effect but the plug-in's own
    // active editor, 320 wide and not resizable, for With Editor. Programs has a ListBox as its
    // first child, and ARAHost has no content component.
    const Row rows[] = {
        {effect, Type::Normal,
         [](auto* c) { return dynamic_cast<juce::GenericAudioProcessorEditor*>(c) != nullptr; }, true},
        {withEditor, Type::Normal,
         [&](auto* c) { return c == withEditor->getProcessor()->getActiveEditor() && c->getWidth() == 320; },
         false},
        {withEditor, Type::Generic,
         [](auto* c) { return dynamic_cast<juce::GenericAudioProcessorEditor*>(c) != nullptr; }, true},
        {effect, Type::Programs,
         [](auto* c)
         { return c != nullptr && dynamic_cast<juce::ListBox*>(c->getChildComponent(0)) != nullptr; },
         false},
        {effect, Type::Debug, [](auto* c) { return dynamic_cast<PluginDebugWindow*>(c) != nullptr; }, false},
        {effect, Type::ARAHost, [](auto* c) { return c == nullptr; }, false},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(PluginWindow::getTypeName(row.type) + " of " + row.node->getProcessor()->getName());
        auto* window = graph->getOrCreateWindowFor(row.node, row.type);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(row.isExpected(window->getContentComponent()));
        EXPECT_EQ(window->isResizable(), row.resizable);
        // Opening a window sets its node's uiopen_ property for that type.
        EXPECT_TRUE(
            static_cast<bool>(row.node->properties[juce::Identifier(PluginWindow::getOpenProp(row.type))]));
        EXPECT_EQ(window->getDesktopScaleFactor(), 1.0f);
    }

    // The ARA host window was opened last; it has no content yet is 400 by 300.
    const auto* araWindow = graph->getOpenWindows().getLast();
    EXPECT_EQ(araWindow->getWidth(), 400);
    EXPECT_EQ(araWindow->getHeight(), 300);
}

TEST_F(GraphWindowTest, TheGenericEditorKeepsItsSizeLimitsInsideTheWindow)
{
    makeGraph();
    auto* effect = addTestPlugin("Effect");
    auto* window = graph->getOrCreateWindowFor(effect, Type::Generic);
    ASSERT_NE(window, nullptr);
    auto* content = window->getContentComponent();

    // As the window's resizing frame asks for new bounds.
    window->setBoundsConstrained(window->getBounds().withSize(5000, 20));
    EXPECT_EQ(content->getWidth(), 1000);
    EXPECT_EQ(content->getHeight(), 300);
    window->setBoundsConstrained(window->getBounds().withSize(50, 20000));
    EXPECT_EQ(content->getWidth(), 200);
    EXPECT_EQ(content->getHeight(), 10000);
}

TEST_F(GraphWindowTest, TheAudioInputAndOutputOpenTheAudioSettingsInstead)
{
    makeGraph();
    int expectedRequests = 0;
    // Twelve requests, every type for both nodes. Each gives no window and raises the audio
    // settings request count by one.
    for (const auto* name : {"Audio Input", "Audio Output"})
        for (const auto type : allTypes)
        {
            SCOPED_TRACE(juce::String(name) + " " + PluginWindow::getTypeName(type));
            EXPECT_EQ(graph->getOrCreateWindowFor(findNode(name), type), nullptr);
            EXPECT_EQ(services->audioSettingsRequests, ++expectedRequests);
        }
    EXPECT_TRUE(graph->getOpenWindows().isEmpty());
}

TEST_F(GraphWindowTest, TheBusLayoutWindowShowsTheBusLayoutEditor)
{
    makeGraph();
    auto* effect = addTestPlugin("Effect");
    auto* window = graph->getOrCreateWindowFor(effect, Type::IO);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(graph->getOpenWindows().size(), 1);
    EXPECT_TRUE(static_cast<bool>(effect->properties[juce::Identifier(PluginWindow::getOpenProp(Type::IO))]));

    auto* editor = dynamic_cast<IOConfigurationWindow*>(window->getContentComponent());
    ASSERT_NE(editor, nullptr);
    // The bus layout editor refers to the node's own processor, and its content is 400 by 360.
    EXPECT_EQ(&editor->processor, effect->getProcessor());
    EXPECT_EQ(window->getContentComponent()->getBounds().getWidth(), 400);
    EXPECT_EQ(window->getContentComponent()->getBounds().getHeight(), 360);
}

TEST_F(GraphWindowTest, AWindowOpensAtItsNodesLastPlaceOrSomewhereNearTheTopLeft)
{
    makeGraph();
    auto* effect = addTestPlugin("Effect");

    auto* window = graph->getOrCreateWindowFor(effect, Type::Generic);
    ASSERT_NE(window, nullptr);
    // With no stored place the window opens within 500 pixels of the top left, and that place is
    // written back to the node.
    EXPECT_GE(window->getX(), 0);
    EXPECT_LT(window->getX(), 500);
    EXPECT_GE(window->getY(), 0);
    EXPECT_LT(window->getY(), 500);
    EXPECT_EQ(propertyOf(*effect, "uiLastX_Generic"), window->getX());
    EXPECT_EQ(propertyOf(*effect, "uiLastY_Generic"), window->getY());

    // Moving the window updates the stored place at once.
    window->setTopLeftPosition(321, 123);
    EXPECT_EQ(propertyOf(*effect, "uiLastX_Generic"), 321);
    EXPECT_EQ(propertyOf(*effect, "uiLastY_Generic"), 123);

    // The close button removes the window from the list and clears uiopen_Generic, but the stored
    // place remains for the next opening.
    window->closeButtonPressed();
    EXPECT_TRUE(graph->getOpenWindows().isEmpty());
    EXPECT_FALSE(static_cast<bool>(effect->properties["uiopen_Generic"]));

    window = graph->getOrCreateWindowFor(effect, Type::Generic);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getPosition(), juce::Point<int>(321, 123));
    EXPECT_TRUE(static_cast<bool>(effect->properties["uiopen_Generic"]));

    // Each type keeps a place of its own.
    effect->properties.set("uiLastX_Debug", 40);
    effect->properties.set("uiLastY_Debug", 60);
    // Debug reads only its own uiLast properties, and Generic's stay as they were.
    auto* debug = graph->getOrCreateWindowFor(effect, Type::Debug);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->getPosition(), juce::Point<int>(40, 60));
    EXPECT_EQ(propertyOf(*effect, "uiLastX_Generic"), 321);
}

TEST_F(GraphWindowTest, AWindowOpensInsideTheScreensWorkArea)
{
    makeGraph();
    auto* effect = addTestPlugin("Effect");
    // The primary display's user area, which every opened window must fit inside.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    const auto openAndCheck = [&](const juce::String& place)
    {
        SCOPED_TRACE(place);
        auto* window = graph->getOrCreateWindowFor(effect, Type::Generic);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(area.contains(window->getBounds()))
            << window->getBounds().toString() << " in " << area.toString();
        EXPECT_EQ(propertyOf(*effect, "uiLastX_Generic"), window->getX());
        EXPECT_EQ(propertyOf(*effect, "uiLastY_Generic"), window->getY());
        window->closeButtonPressed();
    };

    // Last places from a larger screen, or near this one's edge.
    const juce::Point<int> lastPlaces[] = {
        {area.getRight() - 40, area.getBottom() - 40}, {5000, 3000}, {-400, -300}, {area.getX() + 10, 700}};
    // A stored place that would put the window outside the area is moved inside, and the adjusted
    // place is what gets stored back.
    for (const auto place : lastPlaces)
    {
        effect->properties.set("uiLastX_Generic", place.x);
        effect->properties.set("uiLastY_Generic", place.y);
        openAndCheck(place.toString());
    }

    // Random spots, up to 499 pixels from the top left corner.
    for (int i = 0; i < 20; ++i)
    {
        // With no stored place, each opening picks a fresh spot.
        effect->properties.remove("uiLastX_Generic");
        effect->properties.remove("uiLastY_Generic");
        openAndCheck("random " + juce::String(i));
    }
}

TEST_F(GraphWindowTest, OnlyTheCloseButtonRecordsAWindowAsClosed)
{
    makeGraph();
    auto* effect = addTestPlugin("Effect");
    ASSERT_NE(graph->getOrCreateWindowFor(effect, Type::Generic), nullptr);
    ASSERT_NE(graph->getOrCreateWindowFor(effect, Type::Debug), nullptr);

    // Returns true when it closed windows and false when none remain. Unlike the close button, it
    // leaves the uiopen_ properties set.
    EXPECT_TRUE(graph->closeAllPluginWindows());
    EXPECT_TRUE(graph->getOpenWindows().isEmpty());
    EXPECT_FALSE(graph->closeAllPluginWindows());
    EXPECT_TRUE(static_cast<bool>(effect->properties["uiopen_Generic"]));
    EXPECT_TRUE(static_cast<bool>(effect->properties["uiopen_Debug"]));
}

TEST_F(GraphWindowTest, AWindowGoesWithItsNodeOnceTheGraphReportsTheRemoval)
{
    makeGraph();
    auto* leaving = addTestPlugin("Effect");
    auto* staying = addTestPlugin("With Editor");
    ASSERT_NE(graph->getOrCreateWindowFor(leaving, Type::Generic), nullptr);
    ASSERT_NE(graph->getOrCreateWindowFor(leaving, Type::Programs), nullptr);
    auto* kept = graph->getOrCreateWindowFor(staying, Type::Normal);
    ASSERT_NE(kept, nullptr);

    const auto leavingId = leaving->nodeID;
    // The node is removed directly on the processor graph, and its windows close only after the
    // queued removal notice runs.
    ASSERT_NE(graph->processorGraph.removeNode(leavingId), nullptr);
    runQueuedWork();

    // Only the other node's window remains.
    ASSERT_EQ(graph->getOpenWindows().size(), 1);
    EXPECT_EQ(graph->getOpenWindows()[0], kept);
    // A deleted window lets go of its node a moment later, in a later round of the loop.
    EXPECT_TRUE(pumpMessagesUntil([] { return TestPlugin::liveInstances.load() == 1; }))
        << "the windows let go of the removed node";
}

TEST_F(GraphWindowTest, ClearAndNewDocumentCloseEveryWindowAtOnce)
{
    for (const auto* step : {"clear", "new document"})
    {
        SCOPED_TRACE(step);
        makeGraph();
        auto* effect = addTestPlugin("Effect");
        ASSERT_NE(graph->getOrCreateWindowFor(effect, Type::Generic), nullptr);
        ASSERT_NE(graph->getOrCreateWindowFor(effect, Type::Debug), nullptr);

        // Both clear and newDocument empty the window list at once, before any queued work runs.
        if (juce::String(step) == "clear")
            graph->clear();
        else
            graph->newDocument();
        EXPECT_TRUE(graph->getOpenWindows().isEmpty());
        // Lets queued work from this round run before the next round makes a new graph.
        runQueuedWork();
    }
}

TEST_F(GraphWindowTest, TheProgramListIsAsTallAsItsProgramsWithinLimits)
{
    makeGraph();
    // Expected visible rows: one when there are no programs, three for Effect, and -1 where the
    // height is capped at 400.
    const std::pair<const char*, int> rows[] = {{"No Programs", 1}, {"Effect", 3}, {"Many Programs", -1}};
    for (const auto& [name, rowsShown] : rows)
    {
        SCOPED_TRACE(name);
        auto* node = addTestPlugin(name);
        auto* window = graph->getOrCreateWindowFor(node, Type::Programs);
        ASSERT_NE(window, nullptr);
        auto* content = window->getContentComponent();
        auto* list = dynamic_cast<juce::ListBox*>(content->getChildComponent(0));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->getName(), "Programs");
        EXPECT_EQ(content->getWidth(), 400);
        // The content is 400 wide and as tall as its rows, e.g. three rows of height h give 3h,
        // capped at 400.
        EXPECT_EQ(content->getHeight(), rowsShown < 0 ? 400 : rowsShown * list->getRowHeight());
    }

    auto* effect = findNode("Effect");
    auto* list = dynamic_cast<juce::ListBox*>(
        graph->getOrCreateWindowFor(effect, Type::Programs)->getContentComponent()->getChildComponent(0));
    // Selecting a row switches the processor to that program.
    list->selectRow(2);
    EXPECT_EQ(effect->getProcessor()->getCurrentProgram(), 2);
}

TEST_F(GraphWindowTest, TheDebugLogShowsItsFirstLineAsSoonAsItOpens)
{
    makeGraph();
    auto* effect = addTestPlugin("Effect");
    auto* window = graph->getOrCreateWindowFor(effect, Type::Debug);
    ASSERT_NE(window, nullptr);
    auto* log = dynamic_cast<PluginDebugWindow*>(window->getContentComponent());
    ASSERT_NE(log, nullptr);
    // Gives the log's first queued update time to reach the list.
    pumpMessagesFor(300);

    // What the list shows, not only what the log holds.
    juce::ListBox* list = nullptr;
    for (auto* child : log->getChildren())
        if (auto* box = dynamic_cast<juce::ListBox*>(child))
            list = box;
    ASSERT_NE(list, nullptr);
    const auto rowHeight = list->getRowHeight();
    // A point at the first row's midpoint hits row 0 and a point one row lower hits none, so
    // exactly the starting line is shown.
    EXPECT_EQ(list->getRowContainingPosition(10, rowHeight / 2), 0) << "the list shows no row";
    EXPECT_EQ(list->getRowContainingPosition(10, rowHeight + rowHeight / 2), -1);

    const juce::File folder(ZAVO_SCREENSHOT_FOLDER);
    folder.createDirectory();
    const auto picture = folder.getChildFile("plugin-debug-log.png");
    // The native handle as an integer id for the virtual display to capture that window.
    const auto id = static_cast<unsigned long>(
        reinterpret_cast<juce::pointer_sized_uint>(window->getPeer()->getNativeHandle()));
    // An empty string means the screenshot was saved.
    EXPECT_EQ(VirtualDisplay::get().saveScreenshot(id, picture.getFullPathName().toStdString()), "");
}
