/*
 * Finds plug-in types for one file at a time, either in-process through InProcessScanner or by
 * sending an encoded request to a child worker held in scanCoordinator. The path is chosen per
 * file by an atomic flag refreshed from the settings on each change message. A timed mutex
 * serialises the scanning threads and guards the worker. The worker is kept between files and
 * dropped when lost, when a scan is told to stop, at scanFinished or in the destructor. Problems
 * are logged and posted to the message thread, where a shared alive flag keeps them from reaching
 * a destroyed scanner's reporter.
 */
#include "CustomPluginScanner.h"

#include "ScanMessages.h"
#include "Superprocess.h"
#include "UserSettings.h"

namespace
{
/** How often a scanning thread looks whether its scan was told to stop while it waits. */
constexpr std::chrono::milliseconds waitStep(50);
} // namespace

CustomPluginScanner::CustomPluginScanner(juce::PropertiesFile& userSettings, juce::File executable,
                                         ProblemReporter problemReporter, int workerStartTimeoutMs)
    : settings(userSettings), workerExecutable(std::move(executable)), reporter(std::move(problemReporter)),
      startTimeoutMs(workerStartTimeoutMs)
{
    settings.addChangeListener(this);
    readScanMode();
}

CustomPluginScanner::~CustomPluginScanner()
{
    settings.removeChangeListener(this);
    *alive = false;
    const std::scoped_lock guard(scanLock);
    scanCoordinator.reset();
}

void CustomPluginScanner::changeListenerCallback(juce::ChangeBroadcaster*)
{
    readScanMode();
}

void CustomPluginScanner::readScanMode()
{
    scanInProcessFlag = settings.getIntValue(settingsKeys::pluginScanMode, 0) == 0;
}

bool CustomPluginScanner::lockForScan()
{
    // Polls in 50 ms steps rather than blocking, so a thread queued behind a long scan still sees
    // its stop request. A false result means it gave up without the lock.
    while (!scanLock.try_lock_for(waitStep))
        if (shouldExit())
            return false;
    return true;
}

bool CustomPluginScanner::findPluginTypesFor(juce::AudioPluginFormat& format,
                                             juce::OwnedArray<juce::PluginDescription>& result,
                                             const juce::String& fileOrIdentifier)
{
    if (scanInProcessFlag)
    {
        // Returning true with result left empty leaves the file unrecorded rather than failed.
        if (!lockForScan())
            return true;
        // adopt_lock takes over the lock lockForScan already holds, so it is released on every
        // return path.
        const std::scoped_lock guard(std::adopt_lock, scanLock);
        // A worker left over from out-of-process files is dropped once the mode switches to
        // in-process.
        scanCoordinator.reset();
        if (inProcessScanner.scan(
                format, fileOrIdentifier, result, [this] { return shouldExit(); }, waitStep) ==
            InProcessScanner::Outcome::leftBehind)
            reportProblem(
                "The plug-in " + fileOrIdentifier +
                " did not finish its scan, which was stopped. The file was left out of the list, not "
                "recorded as failed, so a later scan tries it again.\n\nThe plug-in is still running "
                "inside ZavoHost: restart ZavoHost to free it. With the scan mode "
                "\"Out-of-process\" a plug-in that hangs is ended with its scan.");
        return true;
    }

    if (!lockForScan())
        return true;
    const std::scoped_lock guard(std::adopt_lock, scanLock);
    // workerUnavailable stays set until scanFinished, so after one failed start the rest of the
    // run skips the worker without starting or reporting again.
    if (workerUnavailable)
        return true;

    const auto request = ScanMessages::encodeRequest({format.getName(), fileOrIdentifier});

    // A worker can end during this file's scan because an earlier file's plug-in broke it a
    // moment after answering. A second worker that also ends shows that this file is the cause.
    int workersLost = 0;
    // A first lost worker leads to another try with a fresh one. A second loss answers false, so
    // the framework records the file as failed. Any answer or unrecorded outcome returns true at
    // once.
    for (int tries = 0; tries < 3; ++tries)
    {
        switch (scanInWorker(request, result))
        {
        case Attempt::answered:
        case Attempt::leftUnrecorded:
            return true;
        case Attempt::workerLost:
            if (++workersLost == 2)
                return false;
            break;
        }
    }
    return true;
}

