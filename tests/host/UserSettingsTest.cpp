/*
 * Tests how the host reads and writes its settings file in the test home. The start-up cases check
 * how many keys openUserSettings loads from each state of the file, and whether a file it cannot
 * read is moved aside byte for byte as ".bad". SettingsCopy pairs a PropertiesFile that never
 * saves itself with a SettingsChangeWriter, so two copies of the host can share one file; the
 * tests check that each copy writes only the keys it changed onto what the file holds. The
 * recent-graph list is checked through reading, adding and a table of merges. Each fixture removes
 * the settings folder before and after, so no file or kept file passes from one test to the next.
 */
#include "UserSettings.h"
#include "HostTestSupport.h"
#include "SettingsChangeWriter.h"

#include <filesystem>
#include <functional>
#include <sys/stat.h>

using namespace zavo::test;

namespace
{
// A file the host can read, with two keys, which the "valid" case expects to come back as keysRead
// 2.
const char* validSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="pluginSortMethod" val="1"/>
  <VALUE name="runMinimized" val="1"/>
</PROPERTIES>
)";

/** One state of the settings file at start, and what the host should make of it. */
struct SettingsFileCase
{
    const char* description;
    // When false, nothing is written and content is ignored.
    bool exists;
    // A std::string so that a row can hold a zero byte; the binary row gives its length, 7, for
    // that reason.
    std::string content;
    /** Keys the settings hold after start. */
    int keysRead;
    /** Whether the file is kept aside as ".bad". */
    bool keptAside;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const SettingsFileCase& row, std::ostream* out)
{
    *out << '"' << row.description << '"';
}

// Only "missing", "empty" and "valid" expect no kept file, so an empty file counts as no settings,
// not as unreadable; every other row expects zero keys read and the file kept aside.
const SettingsFileCase settingsFileCases[] = {
    {"missing", false, "", 0, false},
    {"empty", true, "", 0, false},
    {"not XML", true, "mainWindowPos = 10 10 600 500\n", 0, true},
    {"broken XML", true, "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"pluginList\" val=\"<KNOWN",
     0, true},
    {"another root element", true,
     "<?xml version=\"1.0\"?>\n<SETTINGS><VALUE name=\"runMinimized\" val=\"1\"/></SETTINGS>", 0, true},
    {"binary garbage", true, std::string("\x01\x02\x03\xff\xfe\x00\x10", 7), 0, true},
    {"valid", true, validSettings, 2, false},
};

// Removes the settings folder before and after each row, so a file or kept file from one row
// cannot change the next.
class UserSettingsTest : public ::testing::TestWithParam<SettingsFileCase>
{
protected:
    void SetUp() override { removeSettingsFolder(); }
    void TearDown() override { removeSettingsFolder(); }

    static void writeSettingsFile(const std::string& content)
    {
        // The folder is created first because SetUp removed it; without it the write would fail.
        getSettingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE(getSettingsFile().replaceWithData(content.data(), content.size()));
    }

    // The name the first kept file gets; a second one gets a numbered name instead, as
    // AnEarlierKeptFileIsNotOverwritten checks.
    static juce::File keptFile() { return getSettingsFile().getSiblingFile("ZavoHost.settings.bad"); }
};
} // namespace

