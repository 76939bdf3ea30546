#pragma once

#include "InProcessScanner.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class Superprocess;

/** The scanner the main window installs in its list of known plug-ins: it finds the plug-in
    types in a file either in the host process or through a scan worker, a child process, as the
    setting "pluginScanMode" says (0 in the host process, any other value in a worker). It reads
    the setting again on every change of the settings; the next file scanned uses it.

    In a worker, a plug-in that crashes or ends the worker during its own scan is answered false,
    so the framework records the file as failed; the file is tried once more with a fresh worker
    first, so a file whose scan only met the late end of a worker that an earlier plug-in broke is
    never recorded. A worker that cannot be started is reported once per scan run through the
    problem reporter, and the files of that run are left unrecorded. A scan that is told to stop
    (a cancelled scan, a time limit) leaves its file unrecorded: the host cannot tell a plug-in
    that hangs from one that is only slow, and a failure record would hide a working plug-in
    from every later scan.

    In the host process a plug-in is scanned on a thread of its own, so that a scan told to stop
    answers at once also when the plug-in never returns; such a plug-in stays behind in the
    process, and the problem reporter tells the user that a restart frees it.

    findPluginTypesFor runs on scanning threads, one file at a time across all of them;
    the constructor, the destructor and the settings' change messages on the message thread. */
class CustomPluginScanner : public juce::KnownPluginList::CustomScanner, private juce::ChangeListener
{
public:
    /** Told, in a message for the user, why files were left unscanned; called on the message
        thread. */
    using ProblemReporter = std::function<void(const juce::String& message)>;

    /** The settings must outlive the scanner; workerExecutable is the host executable itself.
        startTimeoutMs bounds the wait for a new worker to connect. */
    CustomPluginScanner(juce::PropertiesFile& settings, juce::File workerExecutable, ProblemReporter reporter,
                        int startTimeoutMs = 8000);
    ~CustomPluginScanner() override;

    bool findPluginTypesFor(juce::AudioPluginFormat& format,
                            juce::OwnedArray<juce::PluginDescription>& result,
                            const juce::String& fileOrIdentifier) override;

    /** Ends the scan run: the worker goes. Does nothing while another thread is scanning, which
        ends its own run. */
    void scanFinished() override;

    [[nodiscard]] bool isScanningInProcess() const noexcept { return scanInProcessFlag.load(); }

    /** The process id of the worker kept for the next file, or 0 when none runs. */
    [[nodiscard]] int getWorkerProcessId();

private:
    enum class Attempt
    {
        answered,
        workerLost,
        leftUnrecorded
    };

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void readScanMode();

    /** One try at a file in a worker; scanLock held. */
    Attempt scanInWorker(const juce::MemoryBlock& request, juce::OwnedArray<juce::PluginDescription>& result);

    /** Waits for scanLock in short steps while the scan is not told to stop. */
    bool lockForScan();

    /** Stops trying workers for the rest of the scan run and tells the user why. */
    void reportWorkerUnavailable(const juce::String& problem);

    /** Logs message and hands it to the reporter on the message thread. */
    void reportProblem(const juce::String& message);

    juce::PropertiesFile& settings;
    const juce::File workerExecutable;
    const ProblemReporter reporter;
    const int startTimeoutMs;

    std::timed_mutex scanLock;
    std::unique_ptr<Superprocess> scanCoordinator;
    InProcessScanner inProcessScanner;
    bool workerUnavailable = false;
    std::atomic<bool> scanInProcessFlag{true};
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};
