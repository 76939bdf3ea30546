#pragma once

#include "ReplyMailbox.h"
#include "ScanConnection.h"
#include "WorkerProcess.h"

#include <chrono>
#include <functional>
#include <memory>

/** The host's side of one scan worker: a second copy of the host executable that scans plug-in
    files for the host's scanner and sends back what it found.

    The pipe is created in a new folder that only this user can enter, before the worker starts,
    so no other local user can put a pipe of their own in its place. The worker is stopped, and
    killed when it does not go, when this object is destroyed; it is reaped in every case.

    One thread at a time (the scanning thread); the connection's threads only deliver into the
    mailbox, which outlives them. */
class Superprocess : private ScanConnection::Listener
{
public:
    /** Creates the pipe, starts executable as a worker on it and waits up to startTimeoutMs for
        the worker to take up its end, or until giveUp() says so. isRunning() tells the
        outcome. */
    Superprocess(const juce::File& executable, int startTimeoutMs, const std::function<bool()>& giveUp);

    /** Asks the worker to stop, closes the pipe and ends the worker. */
    ~Superprocess() override;

    /** True when the worker runs and took up its end of the pipe. */
    [[nodiscard]] bool isRunning() const noexcept { return running; }

    /** Why no worker runs: empty while one does, or when starting was given up. */
    [[nodiscard]] juce::String getProblem() const { return problem; }

    /** The worker's process id, or 0 when none started. */
    [[nodiscard]] int getProcessId() const noexcept;

    /** Sends one request; false when the worker is not there to take it. */
    bool sendRequest(const juce::MemoryBlock& request);

    /** Waits at most timeout for a reply or the loss of the worker. A worker process that has
        ended counts as lost once the replies it wrote before have been taken. */
    [[nodiscard]] WorkerWaitResult waitForWorkerReply(std::chrono::milliseconds timeout);

    /** True once the worker is known to be gone. */
    [[nodiscard]] bool isWorkerLost();

    /** How long to wait for the worker to end on its own before killing it. */
    static constexpr int stopGraceMs = 500;

private:
    class PrivateFolder;

    void messageReceived(const juce::MemoryBlock& message) override;
    void connectionEnded() override;

    // Destroyed in reverse: the connection (its threads stopped) before the mailbox they
    // deliver to, the process after the connection told it to stop.
    ReplyMailbox mailbox;
    std::unique_ptr<PrivateFolder> folder;
    std::unique_ptr<WorkerProcess> process;
    std::unique_ptr<ScanConnection> connection;
    bool running = false;
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE(Superprocess)
};
