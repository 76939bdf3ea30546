#include "BlockStarts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using zavo::BlockStarts;

namespace
{
/** A clock the test sets by hand, standing at whatever time since its origin a test picks. */
std::atomic<std::int64_t> manualTime{0};
std::int64_t manualClock() noexcept
{
    return manualTime.load();
}

constexpr std::int64_t millisecond = 1'000'000;
constexpr std::int64_t second = 1000 * millisecond;

/** How long a wait took on the manual clock, which each poll of the waiter moves on by a
    millisecond. A waiter still asked after ten simulated seconds gives up, so that a wait
    that would go on returns. */
struct Wait
{
    std::int64_t took = 0;
    bool gaveUp = false;
};

Wait timeWait(const BlockStarts& starts, bool waiterWantsToWait = true)
{
    Wait wait;
    const auto from = manualTime.load();
    starts.waitForStarts(2,
                         [&]
                         {
                             manualTime += millisecond;
                             wait.gaveUp = !waiterWantsToWait || manualTime - from > 10 * second;
                             return !wait.gaveUp;
                         });
    wait.took = manualTime - from;
    return wait;
}

/** A host playing on its own thread, one block each time the waiter asks for one: the waiter's
    poll waits until the block has started, moving the manual clock on by the block's length.
    Every block thus starts while the waiter waits, between two of its looks at the count, and
    the clock never tells the waiter that the host has stopped. */
class PlayingHost
{
public:
    PlayingHost(BlockStarts& starts, std::int64_t blockLength)
        : thread(
              [this, &starts, blockLength]
              {
                  while (!stopping)
                  {
                      if (played == requested)
                      {
                          std::this_thread::yield();
                          continue;
                      }
                      manualTime += blockLength;
                      starts.markStart();
                      ++played;
                  }
              })
    {
    }
    ~PlayingHost()
    {
        stopping = true;
        thread.join();
    }
    PlayingHost(const PlayingHost&) = delete;
    PlayingHost& operator=(const PlayingHost&) = delete;

    /** The waiter's poll: has the host play the next block and waits until it has started. */
    bool playABlock()
    {
        ++requested;
        while (played != requested)
            std::this_thread::yield();
        return true;
    }

    std::atomic<int> played{0};

private:
    std::atomic<int> requested{0};
    std::atomic<bool> stopping{false};
    std::thread thread; // last: it starts once the members it uses exist
};

/** The clock's origin is the machine's boot for the steady clock: a machine just started, one
    up for twenty minutes, one up for a month. */
class BlockStartsClockTest : public testing::TestWithParam<std::int64_t>
{
protected:
    BlockStartsClockTest() { manualTime = GetParam(); }
};
} // namespace

TEST(BlockStartsTest, AWaitWhilePlayingEndsOnlyAfterTheGivenNumberOfBlocksHaveStarted)
{
    manualTime = second;
    BlockStarts starts(manualClock);
    starts.prepare(48000.0, 48);
    starts.markStart(); // the host has been playing
    PlayingHost host(starts, millisecond);

    for (const int count : {1, 2, 3})
        for (int round = 0; round < 20; ++round)
        {
            const auto before = host.played.load();
            starts.waitForStarts(count, [&host] { return host.playABlock(); });
            EXPECT_EQ(host.played - before, count) << "round " << round;
        }
}

TEST_P(BlockStartsClockTest, AWaitReturnsAtOnceWhenNoBlockHasEverStarted)
{
    BlockStarts starts(manualClock);
    starts.prepare(48000.0, 48000 * 600); // ten-minute blocks: waiting for any would show

    const auto wait = timeWait(starts);
    EXPECT_EQ(wait.took, 0);
    EXPECT_FALSE(wait.gaveUp);
}

TEST_P(BlockStartsClockTest, AWaitReturnsOnceNoBlockHasStartedForTwoBlocksAndTheSlack)
{
    const struct
    {
        const char* name;
        int blockSize;
        std::int64_t idleAfter;
    } cases[] = {
        {"10 ms blocks", 480, 70 * millisecond},
        {"unprepared: no block length", 0, 50 * millisecond},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BlockStarts starts(manualClock);
        if (c.blockSize > 0)
            starts.prepare(48000.0, c.blockSize);
        starts.markStart(); // the host played once, then stopped

        const auto wait = timeWait(starts);
        EXPECT_GT(wait.took, c.idleAfter);
        EXPECT_LE(wait.took, c.idleAfter + millisecond);
        EXPECT_FALSE(wait.gaveUp);
    }
}

TEST_P(BlockStartsClockTest, AWaitReturnsWhenTheWaiterGivesUp)
{
    BlockStarts starts(manualClock);
    starts.prepare(48000.0, 48000 * 600);
    starts.markStart();

    const auto wait = timeWait(starts, false);
    EXPECT_EQ(wait.took, millisecond) << "asked once";
}

INSTANTIATE_TEST_SUITE_P(Uptimes, BlockStartsClockTest,
                         testing::Values(second, 20 * 60 * second, 30 * 24 * 3600 * second));
