/*
 * Drives the main window's file-drop handling through a fixture host whose content and graph
 * record the files they load and save and the plug-ins they add. The tests check that any drag is
 * accepted, that a single graph file is opened whatever the case of its extension, and that
 * plug-in files are scanned on a background thread and added at the drop point. They also check
 * that the list of known types is stored in the settings and written to disk, and that mixed drops
 * and drops without content open nothing. The last test walks a table of actions that replace the
 * graph (a drop, the recent menu, the New command) through each answer to the save question and
 * through failing saves.
 */
#include "HostTestSupport.h"

using namespace zavo::test;

namespace
{
class FileDropTest : public MainWindowFixture
{
protected:
    /** Files of these names in the test folder, as full paths. */
    [[nodiscard]] juce::StringArray paths(const std::vector<const char*>& names) const
    {
        // Each name becomes a real file holding placeholder text, so every returned path exists
        // when it is dropped.
        juce::StringArray result;
        for (const auto* name : names)
        {
            const auto file = folder.getChildFile(name);
            file.replaceWithText("x");
            result.add(file.getFullPathName());
        }
        return result;
    }

    /** Dropped plug-in files are scanned on a background thread; waits until the window has
        what was found. */
    static void waitForDropScans(MainHostWindow& window)
    {
        // Pumps messages until the window reports that it has stopped scanning; the extra 50 ms
        // lets messages posted at the end of the scan be delivered.
        EXPECT_TRUE(pumpMessagesUntil([&window] { return !window.isScanningDroppedFiles(); }));
        pumpMessagesFor(50);
    }

    [[nodiscard]] int knownTypes() const
    {
        // Counts the child elements of the stored plug-in list, or 0 when nothing has been stored
        // yet.
        const auto stored = host->settings().getXmlValue("pluginList");
        return stored != nullptr ? stored->getNumChildElements() : 0;
    }

    juce::File folder = makeTempFolder("drops");
};
} // namespace

TEST_F(FileDropTest, TheWindowTakesAnyFiles)
{
    auto& window = host->openWindow(false);
    // Even a text file is accepted here; whether anything happens is decided in filesDropped.
    EXPECT_TRUE(window.isInterestedInFileDrag({"a.txt"}));
    EXPECT_TRUE(window.isInterestedInFileDrag({"a.filtergraph", "b.so"}));
}

TEST_F(FileDropTest, OneGraphFileIsOpenedWhateverTheCaseOfItsExtension)
{
    auto& window = host->openWindow(true);
    // The extension is in upper case, to show that the match ignores case.
    const auto dropped = paths({"Evening.FILTERGRAPH"});

    window.filesDropped(dropped, 200, 200);

    EXPECT_EQ(host->content->graph->loadedFiles, juce::Array<juce::File>({juce::File(dropped[0])}));
    EXPECT_TRUE(host->content->addedPlugins.empty());
}

TEST_F(FileDropTest, SevenPluginFilesAddFiveNodesAtTheDropPointAndAllSevenTypesAreKept)
{
    auto& window = host->openWindow(true);
    const auto dropped = paths({"one.fakeplugin", "two.fakeplugin", "tiara.fakeplugin", "four.fakeplugin",
                                "five.fakeplugin", "six.fakeplugin", "seven.fakeplugin"});
    const juce::Point<int> dropPoint(250, 180);

    window.filesDropped(dropped, dropPoint.x, dropPoint.y);
    waitForDropScans(window);

    const auto& added = host->content->addedPlugins;
    // Only five of the seven dropped files become nodes, and they are the first five in dropped
    // order, since each added entry is checked against dropped[i].
    ASSERT_EQ(added.size(), 5u);
    // The drop point is in window coordinates and the added nodes are in content coordinates; with
    // content at (0, 30), for example, (250, 180) becomes (250, 150).
    const auto inContent = dropPoint - host->content->getPosition();
    for (size_t i = 0; i < added.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(added[i].type.description.fileOrIdentifier, dropped[static_cast<int>(i)]);
        EXPECT_EQ(added[i].position, inContent);
        // Only the third file, "tiara", is added with the ARA preference set to yes.
        EXPECT_EQ(added[i].type.araPreference, i == 2 ? PluginDescriptionAndPreference::AraPreference::yes
                                                      : PluginDescriptionAndPreference::AraPreference::no);
    }

    // The list is stored, and the file written, as soon as the list tells of its change. It also
    // holds the graph's own audio input and output types.
    EXPECT_TRUE(pumpMessagesUntil([this] { return knownTypes() == 9; }));
    // The settings file is parsed again from disk, to prove that the list was written and not only
    // held in memory.
    const auto onDisk = juce::parseXML(getSettingsFile());
    ASSERT_NE(onDisk, nullptr);
    const auto* stored = onDisk->getChildByAttribute("name", "pluginList");
    ASSERT_NE(stored, nullptr);
    const auto* list = stored->getChildByName("KNOWNPLUGINS");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getNumChildElements(), 9);
}