CustomPluginScanner::Attempt
CustomPluginScanner::scanInWorker(const juce::MemoryBlock& request,
                                  juce::OwnedArray<juce::PluginDescription>& result)
{
    // A worker lost between two files went with the earlier file's plug-in.
    if (scanCoordinator != nullptr && scanCoordinator->isWorkerLost())
        scanCoordinator.reset();

    // This decides how a refused request is read: a worker kept from an earlier file counts as
    // lost, while a just-started one counts as unavailable.
    const auto freshWorker = scanCoordinator == nullptr;
    if (freshWorker)
    {
        scanCoordinator =
            std::make_unique<Superprocess>(workerExecutable, startTimeoutMs, [this] { return shouldExit(); });
        if (!scanCoordinator->isRunning())
        {
            const auto problem = scanCoordinator->getProblem();
            scanCoordinator.reset();
            // An empty problem neither reports anything nor sets workerUnavailable, so the next
            // file tries a new worker.
            if (problem.isNotEmpty())
                reportWorkerUnavailable(problem);
            return Attempt::leftUnrecorded;
        }
    }

    if (!scanCoordinator->sendRequest(request))
    {
        scanCoordinator.reset();
        if (!freshWorker)
            return Attempt::workerLost;
        reportWorkerUnavailable("the scan worker took no request");
        return Attempt::leftUnrecorded;
    }

    for (;;)
    {
        if (shouldExit())
        {
            // The worker is still busy with this file; its late reply must not be taken for
            // the next file's.
            scanCoordinator.reset();
            return Attempt::leftUnrecorded;
        }

        // Waits at most 50 ms per pass, so shouldExit is checked between passes.
        auto reply = scanCoordinator->waitForWorkerReply(waitStep);
        switch (reply.kind)
        {
        case WorkerWaitResult::Kind::timedOut:
            break;
        case WorkerWaitResult::Kind::gotReply:
            // A reply without a payload still counts as answered, leaving result empty.
            if (reply.reply != nullptr)
                ScanMessages::readTypes(*reply.reply, result);
            return Attempt::answered;
        case WorkerWaitResult::Kind::workerGone:
            scanCoordinator.reset();
            return Attempt::workerLost;
        }
    }
}

void CustomPluginScanner::scanFinished()
{
    // try_to_lock means a thread still scanning keeps its worker and flag; only an idle scanner
    // clears them for the next run.
    std::unique_lock guard(scanLock, std::try_to_lock);
    if (!guard.owns_lock())
        return;
    scanCoordinator.reset();
    workerUnavailable = false;
}

int CustomPluginScanner::getWorkerProcessId()
{
    const std::scoped_lock guard(scanLock);
    // Blocks while a file is being scanned, since the lock is held through the whole scan.
    return scanCoordinator != nullptr ? scanCoordinator->getProcessId() : 0;
}

void CustomPluginScanner::reportWorkerUnavailable(const juce::String& problem)
{
    workerUnavailable = true;
    reportProblem("Plug-ins could not be scanned in a child process: " + problem +
                  ".\n\nThe files of this scan were left out of the list, not recorded as failed; scan them "
                  "again once the problem is solved, or choose the scan mode \"In-process\".");
}

void CustomPluginScanner::reportProblem(const juce::String& message)
{
    // Logged on the calling thread, with paragraph breaks flattened to spaces.
    juce::Logger::writeToLog("ZavoHost: " + message.replace("\n\n", " "));
    // Captures the shared alive flag and a copy of the reporter, so the posted call uses no member
    // of this scanner.
    juce::MessageManager::callAsync(
        [stillAlive = alive, report = reporter, message]
        {
            if (*stillAlive && report)
                report(message);
        });
}
