/*
 * Tests the mailbox that carries a scan worker's reply to a waiting thread. deliver stores an
 * encoded reply, markWorkerLost records that the worker has gone, and waitForReply returns
 * gotReply, workerGone or timedOut together with the decoded document. The tests expect a pending
 * reply to come out before a loss that followed it, the loss to be reported on every later wait, a
 * new reply to replace one not yet taken, and a waiter on another thread to wake as soon as either
 * event arrives.
 */
#include "ReplyMailbox.h"
#include "ScanMessages.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace
{
// Builds a reply listing the given number of types, so that the count of child elements shows
// which reply was taken.
juce::MemoryBlock listReply(int types)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (int i = 0; i < types; ++i)
    {
        auto* type = found.add(new juce::PluginDescription());
        type->name = "Type " + juce::String(i);
        type->pluginFormatName = "VST3";
    }
    return ScanMessages::encodeReply(found);
}
} // namespace

TEST(ReplyMailboxTest, AWaitWithNothingArrivingTimesOut)
{
    ReplyMailbox mailbox;
    const auto result = mailbox.waitForReply(20ms);
    EXPECT_EQ(result.kind, WorkerWaitResult::Kind::timedOut);
    EXPECT_EQ(result.reply, nullptr);
}

TEST(ReplyMailboxTest, AReplyComesBeforeTheLossThatFollowedItAndTheLossStays)
{
    ReplyMailbox mailbox;
    mailbox.deliver(listReply(2));
    mailbox.markWorkerLost();

    auto first = mailbox.waitForReply(0ms);
    EXPECT_EQ(first.kind, WorkerWaitResult::Kind::gotReply);
    ASSERT_NE(first.reply, nullptr);
    EXPECT_EQ(first.reply->getNumChildElements(), 2);

    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(mailbox.waitForReply(0ms).kind, WorkerWaitResult::Kind::workerGone);
    EXPECT_TRUE(mailbox.isWorkerLost());
}

TEST(ReplyMailboxTest, ARefusedReplyIsAReplyWithoutTypes)
{
    ReplyMailbox mailbox;
    // These 13 bytes are a cut document that decoding refuses. The wait still reports gotReply,
    // but its reply is null.
    mailbox.deliver(juce::MemoryBlock("<LIST><PLUGIN", 13));
    const auto result = mailbox.waitForReply(0ms);
    EXPECT_EQ(result.kind, WorkerWaitResult::Kind::gotReply);
    EXPECT_EQ(result.reply, nullptr);
    EXPECT_EQ(mailbox.waitForReply(0ms).kind, WorkerWaitResult::Kind::timedOut) << "taken once";
}

TEST(ReplyMailboxTest, ANewReplyReplacesOneNobodyTook)
{
    ReplyMailbox mailbox;
    mailbox.deliver(listReply(1));
    mailbox.deliver(listReply(3));
    const auto result = mailbox.waitForReply(0ms);
    ASSERT_NE(result.reply, nullptr);
    EXPECT_EQ(result.reply->getNumChildElements(), 3);
}

TEST(ReplyMailboxTest, AWaiterWakesWhenAnotherThreadDelivers)
{
    for (const auto loss : {false, true})
    {
        ReplyMailbox mailbox;
        std::thread connection(
            [&mailbox, loss]
            {
                // The 30 ms delay lets the main thread be waiting already when the event comes.
                std::this_thread::sleep_for(30ms);
                if (loss)
                    mailbox.markWorkerLost();
                else
                    mailbox.deliver(listReply(1));
            });
        const auto start = std::chrono::steady_clock::now();
        const auto result = mailbox.waitForReply(5000ms);
        const auto waited = std::chrono::steady_clock::now() - start;
        connection.join();

        EXPECT_EQ(result.kind, loss ? WorkerWaitResult::Kind::workerGone : WorkerWaitResult::Kind::gotReply);
        // The 2 s bound lies well under the 5 s timeout, so passing it shows that the event woke
        // the wait.
        EXPECT_LT(waited, 2000ms) << "woken, not timed out";
    }
}
