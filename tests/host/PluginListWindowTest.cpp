/*
 * Drives the host's plugin list window through a MainWindowFixture host. Each test opens the list
 * with the main window's show-plugin-list command, then checks the window's title, place and size,
 * the scan-mode combo box and what it stores under pluginScanMode, the crash record, file drops
 * and a scan that hangs. openList opens a main window only when none is there, so tests that need
 * the window first open it themselves. Checks on asynchronous work pump the message loop until a
 * condition holds. Pictures of the native window are judged by counting rows of bright text in
 * them.
 */
#include "PluginListWindow.h"
#include "CustomPluginListComponent.h"
#include "HostTestSupport.h"

using namespace zavo::test;

namespace
{
class PluginListWindowTest : public MainWindowFixture
{
protected:
    /** Opens the list with the window's command. */
    MainHostWindow::PluginListWindow& openList()
    {
        // Reuses the host's open window so repeated calls in one test reach the same owner of the
        // list; otherwise the fixture opens one.
        auto& window = host->window != nullptr ? *host->window : host->openWindow(true);
        // Runs the command through perform with its id, the way a menu item or key would invoke
        // it; perform reports whether it was handled.
        EXPECT_TRUE(window.perform(
            juce::ApplicationCommandTarget::InvocationInfo(MainHostWindow::cmdShowPluginList)));
        auto* list = window.getPluginListWindow();
        EXPECT_NE(list, nullptr);
        // Gives the window time to show and to handle what it posted while opening before callers
        // inspect it.
        pumpMessagesFor(100);
        return *list;
    }

    // Takes the first ComboBox among the content component's direct children as the scan-mode box.
    // When there is none it throws, so the test fails with an error instead of holding a null
    // reference.
    static juce::ComboBox& modeBox(MainHostWindow::PluginListWindow& list)
    {
        for (auto* child : list.getContentComponent()->getChildren())
            if (auto* box = dynamic_cast<juce::ComboBox*>(child))
                return *box;
        throw std::runtime_error("no scan-mode box");
    }

    // "absent" comes back when the key is unset, so a test can tell a missing value from a stored
    // "0".
    [[nodiscard]] juce::String storedMode() { return host->settings().getValue("pluginScanMode", "absent"); }
};
} // namespace

// With no stored place, the window opens at (60, 60) with a size inside the checked ranges. The
// box starts on its first item, and that item's index is then written to the settings as "0".
TEST_F(PluginListWindowTest, TheFirstOpeningShowsTheListAtItsPlaceAndStoresInProcess)
{
    auto& list = openList();
    EXPECT_EQ(list.getName(), "Available Plugins");
    EXPECT_TRUE(list.isVisible());
    EXPECT_FALSE(list.isUsingNativeTitleBar());
    EXPECT_EQ(list.getPosition(), juce::Point<int>(60, 60));
    EXPECT_GE(list.getWidth(), 300);
    EXPECT_LE(list.getWidth(), 800);
    EXPECT_GE(list.getHeight(), 400);
    EXPECT_LE(list.getHeight(), 1500);

    auto& box = modeBox(list);
    EXPECT_EQ(box.getNumItems(), 2);
    EXPECT_EQ(box.getItemText(0), "In-process");
    EXPECT_EQ(box.getItemText(1), "Out-of-process");
    EXPECT_EQ(box.getSelectedItemIndex(), 0);
    // The write happens after opening, so this waits for it; the streamed value shows what was
    // stored if "0" never arrives.
    EXPECT_TRUE(pumpMessagesUntil([this] { return storedMode() == "0"; })) << storedMode();

    // The box sits at the bottom right, as far from the right edge as the options button is
    // from the left one.
    auto& content = dynamic_cast<juce::PluginListComponent&>(*list.getContentComponent());
    // Mirror rule, for example: with the options button at x 8 in a 600-wide content, the box's
    // right edge must be at 592.
    EXPECT_EQ(box.getRight(), content.getWidth() - content.getOptionsButton().getX());

    // Every column of the table is in view, up to the description's end.
    auto& table = content.getTableListBox();
    auto& header = table.getHeader();
    // The right edge of the last of the five visible columns must not pass the visible width, so
    // no column is cut off or needs scrolling.
    EXPECT_EQ(header.getNumColumns(true), 5);
    EXPECT_LE(header.getColumnPosition(header.getNumColumns(true) - 1).getRight(),
              table.getVisibleContentWidth());
}

