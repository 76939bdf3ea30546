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

/** Lets long work on the message thread end early: a filter load (reading, resampling and
    building the convolution of a set that may take many seconds) asks between its pieces, so
    that whoever waits for the message thread waits for one piece, not for the whole load.

    Threading: set() from any thread; the work asks on its own. */
class StopFlag
{
public:
    void set() noexcept { stopped.store(true); }
    [[nodiscard]] bool isSet() const noexcept { return stopped.load(); }
    /** Throws WorkStopped once set. */
    void throwIfSet() const
    {
        if (isSet())
            throw WorkStopped();
    }

    /** The same for a flag that may be absent (work that nobody stops). */
    static void throwIfSet(const StopFlag* flag)
    {
        if (flag != nullptr)
            flag->throwIfSet();
    }

private:
    std::atomic<bool> stopped{false};
};

} // namespace zavo
