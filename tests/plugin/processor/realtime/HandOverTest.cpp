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
    std::atomic<int> parts{0};
    std::atomic<bool> blockUnderWay{false};
    std::atomic<bool> endBlock{false};

    std::thread audio(
        [&]
        {
            ASSERT_TRUE(handOver.tryClaim());
            blockUnderWay.store(true);
            while (!endBlock.load())
                std::this_thread::yield();
            parts.store(1); // the block's last use of the parts
            handOver.release();
            // Every later block finds the writer holding the parts and skips them.
            while (parts.load() != 2)
                if (handOver.tryClaim())
                {
                    parts.store(-1);
                    handOver.release();
                }
        });

    while (!blockUnderWay.load())
        std::this_thread::yield();
    handOver.shut();
    std::thread ender([&] { endBlock.store(true); });
    handOver.waitForRelease();
    EXPECT_EQ(parts.load(), 1) << "the writer went on while the block still used the parts";
    parts.store(2);
    ender.join();
    audio.join();
    EXPECT_EQ(parts.load(), 2);
}
} // namespace
