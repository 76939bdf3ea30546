/*
 * Checks the menus that MainHostWindow builds by flattening each PopupMenu into lines of text and
 * comparing them with tables, with and without content. Further tests cover the recent-files
 * sub-menu and the plug-in menu under each sort order, which is read from and stored to the
 * settings. They also cover the ids that getChosenType maps back to types, where chosen plug-ins
 * are placed, and a screenshot of the Options menu open below the bar. Known plug-ins go into the
 * settings as a KnownPluginList before the window opens.
 */
#include "HostTestSupport.h"
#include "PluginComponent.h"

using namespace zavo::test;

namespace
{
constexpr int pluginBase = MainHostWindow::pluginMenuIdBase;

// The first matching range wins. Ids from pluginBase up print as an offset, ids from 0x1000 up as
// hex, and smaller ids in decimal. For example, pluginBase + 2 prints "plug-in 2", 0x30100 prints
// "0x30100" and 250 prints "250".
juce::String describeId(int id)
{
    if (id >= pluginBase)
        return "plug-in " + juce::String(id - pluginBase);
    if (id >= 0x1000)
        return "0x" + juce::String::toHexString(id);
    return juce::String(id);
}

/** The menu as lines of text: "text id" per item (command items marked "command", then
    "disabled" and "ticked" where they apply), "----" per separator, and "text >" per sub-menu
    followed by its items, indented. */
void describe(const juce::PopupMenu& menu, const juce::String& indent, std::vector<std::string>& lines)
{
    // Recursion puts a sub-menu's items right after its header line, indented two more spaces, as
    // in "Create Plug-in >" followed by "  Audio Input (Internal) 1".
    for (juce::PopupMenu::MenuItemIterator items(menu); items.next();)
    {
        const auto& item = items.getItem();
        if (item.isSeparator)
        {
            lines.push_back((indent + "----").toStdString());
            continue;
        }
        auto line = indent + item.text;
        // A sub-menu header shows " >" instead of an id. A plain item shows its id and whether it
        // goes through a command manager.
        if (item.subMenu != nullptr)
            line << " >";
        else
            line << " " << describeId(item.itemID) << (item.commandManager != nullptr ? " command" : "");
        if (!item.isEnabled)
            line << " disabled";
        if (item.isTicked)
            line << " ticked";
        lines.push_back(line.toStdString());
        if (item.subMenu != nullptr)
            describe(*item.subMenu, indent + "  ", lines);
    }
}

std::vector<std::string> describe(const juce::PopupMenu& menu)
{
    std::vector<std::string> lines;
    describe(menu, {}, lines);
    return lines;
}

/** One menu of the menu bar, with or without content. */
struct MenuRow
{
    bool withContent;
    int index;
    std::vector<std::string> lines;
};

// The Options menu is the same with and without content, so both table rows share it. Its order
// item 203 is ticked because a fresh setting gives ordering by manufacturer.
const std::vector<std::string> optionsMenu = {
    "Edit the List of Available Plug-ins... 0x30100 command",
    "Plug-in Menu Type >",
    "  List Plug-ins in Default Order 200",
    "  List Plug-ins in Alphabetical Order 201",
    "  List Plug-ins by Category 202",
    "  List Plug-ins by Manufacturer 203 ticked",
    "  List Plug-ins Based on the Directory Structure 204",
    "----",
    "Change the Audio Device Settings 0x30200 command",
    "Double Floating-Point Precision Rendering 0x30500 command",
    "----",
    "Run Minimized 0x30800 command",
    "----",
    "About... 0x30300 command",
};

// Rows pair a menu index with the content flag. Without content, every File item except Quit and
// the recent-files header is disabled, and so are both Plugins entries. With content, the Create
// Plug-in sub-menu holds the two built-in types and its own separator.
const MenuRow menuTable[] = {
    {false,
     0,
     {"New 0x30003 command disabled", "Open... 0x30000 command disabled", "Open recent file >",
      "Save 0x30001 command disabled", "Save As... 0x30002 command disabled", "----", "Quit 0x1001 command"}},
    {true,
     0,
     {"New 0x30003 command", "Open... 0x30000 command", "Open recent file >", "Save 0x30001 command",
      "Save As... 0x30002 command", "----", "Quit 0x1001 command"}},
    {false, 1, {"Create Plug-in > disabled", "----", "Delete All Plug-ins 250 disabled"}},
    {true,
     1,
     {"Create Plug-in >", "  Audio Input (Internal) 1", "  Audio Output (Internal) 2", "  ----", "----",
      "Delete All Plug-ins 250"}},
    {false, 2, optionsMenu},
    {true, 2, optionsMenu},
    {false, 3, {"All Windows Forward 0x30400 command"}},
    {true, 3, {"All Windows Forward 0x30400 command"}},
};

class MenuTest : public MainWindowFixture
{
protected:
    std::vector<std::string> menuLines(int index)
    {
        // Passes the bar's name for that index, as the menu bar does when it asks for a menu.
        return describe(host->window->getMenuForIndex(index, host->window->getMenuBarNames()[index]));
    }