TEST_P(UserSettingsTest, StartsFromWhatTheFileHoldsAndKeepsWhatItCannotRead)
{
    const auto& testCase = GetParam();
    SCOPED_TRACE(testCase.description);
    // In the "missing" case not even the folder exists when the settings open.
    if (testCase.exists)
        writeSettingsFile(testCase.content);

    auto settings = openUserSettings();

    // The key count is 0 for each unreadable row and 2 for "valid".
    EXPECT_EQ(settings->getUserSettings()->getAllProperties().size(), testCase.keysRead);
    EXPECT_EQ(keptFile().existsAsFile(), testCase.keptAside);
    if (testCase.keptAside)
    {
        juce::MemoryBlock kept;
        ASSERT_TRUE(keptFile().loadFileAsData(kept));
        // Compared as memory blocks, so the zero byte of the binary row counts as well.
        EXPECT_EQ(kept, juce::MemoryBlock(testCase.content.data(), testCase.content.size()))
            << "the unreadable file is kept byte for byte";
        EXPECT_FALSE(getSettingsFile().exists()) << "the unreadable file left its place for the new one";
    }

    // The host's defaults go into the file later, without touching the kept one.
    settings->getUserSettings()->setValue("pluginScanMode", 0);
    ASSERT_TRUE(settings->writeChanges());
    // Parsed here rather than through the host, so the check holds even for rows whose first file
    // the host could not read.
    const auto written = juce::parseXML(getSettingsFile());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->getTagName(), "PROPERTIES");
    // Writing must neither make a kept file nor touch the one already there.
    EXPECT_EQ(keptFile().existsAsFile(), testCase.keptAside);
}

INSTANTIATE_TEST_SUITE_P(SettingsFiles, UserSettingsTest, ::testing::ValuesIn(settingsFileCases));

TEST(UserSettingsFile, LivesInTheHiddenFolderOfTheHostInTheHome)
{
    EXPECT_EQ(getSettingsFile(), getTestHome().getChildFile(".ZavoHost/ZavoHost.settings"));
}

// Two unreadable files in turn: the second may not replace the first kept file and takes "(2)"
// before the extension.
TEST(UserSettingsFile, AnEarlierKeptFileIsNotOverwritten)
{
    // Not a fixture, so it clears the folder itself at the start and at the end.
    removeSettingsFolder();
    getSettingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE(getSettingsFile().replaceWithText("first broken"));
    EXPECT_NE(openUserSettings(), nullptr);
    ASSERT_TRUE(getSettingsFile().replaceWithText("second broken"));
    EXPECT_NE(openUserSettings(), nullptr);

    const auto folder = getSettingsFile().getParentDirectory();
    EXPECT_EQ(folder.getChildFile("ZavoHost.settings.bad").loadFileAsString(), "first broken");
    EXPECT_EQ(folder.getChildFile("ZavoHost.settings(2).bad").loadFileAsString(), "second broken");
    removeSettingsFolder();
}

