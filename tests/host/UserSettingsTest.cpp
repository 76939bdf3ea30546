#include "UserSettings.h"
#include "HostTestSupport.h"

using namespace zavo::test;

namespace
{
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
    bool exists;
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

class UserSettingsTest : public ::testing::TestWithParam<SettingsFileCase>
{
protected:
    void SetUp() override { removeSettingsFolder(); }
    void TearDown() override { removeSettingsFolder(); }

    static void writeSettingsFile(const std::string& content)
    {
        getSettingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE(getSettingsFile().replaceWithData(content.data(), content.size()));
    }

    static juce::File keptFile() { return getSettingsFile().getSiblingFile("ZavoHost.settings.bad"); }
};
} // namespace

TEST_P(UserSettingsTest, StartsFromWhatTheFileHoldsAndKeepsWhatItCannotRead)
{
    const auto& testCase = GetParam();
    SCOPED_TRACE(testCase.description);
    if (testCase.exists)
        writeSettingsFile(testCase.content);

    auto settings = openUserSettings();

    EXPECT_EQ(settings->getUserSettings()->getAllProperties().size(), testCase.keysRead);
    EXPECT_EQ(keptFile().existsAsFile(), testCase.keptAside);
    if (testCase.keptAside)
    {
        juce::MemoryBlock kept;
        ASSERT_TRUE(keptFile().loadFileAsData(kept));
        EXPECT_EQ(kept, juce::MemoryBlock(testCase.content.data(), testCase.content.size()))
            << "the unreadable file is kept byte for byte";
        EXPECT_FALSE(getSettingsFile().exists()) << "the unreadable file left its place for the new one";
    }

    // The host's defaults go into the file later, without touching the kept one.
    settings->getUserSettings()->setValue("pluginScanMode", 0);
    ASSERT_TRUE(settings->getUserSettings()->save());
    const auto written = juce::parseXML(getSettingsFile());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->getTagName(), "PROPERTIES");
    EXPECT_EQ(keptFile().existsAsFile(), testCase.keptAside);
}

INSTANTIATE_TEST_SUITE_P(SettingsFiles, UserSettingsTest, ::testing::ValuesIn(settingsFileCases));

TEST(UserSettingsFile, LivesInTheHiddenFolderOfTheHostInTheHome)
{
    EXPECT_EQ(getSettingsFile(), getTestHome().getChildFile(".ZavoHost/ZavoHost.settings"));
}

TEST(UserSettingsFile, AnEarlierKeptFileIsNotOverwritten)
{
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