    /** The lines of the sub-menu named name in menu index. */
    std::vector<std::string> subMenuLines(int index, const juce::String& name)
    {
        // Looks the menu up by index alone, with an empty name.
        const auto menu = host->window->getMenuForIndex(index, {});
        for (juce::PopupMenu::MenuItemIterator items(menu); items.next();)
            if (items.getItem().text == name && items.getItem().subMenu != nullptr)
                return describe(*items.getItem().subMenu);
        // A missing sub-menu records a non-fatal failure and returns no lines, so the caller's
        // comparison also shows it.
        ADD_FAILURE() << "no sub-menu " << name;
        return {};
    }

    juce::File folder = makeTempFolder("menus");
};
} // namespace

TEST_F(MenuTest, TheMenuBarHasFourMenus)
{
    auto& window = host->openWindow(false);
    EXPECT_EQ(window.getMenuBarNames(), juce::StringArray({"File", "Plugins", "Options", "Windows"}));
}

TEST_F(MenuTest, EachMenuHoldsItsItemsInOrder)
{
    for (const auto& row : menuTable)
    {
        SCOPED_TRACE(juce::String(row.index) + (row.withContent ? " with content" : " without content"));
        // Each row opens a fresh window, so the content flag of the row applies.
        host->openWindow(row.withContent);
        EXPECT_EQ(menuLines(row.index), row.lines);
        host->closeWindow();
    }
}

TEST_F(MenuTest, RecentFilesSkipDeletedEntriesButKeepTheirIds)
{
    const auto first = folder.getChildFile("first.filtergraph");
    const auto deleted = folder.getChildFile("deleted.filtergraph");
    const auto third = folder.getChildFile("third.filtergraph");
    const auto aFolder = folder.getChildFile("a folder");
    first.replaceWithText("x");
    third.replaceWithText("x");
    aFolder.createDirectory();
    // The recent list is newline-separated and holds a missing file and a folder among the graph
    // files.
    host->settings().setValue("recentFilterGraphFiles",
                              first.getFullPathName() + "\n" + deleted.getFullPathName() + "\n" +
                                  third.getFullPathName() + "\n" + aFolder.getFullPathName());

    host->openWindow(false);
    // The deleted entry is skipped, but ids keep their list position: first is 100, third is 102
    // and the folder is 103. Without content, each entry is disabled.
    EXPECT_EQ(subMenuLines(0, "Open recent file"),
              std::vector<std::string>({(first.getFullPathName() + " 100 disabled").toStdString(),
                                        (third.getFullPathName() + " 102 disabled").toStdString(),
                                        (aFolder.getFullPathName() + " 103 disabled").toStdString()}));
    host->closeWindow();

    auto& window = host->openWindow(true);
    EXPECT_EQ(subMenuLines(0, "Open recent file"),
              std::vector<std::string>({(first.getFullPathName() + " 100").toStdString(),
                                        (third.getFullPathName() + " 102").toStdString(),
                                        (aFolder.getFullPathName() + " 103").toStdString()}));

    // Id 102 loads the third file in the list, so an id maps to its stored position, not its place
    // in the menu.
    window.menuItemSelected(102, 0);
    EXPECT_EQ(host->content->graph->loadedFiles, juce::Array<juce::File>({third}));
}

