#include "BlockStarts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using zavo::BlockStarts;

namespace
{
/** Marks a block start every millisecond, like a host playing 48-sample blocks at 48 kHz. */
class PlayingHost
{
public:
    explicit PlayingHost(BlockStarts& starts)
        : thread(
              [this, &starts]
              {
                  while (!stopping)
                  {
                      starts.markStart();
                      ++marked;
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

    std::atomic<long> marked{0};

private:
    std::atomic<bool> stopping{false};
    std::thread thread; // last: it starts once the members it uses exist
};

const auto always = [] { return true; };
} // namespace

TEST(BlockStartsTest, AWaitWhilePlayingEndsOnlyAfterTheGivenNumberOfBlocksHaveStarted)
{
    BlockStarts starts;
    starts.prepare(48000.0, 48);
    const PlayingHost host(starts);
    while (host.marked < 3)
        std::this_thread::yield();

    for (int round = 0; round < 50; ++round)
    {
        const auto before = host.marked.load();
        starts.waitForStarts(2, always);
        EXPECT_GE(host.marked.load(), before + 2) << "round " << round;
    }
}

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

/** The clock's origin is the machine's boot for the steady clock: a machine just started, one
    up for twenty minutes, one up for a month. */
class BlockStartsClockTest : public testing::TestWithParam<std::int64_t>
{
protected:
    BlockStartsClockTest() { manualTime = GetParam(); }
};
} // namespace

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