TEST_F(FileDropTest, AGraphFileDroppedWithOthersIsNotOpened)
{
    auto& window = host->openWindow(true);
    window.filesDropped(paths({"Evening.filtergraph", "one.fakeplugin"}), 10, 10);
    waitForDropScans(window);

    // The graph file that was dropped alongside a plug-in is not opened, while the plug-in is
    // still added.
    EXPECT_TRUE(host->content->graph->loadedFiles.isEmpty());
    EXPECT_EQ(host->content->addedPlugins.size(), 1u);
}

TEST_F(FileDropTest, FilesWithoutPluginsAddNothing)
{
    auto& window = host->openWindow(true);
    const auto notes = folder.getChildFile("notes.txt");
    notes.replaceWithText("no plug-in here");

    window.filesDropped({notes.getFullPathName()}, 10, 10);
    waitForDropScans(window);

    EXPECT_TRUE(host->content->addedPlugins.empty());
    EXPECT_EQ(knownTypes(), 0);
}

TEST_F(FileDropTest, WithoutContentDropsDoNothing)
{
    auto& window = host->openWindow(false);
    // Without content neither plug-in files nor graph files are taken, so no types are stored.
    window.filesDropped(paths({"one.fakeplugin"}), 10, 10);
    window.filesDropped(paths({"Evening.filtergraph"}), 10, 10);
    pumpMessagesFor(50);
    EXPECT_EQ(knownTypes(), 0);
}

namespace
{
/** An action that asks to save the graph first, the graph's state and the answer, and whether the
    action then runs. */
struct AskFirstRow
{
    const char* action;
    bool graphChanged;
    /** The answer to the save question: 1 save, 2 discard, 0 cancel; -1: no question. */
    int answer;
    bool saveFails;
    bool actionRuns;
};

// For example, {"drop", true, 1, true, false}: the graph has changed, the user chooses save, the
// save fails and its alert is answered, and the drop never loads the file.
const AskFirstRow askFirstTable[] = {
    {"drop", false, -1, false, true}, {"drop", true, 1, false, true},    {"drop", true, 2, false, true},
    {"drop", true, 0, false, false},  {"drop", true, 1, true, false},    {"recent", false, -1, false, true},
    {"recent", true, 2, false, true}, {"recent", true, 0, false, false}, {"new", false, -1, false, true},
    {"new", true, 1, false, true},    {"new", true, 0, false, false},    {"new", true, 1, true, false},
};
} // namespace

TEST_F(FileDropTest, ActionsThatReplaceTheGraphAskToSaveItFirst)
{
    const auto recent = folder.getChildFile("recent.filtergraph");
    recent.replaceWithText("x");
    const auto current = folder.getChildFile("current.filtergraph");
    current.replaceWithText("x");
    // One entry in the recent list gives the "recent" action a file to open.
    host->settings().setValue("recentFilterGraphFiles", recent.getFullPathName());
    const auto dropped = paths({"dropped.filtergraph"});

    for (const auto& row : askFirstTable)
    {
        SCOPED_TRACE(juce::String(row.action) + " changed " + juce::String(int(row.graphChanged)) +
                     " answer " + juce::String(row.answer) + " save fails " +
                     juce::String(int(row.saveFails)));
        auto& window = host->openWindow(true);
        auto& graph = *host->content->graph;
        // Each row starts from a fresh window whose graph has a file, the row's changed flag and
        // the row's save behaviour.
        graph.setFile(current);
        graph.setChangedFlag(row.graphChanged);
        graph.failSaves = row.saveFails;
        host->events.clear();

        if (row.action == std::string("drop"))
            window.filesDropped(dropped, 10, 10);
        else if (row.action == std::string("recent"))
            window.menuItemSelected(100, 0);
        else
            ASSERT_TRUE(
                window.perform(juce::ApplicationCommandTarget::InvocationInfo(MainHostWindow::cmdNewGraph)));

        // Rows with -1 raise no question, so only a question that is actually asked gets answered.
        if (row.answer >= 0)
            answerAlert(row.answer);
        // A failed save says so in an alert of its own.
        if (row.saveFails)
            answerAlert(1);
        EXPECT_EQ(topModalComponent(), nullptr);

        // A save counts as soon as it is chosen, even when it fails, so answer 1 always records
        // exactly one saved file.
        EXPECT_EQ(graph.savedFiles.size(), row.answer == 1 ? 1 : 0);
        // New has run when its only event is "new graph"; the other actions have run when exactly
        // one file was loaded.
        const auto ran = row.action == std::string("new")
                             ? host->events == std::vector<std::string>{"new graph"}
                             : graph.loadedFiles.size() == 1;
        EXPECT_EQ(ran, row.actionRuns);
        host->closeWindow();
    }
}