// Twelve paths are stored in order g0 to g11; reading keeps the first ten in that order, so g10
// and g11 are dropped and the first stored entry is taken as the most recent.
TEST(UserSettingsFile, RecentGraphFilesAreReadMostRecentFirstAndAtMostTen)
{
    juce::PropertySet settings;
    juce::StringArray paths;
    for (int i = 0; i < 12; ++i)
        paths.add("/graphs/g" + juce::String(i) + ".filtergraph");
    settings.setValue("recentFilterGraphFiles", paths.joinIntoString("\n"));

    const auto recent = readRecentGraphFiles(settings);

    ASSERT_EQ(recent.getNumFiles(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(recent.getFile(i).getFullPathName(), paths[i]);
}

namespace
{
/** One copy of the host as far as its settings go: the settings read from the file at its
    start, not saving themselves, and the writer. */
struct SettingsCopy
{
    // Members are built in declaration order, so settings has read the file before the writer is
    // given it.
    SettingsCopy()
        : settings(getSettingsFile(), inMemoryOptions()), writer(settings, getUserSettingsOptions())
    {
    }

    static juce::PropertiesFile::Options inMemoryOptions()
    {
        auto options = getUserSettingsOptions();
        // Without this the PropertiesFile could save its whole set on its own and undo another
        // copy's changes; only the writer should put anything on disk.
        options.doNotSave = true;
        return options;
    }

    juce::PropertiesFile settings;
    // Declared after settings, so it is destroyed first, while the settings it writes still exist.
    SettingsChangeWriter writer;
};

/** The settings file as it is now. */
juce::StringPairArray onDisk()
{
    // A fresh read on each call, so it shows what the writers left rather than anything a copy
    // holds.
    return juce::PropertiesFile(getSettingsFile(), getUserSettingsOptions()).getAllProperties();
}

class SettingsChangeWriterTest : public ::testing::Test
{
protected:
    // Every copy in these tests starts from these three saved keys: pluginSortMethod 3, a
    // pluginList and one recent graph.
    void SetUp() override
    {
        removeSettingsFolder();
        juce::PropertiesFile start(getSettingsFile(), getUserSettingsOptions());
        start.setValue("pluginSortMethod", 3);
        start.setValue("pluginList",
                       "<KNOWNPLUGINS><BLACKLISTED id=\"/plug-ins/Crashes.vst3\"/></KNOWNPLUGINS>");
        start.setValue("recentFilterGraphFiles", "/graphs/old.filtergraph");
        ASSERT_TRUE(start.save());
    }

    void TearDown() override { removeSettingsFolder(); }
};
} // namespace

// Both copies read the file before either writes. If a writer saved its copy's whole set, the
// second write would bring back pluginSortMethod 3 and lose pluginScanMode, which the checks below
// would catch.
TEST_F(SettingsChangeWriterTest, EachCopyWritesOnlyTheKeysItChangedOntoWhatTheFileHolds)
{
    SettingsCopy first;
    SettingsCopy second;

    first.settings.setValue("pluginSortMethod", 1);
    first.settings.setValue("pluginScanMode", 1);
    ASSERT_TRUE(first.writer.writeChanges());
    second.settings.setValue("mainWindowPos", "40 30 600 500");
    second.settings.removeValue("pluginList");
    ASSERT_TRUE(second.writer.writeChanges());

    auto file = onDisk();
    EXPECT_EQ(file["pluginSortMethod"], "1") << "the first copy's change stays";
    EXPECT_EQ(file["pluginScanMode"], "1");
    EXPECT_EQ(file["mainWindowPos"], "40 30 600 500");
    EXPECT_FALSE(file.containsKey("pluginList")) << "removed by the second copy";
    EXPECT_EQ(file["recentFilterGraphFiles"], "/graphs/old.filtergraph");

    // A key both change ends as the one who wrote last left it; nothing else moves.
    first.settings.setValue("mainWindowPos", "10 10 700 560");
    ASSERT_TRUE(first.writer.writeChanges());
    second.settings.setValue("mainWindowPos", "90 90 640 480");
    // The second copy writes last, so its window position wins over the first copy's.
    ASSERT_TRUE(second.writer.writeChanges());
    file = onDisk();
    EXPECT_EQ(file["mainWindowPos"], "90 90 640 480");
    EXPECT_EQ(file["pluginSortMethod"], "1");
    EXPECT_FALSE(file.containsKey("pluginList"));
}

// Nothing reaches the file when a value is set; it gets there after the message loop turns, and a
// change made just before the copy ends is on disk once the block closes.
TEST_F(SettingsChangeWriterTest, AChangeIsWrittenAtTheNextTurnOfTheMessageLoopAndWhenTheWriterGoes)
{
    {
        SettingsCopy copy;
        copy.settings.setValue("runMinimized", true);
        // Checked before any message is pumped, so an immediate write would fail here.
        EXPECT_FALSE(onDisk().containsKey("runMinimized"));
        EXPECT_TRUE(pumpMessagesUntil([] { return onDisk()["runMinimized"] == "1"; }));

        copy.settings.setValue("doublePrecisionProcessing", true);
    }
    // Written when the copy, and its writer, went out of scope, with no pumping in between.
    EXPECT_EQ(onDisk()["doublePrecisionProcessing"], "1");
    // Still 3 from SetUp: neither change touched it.
    EXPECT_EQ(onDisk()["pluginSortMethod"], "3");
}

// The file turns unreadable after the copy has read it. With nothing to merge into, the broken
// file is kept aside and the copy's whole set is written, so the keys from SetUp come back
// alongside the change.
TEST_F(SettingsChangeWriterTest, AFileThatStoppedReadingIsKeptAsideAndGetsEveryKeyOfTheCopy)
{
    SettingsCopy copy;
    const juce::String broken = "<PROPERTIES><VALUE name=\"runMinimized\"";
    ASSERT_TRUE(getSettingsFile().replaceWithText(broken));

    copy.settings.setValue("runMinimized", false);
    ASSERT_TRUE(copy.writer.writeChanges());

    EXPECT_EQ(getSettingsFile().getSiblingFile("ZavoHost.settings.bad").loadFileAsString(), broken);
    const auto file = onDisk();
    EXPECT_EQ(file["runMinimized"], "0");
    EXPECT_EQ(file["pluginSortMethod"], "3");
    EXPECT_EQ(file["recentFilterGraphFiles"], "/graphs/old.filtergraph");
}

// First: before /old, ours /a then /old, file /old, which gives /a then /old. Second: before /old,
// ours /b then /old, file /a then /old, which gives /b, /a, /old.
TEST_F(SettingsChangeWriterTest, TheRecentGraphsOfBothCopiesAreKeptMostRecentFirst)
{
    SettingsCopy first;
    SettingsCopy second;

    addRecentGraphFile(first.settings, juce::File("/graphs/a.filtergraph"));
    ASSERT_TRUE(first.writer.writeChanges());
    addRecentGraphFile(second.settings, juce::File("/graphs/b.filtergraph"));
    ASSERT_TRUE(second.writer.writeChanges());
    EXPECT_EQ(onDisk()["recentFilterGraphFiles"],
              "/graphs/b.filtergraph\n/graphs/a.filtergraph\n/graphs/old.filtergraph");

    // The first copy opens its old graph again.
    addRecentGraphFile(first.settings, juce::File("/graphs/old.filtergraph"));
    ASSERT_TRUE(first.writer.writeChanges());
    // The first copy's /old counts as used since its last write, so it moves to the front; then
    // the file's entries follow with /old left out.
    EXPECT_EQ(onDisk()["recentFilterGraphFiles"],
              "/graphs/old.filtergraph\n/graphs/b.filtergraph\n/graphs/a.filtergraph");
}

namespace
{
/** A recent list that went from before to ours in one copy while the file came to hold onFile,
    and what is stored. Lists are written with "|" between entries here. */
struct RecentMergeRow
{
    const char* description;
    const char* before;
    const char* ours;
    const char* onFile;
    const char* stored;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const RecentMergeRow& row, std::ostream* out)
{
    *out << '"' << row.description << '"';
}

// Only entries that are new or moved to the front since before come from ours, then the file's
// entries without them. "two files used": /a and /b are new, /x is not, then /c and /x from the
// file. "at most ten": /new, /other and /1 to /8 make ten, so /9 is cut.
const RecentMergeRow recentMergeTable[] = {
    {"one file used, another copy's in the file", "", "/b", "/a", "/b|/a"},
    {"two files used", "/x", "/a|/b|/x", "/c|/x", "/a|/b|/c|/x"},
    {"an older file used again", "/x|/y", "/y|/x", "/a|/x|/y", "/y|/a|/x"},
    {"the file emptied meanwhile", "/x", "/a|/x", "", "/a"},
    {"at most ten", "/1|/2|/3|/4|/5|/6|/7|/8|/9|/10", "/new|/1|/2|/3|/4|/5|/6|/7|/8|/9",
     "/other|/1|/2|/3|/4|/5|/6|/7|/8|/9", "/new|/other|/1|/2|/3|/4|/5|/6|/7|/8"},
};

juce::String lines(const char* entries)
{
    // Newlines, as the stored list joins its entries.
    return juce::String(entries).replaceCharacter('|', '\n');
}

class RecentMergeTest : public ::testing::TestWithParam<RecentMergeRow>
{
};
} // namespace

TEST_P(RecentMergeTest, TheFilesUsedSinceComeFirstThenTheFilesEntries)
{
    const auto& row = GetParam();
    EXPECT_EQ(mergeRecentGraphFiles(lines(row.before), lines(row.ours), lines(row.onFile)),
              lines(row.stored));
}

INSTANTIATE_TEST_SUITE_P(Lists, RecentMergeTest, ::testing::ValuesIn(recentMergeTable));

namespace
{
/** Something other than a regular file in the settings file's place, made by a test. */
struct NotRegularCase
{
    const char* description;
    /** Makes it at path. */
    std::function<void(const juce::File& path)> make;
    /** Whether path is it. */
    std::function<bool(const juce::File& path)> is;
    const char* reason;
};

// Names the row in test output.
void PrintTo(const NotRegularCase& row, std::ostream* out)
{
    *out << '"' << row.description << '"';
}

// Each row pairs a way to make the thing with a way to tell it is still the same thing after it
// has been moved.
const NotRegularCase notRegularCases[] = {
    {"a FIFO", [](const juce::File& path) { EXPECT_EQ(mkfifo(path.getFullPathName().toRawUTF8(), 0600), 0); },
     [](const juce::File& path) { return std::filesystem::is_fifo(path.getFullPathName().toStdString()); },
     "it is a FIFO, not a regular file"},
    {"a folder",
     [](const juce::File& path)
     {
         EXPECT_TRUE(path.createDirectory().wasOk());
         // For a folder, "is" looks at this file inside it, so being kept means moved with its
         // contents.
         EXPECT_TRUE(path.getChildFile("mine.txt").replaceWithText("the user's"));
     },
     [](const juce::File& path) { return path.getChildFile("mine.txt").loadFileAsString() == "the user's"; },
     "it is a folder, not a regular file"},
};

class NotRegularSettingsTest : public ::testing::TestWithParam<NotRegularCase>
{
protected:
    // Only the parent folder is made; each row puts its FIFO or folder directly at the settings
    // file's path.
    void SetUp() override
    {
        removeSettingsFolder();
        ASSERT_TRUE(getSettingsFile().getParentDirectory().createDirectory());
    }
    void TearDown() override { removeSettingsFolder(); }

    static juce::File keptFile() { return getSettingsFile().getSiblingFile("ZavoHost.settings.bad"); }
};
} // namespace

INSTANTIATE_TEST_SUITE_P(InPlaceOfTheFile, NotRegularSettingsTest, ::testing::ValuesIn(notRegularCases));

// A FIFO was opened for reading, which waits for a writer: the host never reached its window.
TEST_P(NotRegularSettingsTest, AtStartItIsMovedAsideUnreadAndTheSettingsStartFromDefaults)
{
    // Made before the settings open, so the host meets it at start.
    GetParam().make(getSettingsFile());

    auto settings = openUserSettings();

    // The reason is compared as exact text.
    EXPECT_EQ(settings->getNotRegularReason(), GetParam().reason);
    EXPECT_EQ(settings->getKeptUnreadableFile(), keptFile());
    EXPECT_TRUE(GetParam().is(keptFile())) << "kept as it was";
    // Zero keys: nothing was read from it.
    EXPECT_EQ(settings->getUserSettings()->getAllProperties().size(), 0);

    settings->getUserSettings()->setValue("pluginScanMode", 1);
    ASSERT_TRUE(settings->writeChanges());
    EXPECT_EQ(onDisk()["pluginScanMode"], "1") << "a regular file took its place";
    EXPECT_TRUE(GetParam().is(keptFile())) << "and the kept one is untouched";
}

// A FIFO was read to merge the changes into, which waits; a folder was never replaced, but the
// changes were never written either.
TEST_P(NotRegularSettingsTest, InPlaceOfTheFileLaterItIsMovedAsideBeforeTheChangesAreWritten)
{
    // The copy opens with no file there; the FIFO or folder appears only afterwards, before the
    // writer runs.
    SettingsCopy copy;
    copy.settings.setValue("runMinimized", true);
    GetParam().make(getSettingsFile());

    ASSERT_TRUE(copy.writer.writeChanges());

    EXPECT_TRUE(GetParam().is(keptFile()));
    // A regular file now holds the copy's change.
    EXPECT_EQ(onDisk()["runMinimized"], "1");
}
