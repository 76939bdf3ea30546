/*
 * Checks chooseStartupFile, which picks the one graph file to open at start from the command-line
 * parameters, the working folder and the recently opened list. Each case builds its parameters and
 * recent list from names in a temporary folder, then compares the chosen file and the list of
 * parameters reported as not being regular files. The table expects the first parameter that
 * exists as a regular file to win, with folders and FIFOs before it reported. When no parameter
 * qualifies, it expects the most recent entry to be chosen, even one that is missing or a folder.
 */
#include "StartupFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zavo::test;

namespace
{
/** One start: the command-line parameters and the recent list (names of the files below, or
    "<abs>" + name for an absolute path), the name expected, empty for none, and the parameters
    expected to be named as no regular file. */
struct StartupCase
{
    const char* description;
    std::vector<std::string> parameters;
    std::vector<std::string> recent;
    std::string expected;
    // Defaults to empty, so rows without non-regular parameters can leave it out.
    std::vector<std::string> notRegular = {};
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const StartupCase& row, std::ostream* out)
{
    *out << '"' << row.description << '"';
}

class StartupFileTest : public ::testing::TestWithParam<StartupCase>
{
protected:
    // Each test gets its own files: four regular graphs, a subfolder holding one more, a plain
    // folder and a FIFO, which are the kinds the choice must tell apart.
    StartupFileTest()
    {
        folder.getChildFile("first.filtergraph").replaceWithText("x");
        folder.getChildFile("second.filtergraph").replaceWithText("x");
        folder.getChildFile("recent.filtergraph").replaceWithText("x");
        folder.getChildFile("older.filtergraph").replaceWithText("x");
        folder.getChildFile("sub").createDirectory();
        folder.getChildFile("sub/inner.filtergraph").replaceWithText("x");
        folder.getChildFile("a folder").createDirectory();
        // mkfifo returns 0 on success. The FIFO is a path that exists but is not a regular file;
        // 0600 gives only the owner read and write.
        EXPECT_EQ(mkfifo(folder.getChildFile("pipe.filtergraph").getFullPathName().toRawUTF8(), 0600), 0);
    }

    [[nodiscard]] juce::String resolve(const std::string& name) const
    {
        // rfind at position 0 matches only a prefix, so "<abs>recent.filtergraph" becomes the
        // folder's full path joined with "recent.filtergraph". Other names stay relative.
        if (name.rfind("<abs>", 0) == 0)
            return folder.getChildFile(name.substr(5)).getFullPathName();
        return name;
    }

    juce::File folder = makeTempFolder("startup");
};

const StartupCase startupCases[] = {
    {"nothing at all", {}, {}, ""},
    {"a relative name in the working folder",
     {"first.filtergraph"},
     {"<abs>recent.filtergraph"},
     "first.filtergraph"},
    {"a relative path below it", {"sub/inner.filtergraph"}, {}, "sub/inner.filtergraph"},
    {"an absolute path", {"<abs>second.filtergraph"}, {}, "second.filtergraph"},
    {"the first existing of two", {"first.filtergraph", "second.filtergraph"}, {}, "first.filtergraph"},
    {"missing files and switches skipped",
     {"--verbose", "missing.filtergraph", "second.filtergraph"},
     {},
     "second.filtergraph"},
    {"a folder is no file", {"a folder", "second.filtergraph"}, {}, "second.filtergraph", {"a folder"}},
    {"nor is a FIFO",
     {"pipe.filtergraph", "missing.filtergraph"},
     {"<abs>recent.filtergraph"},
     "recent.filtergraph",
     {"pipe.filtergraph"}},
    {"what follows the candidate is not looked at",
     {"first.filtergraph", "a folder"},
     {},
     "first.filtergraph"},
    {"no file named: the most recent graph",
     {"missing.filtergraph"},
     {"<abs>recent.filtergraph", "<abs>older.filtergraph"},
     "recent.filtergraph"},
    {"a deleted most recent graph is still the only candidate",
     {},
     {"<abs>deleted.filtergraph", "<abs>older.filtergraph"},
     "deleted.filtergraph"},
    {"a folder as most recent entry is still the only candidate",
     {},
     {"<abs>a folder", "<abs>older.filtergraph"},
     "a folder"},
};
} // namespace

TEST_P(StartupFileTest, PicksTheOneCandidate)
{
    const auto& testCase = GetParam();
    SCOPED_TRACE(testCase.description);

    juce::StringArray parameters;
    for (const auto& parameter : testCase.parameters)
        parameters.add(resolve(parameter));
    juce::RecentlyOpenedFilesList recent;
    // The entries are added in reverse because each added file becomes the newest, so the row's
    // first entry ends up as the most recent.
    for (auto entry = testCase.recent.rbegin(); entry != testCase.recent.rend(); ++entry)
        recent.addFile(juce::File(resolve(*entry)));

    // The temporary folder is passed as the working folder, against which relative parameters are
    // resolved.
    const auto choice = chooseStartupFile(parameters, folder, recent);

    // An empty expected name means no file at all, so the choice is compared with a
    // default-constructed File.
    if (testCase.expected.empty())
        EXPECT_EQ(choice.file, juce::File());
    else
        EXPECT_EQ(choice.file, folder.getChildFile(testCase.expected));

    juce::Array<juce::File> notRegular;
    for (const auto& name : testCase.notRegular)
        notRegular.add(folder.getChildFile(name));
    EXPECT_EQ(choice.notRegular, notRegular);
}

INSTANTIATE_TEST_SUITE_P(Starts, StartupFileTest, ::testing::ValuesIn(startupCases));