// Runs mode 1 and then mode 0, so each pass stores a value other than the one the previous pass
// left. A box that ignored the stored mode would therefore fail one of the passes.
TEST_F(PluginListWindowTest, TheChosenModeAndThePlaceAreKeptForTheNextOpening)
{
    for (const auto mode : {1, 0})
    {
        SCOPED_TRACE(mode);
        auto& list = openList();
        // sendNotificationSync runs the box's listener before returning, which is why the stored
        // mode is checked at once without pumping.
        modeBox(list).setSelectedItemIndex(mode, juce::sendNotificationSync);
        EXPECT_EQ(storedMode(), juce::String(mode));

        list.setBounds(150, 120, 520, 640);
        // The window manager may still move the frame; what the window ends at is kept.
        pumpMessagesFor(300);
        // Read after the pump, so the expected place is where the window settled, not the numbers
        // given to setBounds.
        const auto bounds = list.getBounds();
        // Closing through the close button must delete the list window and leave a stored place
        // behind.
        list.closeButtonPressed();
        EXPECT_EQ(host->window->getPluginListWindow(), nullptr);
        EXPECT_TRUE(host->settings().getValue("listWindowPos").isNotEmpty());

        // The reopened window must come back with the stored mode and exactly the bounds it had
        // when it closed.
        auto& again = openList();
        EXPECT_EQ(modeBox(again).getSelectedItemIndex(), mode);
        EXPECT_EQ(again.getBounds(), bounds);
        again.closeButtonPressed();
    }
}

TEST_F(PluginListWindowTest, AStoredModeThatIsNoItemLeavesTheBoxEmptyAndTheValueAsItWas)
{
    // 5 matches neither item index, so the box shows no selection (-1), and the settings must keep
    // 5 rather than have it replaced by a valid mode.
    host->settings().setValue("pluginScanMode", 5);
    auto& list = openList();
    EXPECT_EQ(modeBox(list).getSelectedItemIndex(), -1);
    // Gives any late write the same time openList gave, so an overwrite would show up.
    pumpMessagesFor(100);
    EXPECT_EQ(storedMode(), "5");
}

TEST_F(PluginListWindowTest, APluginNamedInTheCrashRecordIsBlacklistedAndTheRecordDeleted)
{
    auto& window = host->openWindow(true);
    // The record sits next to the settings file and names one path per line. Opening the list must
    // move each named path onto the blacklist and delete the record.
    const auto record = getSettingsFile().getSiblingFile("RecentlyCrashedPluginsList");
    record.getParentDirectory().createDirectory();
    record.replaceWithText("/plug-ins/Crashes.vst3\n");

    openList();
    EXPECT_TRUE(window.getKnownPluginList().getBlacklistedFiles().contains("/plug-ins/Crashes.vst3"));
    EXPECT_FALSE(record.exists());
}

TEST_F(PluginListWindowTest, TheMainWindowDeletesTheListAndStoresItsPlace)
{
    openList();
    // Closing the main window while the list is still open must store the list's place as well.
    host->closeWindow();
    EXPECT_TRUE(host->settings().getValue("listWindowPos").isNotEmpty());
}

