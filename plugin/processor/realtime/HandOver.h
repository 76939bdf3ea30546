#pragma once

#include <atomic>
#include <thread>

namespace zavo
{

/** The hand-over of parts the audio thread plays (a filter set, a delay line) between the
    writers that replace them and the audio thread, which must never wait for a writer.

    The audio thread claims the parts before it uses them in a block and releases them after.
    A writer either shuts the audio thread out, so that its claims fail until the writer opens
    again (the parts are then the writer's to change), or publishes a replacement the audio
    thread finds with its next claim. Either way it then waits until the claim of the block
    under way has been released: from then on the audio thread no longer uses what the writer
    replaced.

    Threading:
    - tryClaim(), claim() and release(): the audio thread only. They never lock, wait or
      allocate.
    - shut(), open() and waitForRelease(): any other thread, one writer at a time (the owner
      serialises its writers). waitForRelease() spins, yielding, for at most the rest of one
      block.
    All accesses are sequentially consistent: a claim and a shutting (or publishing) that race
    always see each other from at least one side. */
class HandOver
{
public:
    /** Claims the parts for this block; false, holding no claim, while a writer has shut the
        audio thread out. */
    [[nodiscard]] bool tryClaim() noexcept
    {
        claimed.store(true);
        if (shutOut.load())
        {
            claimed.store(false);
            return false;
        }
        return true;
    }

    /** Claims the parts for this block, for owners whose writers only publish replacements
        and never shut the audio thread out. What is published is read after the claim. */
    void claim() noexcept { claimed.store(true); }

    void release() noexcept { claimed.store(false); }

    /** From now on tryClaim() fails. Returns whether the audio thread was shut out already.
        Does not wait: see waitForRelease(). */
    bool shut() noexcept { return shutOut.exchange(true); }

    /** tryClaim() succeeds again. */
    void open() noexcept { shutOut.store(false); }

    /** Returns once the audio thread holds no claim. */
    void waitForRelease() const noexcept
    {
        while (claimed.load())
            std::this_thread::yield();
    }

private:
    std::atomic<bool> claimed{false};
    std::atomic<bool> shutOut{false};
};

} // namespace zavo
