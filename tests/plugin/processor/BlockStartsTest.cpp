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

TEST(BlockStartsTest, AWaitReturnsWhenNothingPlaysOrTheWaiterGivesUp)
{
    BlockStarts starts;
    starts.prepare(48000.0, 48000 * 600); // ten-minute blocks: only an early return ends the test

    starts.waitForStarts(2, always); // never played
    starts.markStart();
    starts.waitForStarts(2, [] { return false; });

    BlockStarts unprepared;
    unprepared.markStart();
    unprepared.waitForStarts(2, always); // no block length: the 50 ms slack, then idle
}