TEST_F(PluginListWindowTest, APictureShowsOneRowPerKnownTypeAndTheChosenScanMode)
{
    auto& window = host->openWindow(true);
    const std::tuple<const char*, const char*, const char*, const char*> types[] = {
        {"ZavoConvolver", "VST3", "Fx", "Brenmoor"},
        {"Zavo Fixture Gain", "LADSPA", "Effect", "Zavo test fixtures"},
        {"Zavo Fixture Silence", "LADSPA", "Effect", "Zavo test fixtures"},
    };
    // uid starts at 1 and rises per type, so the three descriptions differ in uniqueId as well as
    // in file.
    int uid = 1;
    for (const auto& [name, format, category, maker] : types)
    {
        juce::PluginDescription type;
        type.name = name;
        type.pluginFormatName = format;
        type.category = category;
        type.manufacturerName = maker;
        type.fileOrIdentifier = juce::String("/plug-ins/") + name;
        type.uniqueId = uid++;
        window.getKnownPluginList().addType(type);
    }
    auto& list = openList();
    modeBox(list).setSelectedItemIndex(1, juce::sendNotificationSync);
    auto& content = dynamic_cast<juce::PluginListComponent&>(*list.getContentComponent());
    auto& table = content.getTableListBox();
    // The table's area in the window picture, minus the header, so header text is not counted as a
    // row.
    const auto rows = areaInPicture(list, table).withTrimmedTop(table.getHeader().getHeight());
    // Matches pixels close to white, with 24 as the tolerance given to near.
    const auto text = near(juce::Colours::white, 24);
    // Taken from the list after the three additions, so any types the list already held are
    // counted too.
    const auto knownTypes = static_cast<size_t>(window.getKnownPluginList().getNumTypes());
    // Shown is not yet drawn: the picture is taken again until the list's lines are in it.
    juce::Image picture;
    // Retakes the picture until its text rows match the type count; the outcome is checked below,
    // where a failure gets a message.
    pumpMessagesUntil(
        [&]
        {
            picture = takePicture(getNativeWindow(list));
            return picture.isValid() && findRows(picture, rows, text).size() == knownTypes;
        });
    saveScreenshot(getNativeWindow(list), "plugin-list-window");

    ASSERT_TRUE(picture.isValid());
    EXPECT_EQ(findRows(picture, rows, text).size(), knownTypes)
        << "one line of text per type, the two built-in ones among them";
    // Each type's manufacturer is written in its column, which lies whole inside the list.
    auto& header = table.getHeader();
    // Walks the visible columns until one is named Manufacturer; if none is, the index ends at the
    // column count.
    int manufacturerIndex = 0;
    while (manufacturerIndex < header.getNumColumns(true) &&
           header.getColumnName(header.getColumnIdOfIndex(manufacturerIndex, true)) != "Manufacturer")
        ++manufacturerIndex;
    const auto manufacturerColumn = header.getColumnPosition(manufacturerIndex);
    // The column's position is relative to the header, so it takes the rows' top and height and is
    // shifted by the rows' x. For example, a column at 300..420 with rows starting at x 10 lands
    // at 310..430.
    const auto manufacturers =
        manufacturerColumn.withY(rows.getY()).withHeight(rows.getHeight()) + juce::Point<int>(rows.getX(), 0);
    EXPECT_TRUE(rows.contains(manufacturers)) << "the Manufacturer column is cut at " << rows.getRight()
                                              << ": it spans " << manufacturers.toString();
    // Written in light grey, not in the names' white.
    const auto written = [](juce::Colour pixel) { return pixel.getBrightness() > 0.5f; };
    EXPECT_EQ(findRows(picture, manufacturers.getIntersection(rows), written).size(), knownTypes);
    // More than 50 near-white pixels inside the box's area show that the selected mode's name is
    // drawn.
    EXPECT_GT(countPixels(picture, areaInPicture(list, modeBox(list)), text), 50) << "the chosen mode's name";
}

TEST_F(PluginListWindowTest, FilesDroppedOnTheListAreScannedInTheBackgroundAndJoinIt)
{
    auto& window = host->openWindow(true);
    auto& list = openList();
    const auto folder = makeTempFolder("list-drops");
    juce::StringArray dropped;
    for (const auto* name : {"one.fakeplugin", "two.fakeplugin"})
    {
        folder.getChildFile(name).replaceWithText("x");
        dropped.add(folder.getChildFile(name).getFullPathName());
    }

    auto& content = dynamic_cast<juce::PluginListComponent&>(*list.getContentComponent());
    // The baseline count. The drop then goes through the FileDragAndDropTarget interface at (10,
    // 10), so it reaches the component the way a desktop drop would.
    const auto before = window.getKnownPluginList().getNumTypes();
    // As the desktop delivers a drop.
    static_cast<juce::FileDragAndDropTarget&>(content).filesDropped(dropped, 10, 10);

    // Both fake files must add one type each. The list grows first and the table after it, so each
    // is waited for separately.
    EXPECT_TRUE(pumpMessagesUntil([&window, before]
                                  { return window.getKnownPluginList().getNumTypes() == before + 2; }));
    EXPECT_TRUE(pumpMessagesUntil([&content, before]
                                  { return content.getTableListBox().getNumRows() == before + 2; }));
}

namespace
{
juce::File hangingPlugin()
{
    // The hang.vst3 fixture under the ZAVO_SCAN_FIXTURES folder; the test below requires it to be
    // a directory.
    return juce::File(ZAVO_SCAN_FIXTURES).getChildFile("hang.vst3");
}

/** The framework names the file it scans in its crash record while the scan runs. */
bool isBeingScanned(const juce::File& plugin)
{
    // Reads the record again on each call so a pumping loop notices when the scan starts; with no
    // record the text is empty and the answer is false.
    return getSettingsFile()
        .getSiblingFile("RecentlyCrashedPluginsList")
        .loadFileAsString()
        .contains(plugin.getFullPathName());
}

juce::AlertWindow* topAlert()
{
    // The modal component at index 0, taken as an AlertWindow; null when nothing is modal or that
    // component is not an alert.
    return dynamic_cast<juce::AlertWindow*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
}
} // namespace