TEST_F(MenuTest, AnEmptyRecentListStillShowsItsSubMenu)
{
    host->openWindow(false);
    EXPECT_EQ(subMenuLines(0, "Open recent file"), std::vector<std::string>());
    // The header stays the third line even with no entries under it.
    EXPECT_EQ(menuLines(0)[2], "Open recent file >");
}

namespace
{
juce::PluginDescription makeType(const char* name, const char* format, const char* manufacturer,
                                 const char* category, const char* file)
{
    juce::PluginDescription type;
    type.name = type.descriptiveName = name;
    type.pluginFormatName = format;
    type.manufacturerName = manufacturer;
    type.category = category;
    type.fileOrIdentifier = file;
    // The path and format hashes make the ids differ for the two types that share a name.
    type.uniqueId = type.deprecatedUid = juce::String(file).hashCode() + juce::String(format).hashCode();
    return type;
}

/** The known plug-ins of the menu tests: two with the same name in two formats by one maker, one
    without maker or category, one more, and an internal one that no plug-in menu shows. */
juce::Array<juce::PluginDescription> knownTypes()
{
    return {makeType("Reverb", "VST3", "Acme", "Fx", "/plugins/vst3/Reverb.vst3"),
            makeType("Reverb", "LV2", "Acme", "Fx", "/plugins/lv2/reverb.lv2"),
            makeType("Delay", "LADSPA", "", "", "/plugins/ladspa/delay.so"),
            makeType("Compressor", "VST3", "Zeta", "Dynamics", "/plugins/vst3/Compressor.vst3"),
            makeType("Audio Input", "Internal", "ZavoHost", "I/O devices", "Audio Input")};
}

void storeKnownTypes(juce::PropertiesFile& settings, const juce::StringArray& blacklisted = {})
{
    juce::KnownPluginList list;
    for (const auto& type : knownTypes())
        list.addType(type);
    for (const auto& file : blacklisted)
        list.addToBlacklist(file);
    // The in-memory list, blacklist included, is stored as XML under "pluginList", where the
    // window reads it when it opens.
    settings.setValue("pluginList", list.createXml().get());
}

/** With content, the plug-in menu starts with the graph's own node types, then a separator. */
const std::vector<std::string> builtInLines = {"Audio Input (Internal) 1", "Audio Output (Internal) 2",
                                               "----"};

std::vector<std::string> withBuiltIns(const std::vector<std::string>& lines)
{
    // Puts the built-in lines ahead of the expected plug-in lines.
    auto all = builtInLines;
    all.insert(all.end(), lines.begin(), lines.end());
    return all;
}

/** The plug-in menu for one order after the built-in node types, and the plug-in behind each of
    its ids, in id order, as "name format". */
struct OrderRow
{
    // Id of the item chosen in the Plug-in Menu Type sub-menu.
    int menuId;
    // Integer expected under "pluginSortMethod" after that choice.
    int storedValue;
    std::vector<std::string> lines;
    std::vector<std::string> types;
};

// Ids count up from pluginBase in menu order, so types lists the plug-ins in the order of the
// menu. Twins carry their format in parentheses except in the directory order, where folders keep
// them apart. The type with no maker or category falls under "Other". The internal type never
// appears. The default and alphabetical orders give the same menu for these four types.
const OrderRow orderTable[] = {
    {200,
     0,
     {"Compressor plug-in 0", "Delay plug-in 1", "Reverb (VST3) plug-in 2", "Reverb (LV2) plug-in 3"},
     {"Compressor VST3", "Delay LADSPA", "Reverb VST3", "Reverb LV2"}},
    {201,
     1,
     {"Compressor plug-in 0", "Delay plug-in 1", "Reverb (VST3) plug-in 2", "Reverb (LV2) plug-in 3"},
     {"Compressor VST3", "Delay LADSPA", "Reverb VST3", "Reverb LV2"}},
    {202,
     2,
     {"Other >", "  Delay plug-in 0", "Dynamics >", "  Compressor plug-in 1", "Fx >",
      "  Reverb (VST3) plug-in 2", "  Reverb (LV2) plug-in 3"},
     {"Delay LADSPA", "Compressor VST3", "Reverb VST3", "Reverb LV2"}},
    {203,
     3,
     {"Other >", "  Delay plug-in 0", "Acme >", "  Reverb (VST3) plug-in 1", "  Reverb (LV2) plug-in 2",
      "Zeta >", "  Compressor plug-in 3"},
     {"Delay LADSPA", "Reverb VST3", "Reverb LV2", "Compressor VST3"}},
    {204,
     5,
     {"ladspa >", "  Delay plug-in 0", "lv2 >", "  Reverb plug-in 1", "vst3 >", "  Compressor plug-in 2",
      "  Reverb plug-in 3"},
     {"Delay LADSPA", "Reverb LV2", "Compressor VST3", "Reverb VST3"}},
};
} // namespace

