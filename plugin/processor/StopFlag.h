#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace zavo
{

/** Thrown by long work that finds its stop flag set: the work ends as a failure. */
struct WorkStopped : std::exception
{
    [[nodiscard]] const char* what() const noexcept override { return "the work was stopped"; }
};

/** Lets long work end early: a filter load on its own thread (reading, resampling and building
    the convolution of a set can take many seconds) asks between its pieces, so that whoever
    stops it, such as the plug-in being deleted, waits for one piece, not for the whole load.

    A flag may answer for a larger one too: a load that a newer one replaces stops on its own
    flag, and every load of a plug-in instance stops on the flag of the thread they run on.

    Threading: set() from any thread; the work asks on its own. */
class StopFlag
{
public:
    StopFlag() = default;
    /** Set also while parent is set. */
    explicit StopFlag(std::shared_ptr<const StopFlag> parentToAsk) : parent(std::move(parentToAsk)) {}

    void set() noexcept { stopped.store(true); }
    [[nodiscard]] bool isSet() const noexcept
    {
        return stopped.load() || (parent != nullptr && parent->isSet());
    }

    /** Throws WorkStopped once flag is set; nothing when there is no flag (work that nobody
        stops). */
    static void throwIfSet(const StopFlag* flag)
    {
        if (flag != nullptr && flag->isSet())
            throw WorkStopped();
    }

private:
    std::atomic<bool> stopped{false};
    const std::shared_ptr<const StopFlag> parent;
};

} // namespace zavo