TEST_F(PluginListWindowTest, APluginThatHangsInTheHostProcessLetsCancelAndQuitAnswerAtOnce)
{
    auto& window = host->openWindowWithGraph();
    auto& graph = *host->graph->filterGraph;
    // Waits for the graph's two nodes before marking it changed, so the quit later has unsaved
    // changes to ask about.
    ASSERT_TRUE(pumpMessagesUntil([&graph] { return graph.processorGraph.getNumNodes() == 2; }));
    pumpMessagesFor(50);
    graph.setChangedFlag(true);
    auto& list = dynamic_cast<juce::PluginListComponent&>(*openList().getContentComponent());
    juce::VST3PluginFormat vst3;
    const auto plugin = hangingPlugin().getFullPathName();
    ASSERT_TRUE(hangingPlugin().isDirectory()) << plugin;

    // Starts a scan of the hanging bundle and waits up to 10 seconds for its path to appear in the
    // crash record. It then requires the scan to still be running 300 ms later.
    const auto startScan = [&]
    {
        list.scanFor(vst3, {plugin});
        ASSERT_TRUE(pumpMessagesUntil([] { return isBeingScanned(hangingPlugin()); }, 10000));
        pumpMessagesFor(300);
        ASSERT_TRUE(list.isScanning()) << "the plug-in hangs";
    };
    const auto millisecondsSince = [](juce::uint32 start)
    { return juce::Time::getMillisecondCounter() - start; };

    // The progress window's Cancel.
    startScan();
    auto* progress = topAlert();
    ASSERT_NE(progress, nullptr);
    auto start = juce::Time::getMillisecondCounter();
    // Ends the progress alert's modal state with result 0, as its Cancel would. The scan must stop
    // within 5 seconds, and the elapsed time must stay under 3 seconds.
    progress->exitModalState(0);
    ASSERT_TRUE(pumpMessagesUntil([&list] { return !list.isScanning(); }, 5000));
    // The hanging plug-in would hold a scan that waited for it for ever.
    EXPECT_LT(millisecondsSince(start), 3000u) << "Cancel answers at once";

    // After the cancel, an alert named "Plug-in scan" must name the plug-in's path and say a
    // restart frees it; answerAlert(1) dismisses it.
    ASSERT_TRUE(pumpMessagesUntil([] { return topAlert() != nullptr; }));
    EXPECT_EQ(topAlert()->getName(), "Plug-in scan");
    const auto told = topAlert()->getDescription();
    EXPECT_TRUE(told.contains(plugin)) << told;
    EXPECT_TRUE(told.contains("restart ZavoHost to free it")) << told;
    answerAlert(1);

    // Left unrecorded: not a failure, not in the crash record, so a later scan tries it again.
    EXPECT_FALSE(window.getKnownPluginList().getBlacklistedFiles().contains(plugin));
    // The crash record no longer names the file, so it will not be blacklisted at the next
    // opening.
    EXPECT_FALSE(isBeingScanned(hangingPlugin()));

    // Quitting while the plug-in hangs again: the scan stops at once, then the graph's save
    // question comes, with nothing before it.
    startScan();
    start = juce::Time::getMillisecondCounter();
    // Stands for the desktop's quit request: the scan must stop first, and no "quit" may be
    // recorded before the save question is answered.
    host->systemRequestedQuit();
    ASSERT_TRUE(pumpMessagesUntil([&list] { return !list.isScanning(); }, 5000));
    EXPECT_LT(millisecondsSince(start), 3000u) << "the quit answers at once";

    ASSERT_TRUE(pumpMessagesUntil([] { return topAlert() != nullptr; }));
    EXPECT_TRUE(topAlert()->getDescription().contains("save the changes")) << topAlert()->getDescription();
    EXPECT_TRUE(std::find(host->events.begin(), host->events.end(), "quit") == host->events.end());
    // The answer that lets the quit go on, as the next check waits for "quit" to be the last
    // event.
    answerAlert(2);
    EXPECT_TRUE(pumpMessagesUntil([this] { return !host->events.empty() && host->events.back() == "quit"; }));
    EXPECT_FALSE(window.getKnownPluginList().getBlacklistedFiles().contains(plugin));
}
