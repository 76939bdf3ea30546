#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

/** What a wait for the scan worker's reply found. */
struct WorkerWaitResult
{
    enum class Kind
    {
        timedOut,
        gotReply,
        workerGone
    };

    Kind kind = Kind::timedOut;

    /** With gotReply: the reply's root element, or nullptr when the reply was refused. */
    std::unique_ptr<juce::XmlElement> reply;
};

/** Where the scan worker's replies and the news of its loss wait for the scanning thread.

    The connection's thread delivers; one scanning thread waits. A reply that arrived is handed
    out before a loss that came after it, so a worker that answers and then dies still counts as
    having answered; the loss stays, and every later wait reports it. Thread-safe. */
class ReplyMailbox
{
public:
    /** A reply arrived: decoded and kept (replacing one nobody took yet). Refused messages are
        kept as a reply without an element. */
    void deliver(const juce::MemoryBlock& message);

    /** The worker is gone, for good. */
    void markWorkerLost();

    [[nodiscard]] bool isWorkerLost() const;

    /** Waits at most timeout for a reply or the loss, measured on the steady clock, and takes
        the reply if there is one. */
    [[nodiscard]] WorkerWaitResult waitForReply(std::chrono::milliseconds timeout);

private:
    mutable std::mutex lock;
    std::condition_variable signal;
    std::unique_ptr<juce::XmlElement> reply;
    bool replyArrived = false;
    bool workerLost = false;
};
