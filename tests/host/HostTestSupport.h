#pragma once

#include "GraphDocumentComponent.h"
#include "HostServices.h"
#include "MainHostWindow.h"
#include "Pictures.h"
#include "TestSupport.h"
#include "UnscannedPluginFormat.h"
#include "UserSettings.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zavo::test
{

/** A graph document that only records what is done to it: loads and saves succeed unless told to
    fail, and touch no file. */
class FakeGraphDocument : public juce::FileBasedDocument
{
public:
    FakeGraphDocument();

    juce::String getDocumentTitle() override;
    juce::Result loadDocument(const juce::File& file) override;
    juce::Result saveDocument(const juce::File& file) override;
    juce::File getLastDocumentOpened() override { return lastDocumentOpened; }
    void setLastDocumentOpened(const juce::File& file) override { lastDocumentOpened = file; }

    juce::Array<juce::File> loadedFiles;
    juce::Array<juce::File> savedFiles;
    bool failSaves = false;
    juce::File lastDocumentOpened;
};

/** The main window's content as the graph document component will be, recording every call in
    the shared event log. */
class FakeDocumentComponent : public HostDocumentComponent
{
public:
    explicit FakeDocumentComponent(std::vector<std::string>& eventLog) : events(eventLog) {}

    juce::FileBasedDocument* getGraphDocument() override { return graph.get(); }
    void newGraph() override { events.push_back("new graph"); }
    void clearGraph() override { events.push_back("clear graph"); }
    bool closeAllPluginWindows() override;
    void removeIllegalConnections() override { events.push_back("remove illegal connections"); }
    void releaseGraph() override;
    void addPluginAt(const PluginDescriptionAndPreference& type, juce::Point<int> position) override;
    void setDoublePrecisionRendering(bool doublePrecision) override;

    struct AddedPlugin
    {
        PluginDescriptionAndPreference type;
        juce::Point<int> position;
    };

    std::unique_ptr<FakeGraphDocument> graph = std::make_unique<FakeGraphDocument>();
    /** How many plug-in windows are open on the graph. */
    int openPluginWindows = 0;
    std::vector<AddedPlugin> addedPlugins;
    std::vector<bool> precisionChanges;

private:
    std::vector<std::string>& events;
};

/** A plug-in format that finds one type in every file whose name ends in ".fakeplugin", named
    after the file, made by "Fakes Inc."; a name containing "ara" reports an ARA extension. It
    never makes an instance. */
class FakePluginFormat : public UnscannedPluginFormat
{
public:
    juce::String getName() const override { return "Fake"; }
    void findAllTypesForFile(juce::OwnedArray<juce::PluginDescription>& results,
                             const juce::String& fileOrIdentifier) override;
    bool fileMightContainThisPluginType(const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier(const juce::String& fileOrIdentifier) override;

private:
    void createPluginInstance(const juce::PluginDescription&, double, int,
                              PluginCreationCallback callback) override
    {
        callback(nullptr, "fake plug-ins make no instances");
    }
};

/** Stands in for the ZavoHost application object in the desktop role: a framework application
    (so the command manager falls back to it, and its quit command is the framework's) that
    opens the user settings in the test's HOME, registers itself as the host services and owns
    the command manager. Quitting only records "quit" in the event log, so the test's message
    loop keeps running. */
class TestHost : public juce::JUCEApplication, public HostServices, public MainHostWindow::Owner
{
public:
    TestHost();
    ~TestHost() override;

    const juce::String getApplicationName() override { return "ZavoHost"; }
    const juce::String getApplicationVersion() override { return "2.1.5"; }
    void initialise(const juce::String&) override {}
    void shutdown() override {}
    void systemRequestedQuit() override;

    juce::ApplicationProperties& getAppProperties() override { return *appSettings; }
    juce::ApplicationCommandManager& getCommandManager() override { return commandManager; }
    void retryQuit() override;
    void quitNow() override;
    /** The ZavoHost program of the build tree, not the test program. */
    [[nodiscard]] juce::File getScanWorkerExecutable() const override
    {
        return juce::File(ZAVO_HOST_EXECUTABLE);
    }

    /** Builds the main window and registers its commands; with content, the window gets a
        FakeDocumentComponent (reachable as content) over formats that include a
        FakePluginFormat. */
    MainHostWindow& openWindow(bool withContent);

    /** Builds the main window as the program does, with the graph document component as its
        content (reachable as graph). */
    MainHostWindow& openWindowWithGraph();

    /** Deletes the main window, as shutdown does. */
    void closeWindow();

    [[nodiscard]] juce::PropertiesFile& settings() { return *appSettings->getUserSettings(); }

    std::unique_ptr<UserSettings> appSettings;
    juce::ApplicationCommandManager commandManager;
    std::unique_ptr<MainHostWindow> window;
    FakeDocumentComponent* content = nullptr;
    GraphDocumentComponent* graph = nullptr;
    std::vector<std::string> events;
};

/** The name of the ALSA device "default" as the opened device reports it. */
inline const juce::String defaultAlsaDevice = "default";

/** The name of the second device of installNullAudioDevices. */
inline const juce::String testAlsaDevice = "Zavo test device";

/** Gives the test's HOME an ALSA configuration in which "default" and a second device, named
    testAlsaDevice, are null devices: they open without a sound card, take any channel count,
    read silence and are not paced (callbacks follow each other as fast as they run). */
void installNullAudioDevices();

/** The same for the home folder home, of a ZavoHost program a test starts. */
void installNullAudioDevices(const juce::File& home);

/** Removes that configuration: without a sound card no device opens. */
void removeNullAudioDevices();

/** The user-settings file of the test's HOME. */
juce::File getSettingsFile();

/** Removes the host's settings folder, so that a test starts without settings. */
void removeSettingsFolder();

/** A fixture for tests with the main window: a display, no settings left by an earlier test in
    the same process, and a TestHost. */
class MainWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** The modal component on top, or nullptr. */
    static juce::Component* topModalComponent();

    /** Dismisses the modal alert window on top as if its button with that return value was
        pressed. */
    static void answerAlert(int returnValue);

    std::unique_ptr<TestHost> host;
};

/** Writes a PNG into the screenshot folder of the build tree for a person to look at: of the
    frame around window, or of the whole screen when window is 0. Returns the picture, for the
    test to look at; an invalid image when it could not be taken. */
juce::Image saveScreenshot(unsigned long window, const std::string& name);

/** A picture of window's own pixels, without the frame, at the window's own coordinates; for
    the test to look at. An invalid image when it could not be taken. */
juce::Image takePicture(unsigned long window);

/** The X window of a component that is on the desktop. */
unsigned long getNativeWindow(juce::Component& component);

/** A ZavoHost process started from the build tree with its own HOME, on the virtual display. */
class HostProcess
{
public:
    /** Started with arguments, HOME set to home and, beside the test's own environment,
        extraEnvironment ("NAME=value" each). */
    HostProcess(const std::vector<std::string>& arguments, const juce::File& home,
                const juce::File& workingDirectory, const std::vector<std::string>& extraEnvironment = {})
        : errorFile(home.getChildFile("stderr." + juce::String(++started) + ".txt"))
    {
        home.createDirectory();
        const std::string program = ZAVO_HOST_EXECUTABLE;
        std::vector<std::string> argumentStore{program};
        argumentStore.insert(argumentStore.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : argumentStore)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        std::vector<std::string> environmentStore;
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::string(*variable).rfind("HOME=", 0) != 0)
                environmentStore.emplace_back(*variable);
        environmentStore.push_back("HOME=" + home.getFullPathName().toStdString());
        environmentStore.insert(environmentStore.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        for (auto& variable : environmentStore)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        const auto folder = workingDirectory.getFullPathName().toStdString();
        const auto errors = errorFile.getFullPathName().toStdString();
        processId = fork();
        if (processId == 0)
        {
            const int output = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(output, 1);
            dup2(output, 2);
            close_range(3, ~0U, 0);
            if (chdir(folder.c_str()) != 0)
                _exit(126);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
    }

    ~HostProcess()
    {
        if (processId > 0 && !ended)
        {
            kill(processId, SIGKILL);
            waitpid(processId, nullptr, 0);
        }
    }

    /** The process's main window once it is shown, or nothing after timeoutMs. */
    std::optional<VirtualDisplay::Window> waitForWindow(int timeoutMs = 10000)
    {
        return waitForWindowTitled("ZavoHost", timeoutMs);
    }

    /** The process's window with that title once it is shown, or nothing after timeoutMs. */
    std::optional<VirtualDisplay::Window> waitForWindowTitled(const std::string& title, int timeoutMs = 10000)
    {
        std::optional<VirtualDisplay::Window> found;
        pumpMessagesUntil(
            [this, &found, &title]
            {
                found = findWindowTitled(title);
                return found.has_value() || hasEnded();
            },
            timeoutMs);
        return found;
    }

    /** The process's window with that title, if it shows one now. */
    [[nodiscard]] std::optional<VirtualDisplay::Window> findWindowTitled(const std::string& title) const
    {
        for (const auto& window : VirtualDisplay::get().listWindows())
            if (window.processId == processId && window.viewable && window.title == title)
                return window;
        return std::nullopt;
    }

    /** Waits for the end; the exit status, or nothing when it did not end in time or died of a
        signal. Records whether a window of the process showed meanwhile. */
    std::optional<int> waitForExit(int timeoutMs = 10000)
    {
        pumpMessagesUntil(
            [this]
            {
                for (const auto& window : VirtualDisplay::get().listWindows())
                    showedWindow = showedWindow || window.processId == processId;
                return hasEnded();
            },
            timeoutMs);
        return exitCode;
    }

    void interrupt() const { kill(processId, SIGINT); }

    /** What "kill", a logout or a service manager sends. */
    void terminate() const { kill(processId, SIGTERM); }

    /** Ends the process at once, as a crash does: nothing of it runs any more. */
    void killNow()
    {
        kill(processId, SIGKILL);
        waitpid(processId, nullptr, 0);
        ended = true;
    }

    [[nodiscard]] juce::String errorOutput() const { return errorFile.loadFileAsString(); }

    pid_t processId = 0;
    bool showedWindow = false;

private:
    bool hasEnded()
    {
        if (exitCode.has_value() || ended)
            return true;
        int status = 0;
        if (waitpid(processId, &status, WNOHANG) != processId)
            return false;
        ended = true;
        if (WIFEXITED(status))
            exitCode = WEXITSTATUS(status);
        return true;
    }

    static inline int started = 0;
    juce::File errorFile;
    std::optional<int> exitCode;
    bool ended = false;
};

} // namespace zavo::test
