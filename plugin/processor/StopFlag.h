#pragma once

#include <atomic>
#include <exception>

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

    Threading: set() from any thread; the work asks on its own. */
class StopFlag
{
public:
    void set() noexcept { stopped.store(true); }
    [[nodiscard]] bool isSet() const noexcept { return stopped.load(); }

    /** Throws WorkStopped once flag is set; nothing when there is no flag (work that nobody
        stops). */
    static void throwIfSet(const StopFlag* flag)
    {
        if (flag != nullptr && flag->isSet())
            throw WorkStopped();
    }

private:
    std::atomic<bool> stopped{false};
};

} // namespace zavo
