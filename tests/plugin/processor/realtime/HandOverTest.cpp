/*
 * Tests HandOver, the gate between an audio thread that claims the shared parts for each block and
 * a writer that shuts the gate to take them over. tryClaim succeeds only while the gate is open,
 * and shut reports whether it was already shut. waitForRelease returns once the claim under way
 * has been released, and open lets claims succeed again.
 */
#include "HandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
TEST(HandOverTest, ClaimsFailWhileShutAndSucceedOnceOpen)
{
    zavo::HandOver handOver;
    ASSERT_TRUE(handOver.tryClaim());
    handOver.release();

    EXPECT_FALSE(handOver.shut());
    EXPECT_TRUE(handOver.shut()) << "shut already";
    EXPECT_FALSE(handOver.tryClaim());
    handOver.waitForRelease(); // a failed claim holds nothing

    handOver.open();
    EXPECT_TRUE(handOver.tryClaim());
    handOver.release();
}

TEST(HandOverTest, AWriterWaitsForTheBlockUnderWayAndThenHasThePartsToItself)
{
    zavo::HandOver handOver;
    std::atomic<int> lastUse{0};
    std::atomic<bool> blockUnderWay{false};
    std::atomic<bool> endBlock{false};

    std::thread audio(
        [&]
        {
            if (!handOver.tryClaim())
                return;
            // Signals the main thread that the claim is held, so shut() comes while a block is
            // under way.
            blockUnderWay.store(true);
            while (!endBlock.load())
                std::this_thread::yield();
            lastUse.store(1); // the block's last use of the parts
            handOver.release();
        });

    while (!blockUnderWay.load())
        std::this_thread::yield();
    handOver.shut();
    // The block is ended from a third thread because this thread is blocked in waitForRelease
    // until the claim is released.
    std::thread ender([&] { endBlock.store(true); });
    handOver.waitForRelease();
    EXPECT_EQ(lastUse.load(), 1) << "the writer went on while the block still used the parts";
    ender.join();
    audio.join();
    EXPECT_FALSE(handOver.tryClaim()) << "the next block must find the parts held";
}
} // namespace
