/*
 * Runs as one of two programs, chosen from the command line: a plug-in scan worker that only
 * serves the host's pipe, or the desktop host. As the host it opens the user settings, registers
 * itself with HostServices, builds the main window with a graph document component and registers
 * both as command targets, then reports unreadable settings. A deferred update then picks the
 * startup graph and loads it between a StartupGraphGuard's begin and end marks. Quit requests go
 * through the window's quit sequence, which calls back retryQuit or quitNow.
 */
#include "PluginHostApp.h"

#include "GraphDocumentComponent.h"
#include "HostIdentity.h"
#include "InProcessScanner.h"
#include "LaunchRole.h"
#include "RegularFile.h"
#include "StartupFile.h"
#include "StartupGraphGuard.h"
#include "TerminationSignal.h"

#include <cstdio>
#include <cstdlib>

namespace
{
/** How long the worker waits for its pipe, and for a sign of life from the host. */
constexpr int workerTimeoutMs = 8000;
} // namespace

const juce::String PluginHostApp::getApplicationName()
{
    return hostName;
}

const juce::String PluginHostApp::getApplicationVersion()
{
    return hostVersion;
}

bool PluginHostApp::moreThanOneInstanceAllowed()
{
    return true;
}

void PluginHostApp::initialise(const juce::String& commandLine)
{
    if (const auto role = LaunchRole::fromCommandLine(commandLine); role.kind == LaunchRole::Kind::scanWorker)
    {
        // A worker that went on as the desktop program would open the audio device and rewrite
        // the user's settings, so one that cannot join its pipe ends here.
        auto worker = std::make_unique<PluginScannerSubprocess>();
        if (juce::String problem; !worker->connect(role.pipeName, workerTimeoutMs, problem))
        {
            juce::Logger::writeToLog("ZavoHost: cannot serve as a plug-in scan worker: " + problem);
            // The process then ends with status 1 instead of 0.
            setApplicationReturnValue(1);
            quit();
            return;
        }
        // Kept in scanWorker, the worker lives as long as the process; returning here skips all of
        // the host's setup.
        scanWorker = std::move(worker);
        return;
    }

    quitOnTerminationRequest();
    appSettings = openUserSettings();
    HostServices::setCurrent(this);

    // The window is built only after the settings and HostServices are set, because its
    // constructor reads settings through getAppProperties(), which asserts that they exist.
    hostWindow = std::make_unique<MainHostWindow>(
        *this, appCommandManager,
        [](juce::AudioPluginFormatManager& formats, juce::AudioDeviceManager& devices,
           juce::KnownPluginList& known)
        { return std::make_unique<GraphDocumentComponent>(formats, devices, known); });

    appCommandManager.registerAllCommandsForTarget(this);
    appCommandManager.registerAllCommandsForTarget(hostWindow.get());
    // Rebuilds the menu bar now that both targets' commands are registered.
    hostWindow->menuItemsChanged();

    const auto kept = appSettings->getKeptUnreadableFile();
    const auto notRegular = appSettings->getNotRegularReason();
    // For example, a file kept aside with no reason reads "...settings file X and kept it as Y.";
    // with a reason it reads "...settings file X: reason. It kept it as Y."
    if (kept != juce::File() || notRegular.isNotEmpty())
        showWarning("Settings not read",
                    "ZavoHost could not read its settings file " +
                        getUserSettingsOptions().getDefaultFile().getFullPathName() +
                        (notRegular.isNotEmpty() ? ": " + notRegular + ". It" : juce::String(" and")) +
                        (kept != juce::File()
                             ? " kept it as " + kept.getFullPathName()
                             : juce::String(" could not move it aside, so it keeps no settings "
                                            "until it is gone")) +
                        ". It started with the default settings: no known plug-ins, the default audio "
                        "device, no recent graphs.");

    // The startup graph is opened later, from handleAsyncUpdate, once the message loop runs.
    triggerAsyncUpdate();
}

void PluginHostApp::handleAsyncUpdate()
{
    const auto recentGraphFiles = readRecentGraphFiles(*appSettings->getUserSettings());
    const auto choice = chooseStartupFile(getCommandLineParameterArray(),
                                          juce::File::getCurrentWorkingDirectory(), recentGraphFiles);
    // Each named file that is not a regular file is logged and listed in a single warning; startup
    // still goes on with choice.file.
    if (!choice.notRegular.isEmpty())
    {
        juce::StringArray lines;
        for (const auto& named : choice.notRegular)
        {
            lines.add(named.getFullPathName() + ": " + regularFile::notRegularReason(named) + ".");
            juce::Logger::writeToLog("ZavoHost: did not open " + lines.strings.getLast());
        }
        showWarning("Graph not opened",
                    "ZavoHost opens only regular files as graphs, and did not open what its "
                    "command line names here:\n\n" +
                        lines.joinIntoString("\n"));
    }

    // A FIFO that is the most recent graph is refused by the graph's reading, with a message.
    const auto& file = choice.file;
    // With no such file the host starts with its empty graph.
    if (!file.existsAsFile())
        return;

    StartupGraphGuard guard(StartupGraphGuard::getDefaultMarkerFolder());
    // A marker left by an opening of this file that never ended means it is not tried again; the
    // warning says whether it was the most recent graph.
    if (guard.takeUnfinishedOpening(file))
    {
        showWarning("No graph was opened",
                    StartupGraphGuard::describeSkippedOpening(file, recentGraphFiles.getFile(0) == file));
        return;
    }

    if (auto* content = hostWindow->getDocumentComponent())
        if (auto* graph = content->getGraphDocument())
        {
            // Marking before loadFrom and clearing after it leaves the marker in place if the
            // process dies during the load.
            guard.beginOpening(file);
            graph->loadFrom(file, true, true);
            guard.endOpening();
        }
}

void PluginHostApp::shutdown()
{
    // A pending startup update must not run against the window being destroyed; the window goes
    // before the services and settings it uses.
    cancelPendingUpdate();
    hostWindow.reset();

    HostServices::setCurrent(nullptr);
    appSettings.reset();

    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);

    // A plug-in whose scan was left behind still runs in this process, and the framework's
    // teardown would unload its library under it. All of the host's own is written by now.
    if (InProcessScanner::isAnyScanLeftRunning())
    {
        // _Exit skips destructors and atexit handlers, so buffered stdio output is flushed by hand
        // first.
        std::fflush(nullptr);
        std::_Exit(getApplicationReturnValue());
    }
}

void PluginHostApp::anotherInstanceStarted(const juce::String&) {}

void PluginHostApp::systemRequestedQuit()
{
    // With no window, as in the worker role, the quit happens at once.
    if (hostWindow == nullptr)
        quit();
    else
        hostWindow->tryToQuitApplication();
}

juce::ApplicationProperties& PluginHostApp::getAppProperties()
{
    jassert(appSettings != nullptr);
    return *appSettings;
}

juce::ApplicationCommandManager& PluginHostApp::getCommandManager()
{
    return appCommandManager;
}

void PluginHostApp::retryQuit()
{
    // A retry starts the whole sequence from the top, so it checks the window again.
    systemRequestedQuit();
}

void PluginHostApp::quitNow()
{
    quit();
}
