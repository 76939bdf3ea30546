/*
 * Passes replies and the loss of the worker from the connection's thread to one waiting thread,
 * through a mutex and a condition variable.
 */
#include "ReplyMailbox.h"

#include "ScanMessages.h"

void ReplyMailbox::deliver(const juce::MemoryBlock& message)
{
    // Decoded outside the lock, so parsing never holds up the waiter.
    auto decoded = ScanMessages::decodeReply(message);
    {
        const std::scoped_lock guard(lock);
        reply = std::move(decoded);
        replyArrived = true;
    }
    signal.notify_one();
}

void ReplyMailbox::markWorkerLost()
{
    {
        const std::scoped_lock guard(lock);
        workerLost = true;
    }
    signal.notify_one();
}

bool ReplyMailbox::isWorkerLost() const
{
    const std::scoped_lock guard(lock);
    return workerLost;
}

WorkerWaitResult ReplyMailbox::waitForReply(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(lock);
    // The predicate skips spurious wake-ups. Because replyArrived is tested first below, a reply
    // wins over a later loss.
    signal.wait_for(guard, timeout, [this] { return replyArrived || workerLost; });

    WorkerWaitResult result;
    if (replyArrived)
    {
        result.kind = WorkerWaitResult::Kind::gotReply;
        result.reply = std::move(reply);
        // Cleared so the next wait waits for a new reply; workerLost is never cleared.
        replyArrived = false;
    }
    else if (workerLost)
    {
        result.kind = WorkerWaitResult::Kind::workerGone;
    }
    return result;
}