TEST_F(MenuTest, ThePluginMenuFollowsEachOrderAndNamesTwinsByFormat)
{
    storeKnownTypes(host->settings());
    auto& window = host->openWindow(true);

    for (const auto& row : orderTable)
    {
        SCOPED_TRACE(row.menuId);
        // Choosing an order item from menu 2 changes the order and stores its value.
        window.menuItemSelected(row.menuId, 2);

        EXPECT_EQ(host->settings().getIntValue("pluginSortMethod", -1), row.storedValue);
        // Exactly one line is ticked, the one naming the chosen id; for example "List Plug-ins by
        // Category 202 ticked" contains "202".
        for (const auto& line : subMenuLines(2, "Plug-in Menu Type"))
            EXPECT_EQ(juce::String(line).endsWith("ticked"),
                      juce::String(line).contains(juce::String(row.menuId)))
                << line;

        EXPECT_EQ(subMenuLines(1, "Create Plug-in"), withBuiltIns(row.lines));
        std::vector<std::string> types;
        // Walks up from pluginBase until an id gives no type, collecting "name format" for each id
        // on the way.
        for (int id = pluginBase; window.getChosenType(id).has_value(); ++id)
        {
            const auto type = *window.getChosenType(id);
            EXPECT_EQ(type.araPreference, PluginDescriptionAndPreference::AraPreference::no);
            types.push_back((type.description.name + " " + type.description.pluginFormatName).toStdString());
        }
        EXPECT_EQ(types, row.types);
        // The id just below the plug-in range gives no type.
        EXPECT_FALSE(window.getChosenType(pluginBase - 1).has_value());
    }
}

TEST_F(MenuTest, TheStoredOrderIsReadAtStartAndAnUnknownOneGivesByManufacturer)
{
    // Known values 2 and 5 tick their own items. An unknown value such as 99, or the missing value
    // -1, ticks 203.
    for (const auto& [stored, tickedId] :
         {std::pair{2, 202}, std::pair{5, 204}, std::pair{99, 203}, std::pair{-1, 203}})
    {
        SCOPED_TRACE(stored);
        host->settings().setValue("pluginSortMethod", stored);
        host->openWindow(false);
        for (const auto& line : subMenuLines(2, "Plug-in Menu Type"))
            EXPECT_EQ(juce::String(line).endsWith("ticked"),
                      juce::String(line).contains(juce::String(tickedId)))
                << line;
        host->closeWindow();
    }
}

TEST_F(MenuTest, PluginItemsAreDisabledWithoutContentToAddThemTo)
{
    storeKnownTypes(host->settings());
    host->openWindow(false);
    for (const auto& line : subMenuLines(1, "Create Plug-in"))
    {
        const juce::String text(line);
        // Without content, only sub-menu headers may be enabled; every plug-in item is disabled.
        EXPECT_TRUE(text.endsWith(">") || text.endsWith("disabled")) << line;
    }
}

