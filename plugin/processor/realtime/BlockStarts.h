#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace zavo
{

/** Counts the blocks the audio thread starts, so that another thread can wait until the blocks
    in flight when it changed something have passed.

    A VST3 host hands the plug-in parameter values it read before the block began. A value
    written on the message thread can therefore be overwritten once by an older value from a
    block already under way; the block after that one carries the new value. Waiting for two
    block starts after a write covers both.

    Threading: prepare() on the host's preparing thread, markStart() on the audio thread (no
    lock, no allocation), waitForStarts() on any other thread. */
class BlockStarts
{
public:
    /** A monotonic clock in nanoseconds; its origin may be anything, the machine's boot
        included. */
    using Clock = std::int64_t (*)() noexcept;

    explicit BlockStarts(Clock clockToUse = steadyNanoseconds) noexcept : clock(clockToUse) {}

    void prepare(double sampleRate, int maximumBlockSize) noexcept
    {
        const auto seconds = sampleRate > 0.0 ? std::max(0, maximumBlockSize) / sampleRate : 0.0;
        blockNanoseconds.store(static_cast<std::int64_t>(seconds * 1.0e9));
    }

    void markStart() noexcept
    {
        lastStart.store(clock());
        started.fetch_add(1);
    }

    /** Waits until count more blocks have started. Returns at once when no block has ever
        started, and sooner when none has started lately (the host is not playing), when they
        take far longer than real time, or when keepWaiting says no. */
    void waitForStarts(int count, const std::function<bool()>& keepWaiting) const
    {
        const auto from = started.load();
        if (from == 0)
            return; // never played: no block in flight can carry an older value
        const auto block = blockNanoseconds.load();
        const auto idleAfter = 2 * block + slackNanoseconds;
        const auto deadline = clock() + 2 * count * block + slackNanoseconds;
        while (started.load() < from + static_cast<std::uint64_t>(count))
        {
            const auto time = clock();
            if (time - lastStart.load() > idleAfter || time > deadline || !keepWaiting())
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    /** The steady clock, the default. */
    static std::int64_t steadyNanoseconds() noexcept
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    /// Room for a host's scheduling on top of the blocks' own duration.
    static constexpr std::int64_t slackNanoseconds = 50'000'000;

    Clock clock;
    std::atomic<std::uint64_t> started{0}; ///< 0: no block has started yet, lastStart means nothing
    std::atomic<std::int64_t> lastStart{0};
    std::atomic<std::int64_t> blockNanoseconds{0};
};

} // namespace zavo
