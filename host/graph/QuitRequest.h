#pragma once

/** A request to quit made by a signal: an interrupt from the terminal (Ctrl+C), or a request to
    terminate, which the host turns into one. The framework only notes it for its message loop,
    which work running on the message thread does not return to until it is done; long work
    there (reading a graph file) asks isPending() between pieces and gives up, so the loop can
    end.

    Any thread; record() is async-signal-safe. */
namespace quitRequest
{
/** What a reading that gave up for a quit request says. */
inline constexpr const char* stoppedReading = "the reading was stopped by a quit request";

/** Notes the request; called from the signal handler. */
void record() noexcept;

/** Whether a quit was requested by a signal. */
[[nodiscard]] bool isPending() noexcept;
} // namespace quitRequest