TEST_F(MenuTest, ChoosingAPluginAddsItAtARandomSpotInTheMiddleOfTheWindow)
{
    storeKnownTypes(host->settings());
    auto& window = host->openWindow(true);
    // Builds the plug-in menu before its ids are chosen, as in each test here that selects a
    // plug-in id.
    subMenuLines(1, "Create Plug-in");

    // Offsets 0 to 3 cover the four listed types; the internal one has no id.
    for (int k = 0; k < 4; ++k)
        window.menuItemSelected(pluginBase + k, 1);

    ASSERT_EQ(host->content->addedPlugins.size(), 4u);
    for (int k = 0; k < 4; ++k)
    {
        const auto& added = host->content->addedPlugins[static_cast<size_t>(k)];
        EXPECT_EQ(added.type.description.name, window.getChosenType(pluginBase + k)->description.name);
        // Each spot lies between 30% and 90% of the window size. For a window 600 pixels wide, x
        // lies in 180 to 540.
        EXPECT_GE(added.position.x, juce::roundToInt(window.getWidth() * 0.3));
        EXPECT_LE(added.position.x, juce::roundToInt(window.getWidth() * 0.9));
        EXPECT_GE(added.position.y, juce::roundToInt(window.getHeight() * 0.3));
        EXPECT_LE(added.position.y, juce::roundToInt(window.getHeight() * 0.9));
    }
}

TEST_F(MenuTest, AnIdBeyondThePluginMenuGivesNoTypeAndAddsNothing)
{
    auto& window = host->openWindow(true);
    subMenuLines(1, "Create Plug-in");

    // With no known plug-ins, pluginBase itself is already beyond the menu.
    EXPECT_FALSE(window.getChosenType(pluginBase).has_value());
    window.menuItemSelected(pluginBase, 1);
    EXPECT_TRUE(host->content->addedPlugins.empty());
}

TEST_F(MenuTest, TheKnownListComesBackFromTheSettingsWithItsBlacklist)
{
    storeKnownTypes(host->settings(), {"/plugins/vst3/Crashing.vst3"});
    host->openWindow(true);
    host->closeWindow();

    // The window keeps the list as it read it: a new window reads the same.
    auto& window = host->openWindow(true);
    subMenuLines(1, "Create Plug-in");
    // pluginBase + 3 is the fourth of the four listed types, so the reopened window read the whole
    // list. The blacklisted path is still in the stored XML as an id attribute.
    EXPECT_TRUE(window.getChosenType(pluginBase + 3).has_value());
    const auto stored = host->settings().getXmlValue("pluginList");
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored->getChildByAttribute("id", "/plugins/vst3/Crashing.vst3"), nullptr);
}

TEST_F(MenuTest, AStoredPluginListThatIsNoXmlLeavesOnlyTheBuiltInTypes)
{
    // Truncated XML that cannot be parsed; the menu then falls back to the two built-in types and
    // their separator.
    host->settings().setValue("pluginList", "<KNOWNPLUGINS><PLUGIN name=");
    host->openWindow(true);
    EXPECT_EQ(subMenuLines(1, "Create Plug-in"), builtInLines);
}

TEST_F(MenuTest, TheBuiltInIdsGiveTheGraphsOwnNodeTypes)
{
    auto& window = host->openWindow(true);
    subMenuLines(1, "Create Plug-in");

    const std::pair<int, const char*> rows[] = {{1, "Audio Input"}, {2, "Audio Output"}};
    for (const auto& [id, name] : rows)
    {
        SCOPED_TRACE(id);
        const auto type = window.getChosenType(id);
        ASSERT_TRUE(type.has_value());
        EXPECT_EQ(type->description.name, name);
        EXPECT_EQ(type->description.pluginFormatName, "Internal");
        EXPECT_EQ(type->araPreference, PluginDescriptionAndPreference::AraPreference::no);
    }
    // Ids 0 and 3 lie on either side of the two built-in ids.
    EXPECT_FALSE(window.getChosenType(0).has_value());
    EXPECT_FALSE(window.getChosenType(3).has_value());

    window.menuItemSelected(2, 1);
    ASSERT_EQ(host->content->addedPlugins.size(), 1u);
    EXPECT_EQ(host->content->addedPlugins[0].type.description.name, "Audio Output");
}

