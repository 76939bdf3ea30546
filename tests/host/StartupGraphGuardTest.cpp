/*
 * Tests a guard that keeps one marker file per process in a settings folder, naming the graph that
 * copy of the host is opening, so that a later start can skip a graph whose opening never
 * returned. beginOpening writes the marker and holds a lock on it, while endOpening or the guard's
 * destruction removes it. takeUnfinishedOpening reports and removes an unlocked marker for the
 * given graph; it leaves markers that a running copy still locks or that name other graphs.
 * Further tests check that FIFOs at marker paths neither block the start nor get replaced, and
 * check the wording of the message about a skipped opening.
 */
#include "StartupGraphGuard.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace
{
class StartupGraphGuardTest : public ::testing::Test
{
protected:
    /** A marker as a copy of the host leaves it when it ends during its opening: no process
        holds its lock any more. */
    [[nodiscard]] juce::File leaveMarker(int processId, const juce::File& graphFile) const
    {
        // The name carries the process id and ends in ".opening", and the content is the graph's
        // full path. The other-graph test shows that the guard matches markers by this path.
        const auto marker = folder.getChildFile("ZavoHost." + juce::String(processId) + ".opening");
        EXPECT_TRUE(folder.createDirectory().wasOk());
        EXPECT_TRUE(marker.replaceWithText(graphFile.getFullPathName()));
        return marker;
    }

    [[nodiscard]] int countMarkers() const
    {
        // The pattern also matches the ".opening.new" files that a process writes before a marker
        // takes its final name.
        return folder.getNumberOfChildFiles(juce::File::findFiles, "*.opening*");
    }

    const juce::File folder = zavo::test::makeTempFolder("guard").getChildFile("settings");
    // The name holds an apostrophe and a space, so the full path carried in markers and messages
    // is not a plain word.
    const juce::File graph = folder.getSiblingFile("Studio's room.filtergraph");
    const juce::File otherGraph = folder.getSiblingFile("hall.filtergraph");
};

TEST_F(StartupGraphGuardTest, AnOpeningThatNeverReturnedSkipsThatGraphOnceThenItIsTriedAgain)
{
    const auto marker = leaveMarker(4242, graph);

    // A fresh guard finds the ended copy's marker for this graph, reports it and removes it, so
    // the next guard finds nothing.
    EXPECT_TRUE(StartupGraphGuard(folder).takeUnfinishedOpening(graph));
    EXPECT_FALSE(marker.exists());
    EXPECT_FALSE(StartupGraphGuard(folder).takeUnfinishedOpening(graph));
}

TEST_F(StartupGraphGuardTest, AnotherGraphOpensAndTheMarkerWaitsForItsOwnGraph)
{
    const auto marker = leaveMarker(4242, graph);

    EXPECT_FALSE(StartupGraphGuard(folder).takeUnfinishedOpening(otherGraph));
    EXPECT_TRUE(marker.existsAsFile());
    EXPECT_TRUE(StartupGraphGuard(folder).takeUnfinishedOpening(graph));
}

TEST_F(StartupGraphGuardTest, AnOpeningStillRunningInAnotherCopyIsNoReasonToSkip)
{
    // The lock of a running copy's marker holds against every other open of the file.
    StartupGraphGuard running(folder);
    // running has begun opening and holds its marker's lock, so exactly one marker exists.
    ASSERT_TRUE(running.beginOpening(graph));
    EXPECT_EQ(countMarkers(), 1);

    StartupGraphGuard starting(folder);
    EXPECT_FALSE(starting.takeUnfinishedOpening(graph));
    EXPECT_EQ(countMarkers(), 1) << "the running copy's marker stays";

    running.endOpening();
    EXPECT_EQ(countMarkers(), 0);
    EXPECT_FALSE(StartupGraphGuard(folder).takeUnfinishedOpening(graph));
}

TEST_F(StartupGraphGuardTest, AnOpeningThatReturnedLeavesNoMarker)
{
    {
        StartupGraphGuard guard(folder);
        ASSERT_TRUE(guard.beginOpening(graph));
        guard.endOpening();
        EXPECT_EQ(countMarkers(), 0);
    }
    {
        // A guard that goes before its opening ended takes its marker with it.
        StartupGraphGuard guard(folder);
        ASSERT_TRUE(guard.beginOpening(graph));
    }
    EXPECT_EQ(countMarkers(), 0);
    EXPECT_FALSE(StartupGraphGuard(folder).takeUnfinishedOpening(graph));
}

TEST_F(StartupGraphGuardTest, FifosInTheMarkersPlacesHoldNoStart)
{
    // Where another copy's marker would lie, and where this process writes its own first.
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const auto others = folder.getChildFile("ZavoHost.4242.opening");
    const auto own = folder.getChildFile("ZavoHost." + juce::String(::getpid()) + ".opening.new");
    ASSERT_TRUE(zavo::test::makeFifo(others));
    ASSERT_TRUE(zavo::test::makeFifo(own));

    // The guard runs on another thread, so that a blocking open of a FIFO cannot hang the test;
    // the main thread waits at most 5 s.
    auto start =
        std::async(std::launch::async,
                   [this]
                   {
                       StartupGraphGuard guard(folder);
                       return std::make_pair(guard.takeUnfinishedOpening(graph), guard.beginOpening(graph));
                   });
    const auto returned = start.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Opening a FIFO read-write and non-blocking supplies the missing end for any open blocked on
    // it, and the handle is closed again at once.
    if (!returned)
    {
        // Let the blocked opens go, so that the test ends.
        for (const auto& fifo : {others, own})
            if (const auto handle = ::open(fifo.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK);
                handle >= 0)
                ::close(handle);
    }
    ASSERT_TRUE(returned) << "a FIFO held the start";
    const auto [unfinished, began] = start.get();
    // The other copy's FIFO does not count as an unfinished opening, and beginOpening will not use
    // the FIFO at its own path.
    EXPECT_FALSE(unfinished);
    EXPECT_FALSE(began) << "a FIFO is no place for a marker";
    for (const auto& fifo : {others, own})
    {
        // Both paths must still be FIFOs afterwards, neither removed nor replaced by a regular
        // file.
        struct stat status = {};
        EXPECT_TRUE(::stat(fifo.getFullPathName().toRawUTF8(), &status) == 0 && S_ISFIFO(status.st_mode))
            << fifo.getFullPathName() << " is left as it was";
    }
}

TEST_F(StartupGraphGuardTest, TheMessageSaysWhatTheNextStartDoes)
{
    struct Row
    {
        bool mostRecent;
        const char* says;
        const char* neverSays;
    };
    // Each wording is also checked for the absence of the phrase that belongs only to the other
    // one.
    const Row rows[] = {
        {true, "The next start opens it again, unless its command line names another graph", "only when"},
        {false, "The next start opens it again only when its command line names it.", "unless"},
    };

    for (const auto& row : rows)
    {
        const auto message = StartupGraphGuard::describeSkippedOpening(graph, row.mostRecent);
        EXPECT_TRUE(message.contains(graph.getFullPathName())) << message;
        EXPECT_TRUE(message.contains(row.says)) << message;
        EXPECT_FALSE(message.contains(row.neverSays)) << message;
    }
}

TEST_F(StartupGraphGuardTest, TheMarkersLiveBesideTheUserSettings)
{
    // Only the folder's own name is checked, because its parent depends on the user running the
    // tests.
    EXPECT_EQ(StartupGraphGuard::getDefaultMarkerFolder().getFileName(), ".ZavoHost");
}
} // namespace
