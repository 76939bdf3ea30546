/*
 * Checks how LaunchRole::fromCommandLine picks a role and a pipe name from a command line, and
 * checks the exact text of the worker switch. Each RoleCase row runs through the parameterised
 * fixture, which compares both fields of the result.
 */
#include "LaunchRole.h"

#include <gtest/gtest.h>

namespace
{
struct RoleCase
{
    const char* commandLine;
    LaunchRole::Kind kind;
    const char* pipeName;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const RoleCase& row, std::ostream* out)
{
    *out << '"' << row.commandLine << '"';
}

class LaunchRoleTest : public ::testing::TestWithParam<RoleCase>
{
};

constexpr auto desktop = LaunchRole::Kind::desktop;
constexpr auto worker = LaunchRole::Kind::scanWorker;

// A row gives the worker role only when the trimmed line starts with the switch, in exact case and
// with two dashes, and a non-blank name follows at once. The name ends at the first space, so a
// second switch is ignored. A leading space, a quote or an earlier word gives the desktop role.
const RoleCase roleCases[] = {
    {"", desktop, ""},
    {"--Zavopluginhost:p1f3a9c", worker, "p1f3a9c"},
    {"  --Zavopluginhost:p1f3a9c  ", worker, "p1f3a9c"},
    {"--Zavopluginhost:pabc more words", worker, "pabc"},
    {"--Zavopluginhost:pabc --Zavopluginhost:pdef", worker, "pabc"},
    {"--Zavopluginhost:/run/user/1000/zavo/pabc", worker, "/run/user/1000/zavo/pabc"},
    {"--Zavopluginhost:", desktop, ""},
    {"--Zavopluginhost:   ", desktop, ""},
    {"--Zavopluginhost: pabc", desktop, ""},
    {"graph.filtergraph --Zavopluginhost:pabc", desktop, ""},
    {"--zavopluginhost:pabc", desktop, ""},
    {"--Zavopluginhost pabc", desktop, ""},
    {"-Zavopluginhost:pabc", desktop, ""},
    {"--verbose --unknown=3", desktop, ""},
    {"graph.filtergraph other.filtergraph", desktop, ""},
    {"\"--Zavopluginhost:pabc\"", desktop, ""},
};
} // namespace

TEST_P(LaunchRoleTest, DecidesTheRoleAndPipeFromTheCommandLine)
{
    const auto& [commandLine, kind, pipeName] = GetParam();
    const auto role = LaunchRole::fromCommandLine(commandLine);
    EXPECT_EQ(role.kind, kind);
    // Desktop rows expect an empty pipe name, compared as an empty juce::String.
    EXPECT_EQ(role.pipeName, juce::String(pipeName));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, LaunchRoleTest, ::testing::ValuesIn(roleCases));

TEST(LaunchRoleSwitch, IsTheScannersWorkerSwitch)
{
    EXPECT_EQ(LaunchRole::workerSwitch(), "--Zavopluginhost:");
}
