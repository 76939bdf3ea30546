#include "StartupFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace zavo::test;

namespace
{
/** One start: the command-line parameters and the recent list (names of the files below, or
    "<abs>" + name for an absolute path), and the name expected, empty for none. */
struct StartupCase
{
    const char* description;
    std::vector<std::string> parameters;
    std::vector<std::string> recent;
    std::string expected;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const StartupCase& row, std::ostream* out)
{
    *out << '"' << row.description << '"';
}

class StartupFileTest : public ::testing::TestWithParam<StartupCase>
{
protected:
    StartupFileTest()
    {
        folder.getChildFile("first.filtergraph").replaceWithText("x");
        folder.getChildFile("second.filtergraph").replaceWithText("x");
        folder.getChildFile("recent.filtergraph").replaceWithText("x");
        folder.getChildFile("older.filtergraph").replaceWithText("x");
        folder.getChildFile("sub").createDirectory();
        folder.getChildFile("sub/inner.filtergraph").replaceWithText("x");
        folder.getChildFile("a folder").createDirectory();
    }

    [[nodiscard]] juce::String resolve(const std::string& name) const
    {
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
    {"a folder is no file", {"a folder", "second.filtergraph"}, {}, "second.filtergraph"},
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
    for (auto entry = testCase.recent.rbegin(); entry != testCase.recent.rend(); ++entry)
        recent.addFile(juce::File(resolve(*entry)));

    const auto chosen = chooseStartupFile(parameters, folder, recent);

    if (testCase.expected.empty())
        EXPECT_EQ(chosen, juce::File());
    else
        EXPECT_EQ(chosen, folder.getChildFile(testCase.expected));
}

INSTANTIATE_TEST_SUITE_P(Starts, StartupFileTest, ::testing::ValuesIn(startupCases));
