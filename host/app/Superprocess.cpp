#include "Superprocess.h"

#include "LaunchRole.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{
/** How long either side waits for a sign of life (a ping comes every second). */
constexpr int connectionTimeoutMs = 8000;
} // namespace

/** A new folder under the temporary folder that only this user can enter (mode 0700), created
    atomically with a name nobody could have taken before; removed with what is in it. */
class Superprocess::PrivateFolder
{
public:
    PrivateFolder()
    {
        // No blanks: the pipe's path goes on the worker's command line as one word.
        char pattern[] = "/tmp/zavo-scan-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            folder = juce::File(pattern);
        else
            problem = juce::String("a private folder for its pipe could not be created (") +
                      juce::String(std::strerror(errno)) + ")";
    }

    ~PrivateFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    [[nodiscard]] bool exists() const { return folder != juce::File(); }
    [[nodiscard]] juce::File getFolder() const { return folder; }
    [[nodiscard]] juce::String getProblem() const { return problem; }

private:
    juce::File folder;
    juce::String problem;
};

Superprocess::Superprocess(const juce::File& executable, int startTimeoutMs,
                           const std::function<bool()>& giveUp)
    : folder(std::make_unique<PrivateFolder>())
{
    if (!folder->exists())
    {
        problem = folder->getProblem();
        return;
    }

    const auto pipePath = folder->getFolder().getChildFile("pipe").getFullPathName();
    connection = ScanConnection::create(pipePath, *this, connectionTimeoutMs);
    if (connection == nullptr)
    {
        problem = "its pipe could not be created in " + folder->getFolder().getFullPathName();
        return;
    }

    process = std::make_unique<WorkerProcess>(
        juce::StringArray{executable.getFullPathName(), LaunchRole::workerSwitch() + pipePath});
    if (!process->wasStarted())
    {
        problem = executable.getFullPathName() + ": " + process->getProblem();
        return;
    }

    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(startTimeoutMs);
    while (!connection->hasHeardFromPeer())
    {
        if (giveUp())
            return;
        if (process->hasEnded())
        {
            problem = "the scan worker ended before it connected: " + process->getProblem();
            return;
        }
        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            problem =
                "the scan worker did not connect within " + juce::String(startTimeoutMs / 1000.0, 1) + " s";
            return;
        }
        juce::Thread::sleep(10);
    }
    running = true;
}

Superprocess::~Superprocess()
{
    if (connection != nullptr)
    {
        // A worker that never joined has no reader on the pipe; a send would wait for one.
        if (connection->hasHeardFromPeer())
            connection->sendStop();
        connection.reset();
    }
    if (process != nullptr)
        process->stop(stopGraceMs);
}

int Superprocess::getProcessId() const noexcept
{
    return process != nullptr ? static_cast<int>(process->getProcessId()) : 0;
}

bool Superprocess::sendRequest(const juce::MemoryBlock& request)
{
    return running && !isWorkerLost() && connection->send(request);
}

WorkerWaitResult Superprocess::waitForWorkerReply(std::chrono::milliseconds timeout)
{
    auto result = mailbox.waitForReply(timeout);
    if (result.kind == WorkerWaitResult::Kind::timedOut && process != nullptr && process->hasEnded())
    {
        // A reply the worker wrote just before it ended may still be in the pipe: one more
        // short wait lets the connection deliver it first.
        result = mailbox.waitForReply(std::chrono::milliseconds(100));
        if (result.kind == WorkerWaitResult::Kind::timedOut)
        {
            mailbox.markWorkerLost();
            result.kind = WorkerWaitResult::Kind::workerGone;
        }
    }
    return result;
}

bool Superprocess::isWorkerLost()
{
    return mailbox.isWorkerLost() || (process != nullptr && process->hasEnded());
}

void Superprocess::messageReceived(const juce::MemoryBlock& message)
{
    mailbox.deliver(message);
}

void Superprocess::connectionEnded()
{
    mailbox.markWorkerLost();
}