TEST_F(MenuTest, DeleteAllPluginsClearsTheGraph)
{
    auto& window = host->openWindow(true);
    // 250 is Delete All Plug-ins. The host logs exactly one "clear graph" event.
    window.menuItemSelected(250, 1);
    EXPECT_EQ(host->events, std::vector<std::string>({"clear graph"}));
}

TEST_F(MenuTest, APictureShowsTheOptionsMenuOpenBelowTheBarWithALinePerItem)
{
    storeKnownTypes(host->settings());
    auto& window = host->openWindow(true);
    auto* menuBar = dynamic_cast<juce::MenuBarComponent*>(window.getMenuBarComponent());
    ASSERT_NE(menuBar, nullptr);
    pumpMessagesFor(200);

    menuBar->showMenu(2);

    // The menu is the one other window on the desktop.
    juce::Component* menu = nullptr;
    // Keeps any showing desktop component other than the main window. The menu is taken to be the
    // only one.
    ASSERT_TRUE(pumpMessagesUntil(
        [&]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* component = juce::Desktop::getInstance().getComponent(i);
                    component != &window && component->isShowing())
                    menu = component;
            return menu != nullptr;
        }));

    // Counts only the top-level items that are not separators; a sub-menu header counts as one
    // item. For the Options menu that makes 6.
    int items = 0;
    for (juce::PopupMenu::MenuItemIterator item(window.getMenuForIndex(2, "Options")); item.next();)
        items += item.getItem().isSeparator ? 0 : 1;
    const auto area = menu->getScreenBounds();
    // Shown is not yet drawn: the picture is taken again until the menu's lines are in it.
    juce::Image picture;
    const auto rowsShown = [&]
    {
        picture = saveScreenshot(0, "options-menu");
        return picture.isValid() ? findRows(picture, area, near(juce::Colours::white, 24)).size() : size_t{0};
    };
    // The menu can be showing but not yet drawn, so screenshots repeat until the near-white rows
    // in its area match the item count.
    pumpMessagesUntil([&] { return rowsShown() == static_cast<size_t>(items); });
    ASSERT_TRUE(picture.isValid());
    EXPECT_EQ(findRows(picture, area, near(juce::Colours::white, 24)).size(), static_cast<size_t>(items));
    // The top of the menu lies within 4 pixels of the bottom of the bar.
    EXPECT_NEAR(area.getY(), menuBar->getScreenBounds().getBottom(), 4) << "right below the bar";
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessagesFor(50);
}

TEST_F(MenuTest, NewNodesFromThePluginsMenuOrAtThePanelsEdgeLieInsideThePanel)
{
    auto& window = host->openWindowWithGraph();
    auto& component = *host->graph;
    auto& graph = component.filterGraph->processorGraph;
    auto& panel = *component.editorPanel;
    // Waits until the graph holds its two starting nodes.
    ASSERT_TRUE(pumpMessagesUntil([&] { return graph.getNumNodes() == 2; }));

    constexpr int fromMenu = 20;
    // Twenty Audio Output nodes from the menu land at random spots. Four more go to the panel's
    // corners, where width and height lie on the panel's far edges.
    for (int i = 0; i < fromMenu; ++i)
        window.menuItemSelected(2, 1);
    const auto type = window.getChosenType(2);
    ASSERT_TRUE(type.has_value());
    const juce::Point<int> corners[] = {
        {0, 0}, {panel.getWidth(), 0}, {0, panel.getHeight()}, {panel.getWidth(), panel.getHeight()}};
    for (const auto corner : corners)
        component.addPluginAt(*type, corner);

    // 2 + 20 + 4 = 26 boxes. Each box must fit wholly inside the panel, so the nodes placed at the
    // corners end up inside it.
    ASSERT_TRUE(pumpMessagesUntil([&] { return panel.getNodeBoxes().size() == 2 + fromMenu + 4; }));
    for (const auto* box : panel.getNodeBoxes())
        EXPECT_TRUE(panel.getLocalBounds().contains(box->getBounds()))
            << box->getBounds().toString() << " in " << panel.getLocalBounds().toString();
}
