#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

/** A child process of the host: started with its standard output and error discarded and none
    of the host's other open files (its sockets included), ended by force when it does not go,
    and always reaped, so no worker is left behind as a zombie.

    One thread at a time. */
class WorkerProcess
{
public:
    /** Starts the program (the first argument) with the arguments. */
    explicit WorkerProcess(const juce::StringArray& arguments);

    /** Kills the process if it still runs, and reaps it. */
    ~WorkerProcess();

    /** True when the process was started; otherwise getProblem() says why not. */
    [[nodiscard]] bool wasStarted() const noexcept { return processId > 0; }

    [[nodiscard]] pid_t getProcessId() const noexcept { return processId; }

    /** True once the process has ended (it is then reaped). */
    [[nodiscard]] bool hasEnded();

    /** Why the process could not start, or how it ended. */
    [[nodiscard]] juce::String getProblem() const { return problem; }

    /** Waits up to graceMs for the process to end on its own, then kills it; it is reaped
        either way. */
    void stop(int graceMs);

private:
    pid_t processId = 0;
    bool ended = false;
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE(WorkerProcess)
};
