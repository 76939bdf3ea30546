#include "StartupGraphGuard.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
class StartupGraphGuardTest : public ::testing::Test
{
protected:
    const juce::File folder = zavo::test::makeTempFolder("guard");
    const juce::File marker = folder.getChildFile("settings").getChildFile("ZavoHost.opening");
    const juce::File graph = folder.getChildFile("room.filtergraph");
};

TEST_F(StartupGraphGuardTest, AnOpeningThatNeverReturnedIsSkippedOnceThenTriedAgain)
{
    // A start that crashes while it opens the graph: the marker stays behind.
    ASSERT_TRUE(StartupGraphGuard(marker).beginOpening(graph));
    EXPECT_TRUE(marker.existsAsFile());

    // The next start learns which graph it must skip.
    EXPECT_EQ(StartupGraphGuard(marker).takeUnfinishedOpening(), graph);
    EXPECT_FALSE(marker.exists());

    // The start after it opens the graph again.
    EXPECT_EQ(StartupGraphGuard(marker).takeUnfinishedOpening(), juce::File());
}

TEST_F(StartupGraphGuardTest, AnOpeningThatReturnedLeavesNoMarker)
{
    StartupGraphGuard guard(marker);
    EXPECT_EQ(guard.takeUnfinishedOpening(), juce::File());
    ASSERT_TRUE(guard.beginOpening(graph));
    guard.endOpening();
    EXPECT_FALSE(marker.exists());
    EXPECT_EQ(StartupGraphGuard(marker).takeUnfinishedOpening(), juce::File());
}

TEST_F(StartupGraphGuardTest, AMarkerWithoutAPathStillSkipsTheStartupGraph)
{
    ASSERT_TRUE(marker.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(marker.replaceWithText(""));
    EXPECT_NE(StartupGraphGuard(marker).takeUnfinishedOpening(), juce::File());
    EXPECT_FALSE(marker.exists());
}

TEST_F(StartupGraphGuardTest, TheMarkerLivesBesideTheUserSettings)
{
    EXPECT_EQ(StartupGraphGuard::getDefaultMarkerFile().getFileName(), "ZavoHost.opening");
    EXPECT_EQ(StartupGraphGuard::getDefaultMarkerFile().getParentDirectory().getFileName(), ".ZavoHost");
}
} // namespace
