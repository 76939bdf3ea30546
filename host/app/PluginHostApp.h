#pragma once

#include "HostServices.h"
#include "MainHostWindow.h"
#include "PluginScannerSubprocess.h"
#include "UserSettings.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

/** The ZavoHost application object. At start it decides the role of the process from the command
    line: the desktop program with its user settings and main window, or a scan worker for the
    host's own plug-in scanner. Every quit request runs the quit sequence through it.

    Message thread only. */
class PluginHostApp : public juce::JUCEApplication,
                      public HostServices,
                      public MainHostWindow::Owner,
                      private juce::AsyncUpdater
{
public:
    PluginHostApp() = default;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    juce::ApplicationProperties& getAppProperties() override;
    juce::ApplicationCommandManager& getCommandManager() override;

    void retryQuit() override;
    void quitNow() override;

private:
    /** Opens the start-up graph file, from the running message loop. */
    void handleAsyncUpdate() override;

    juce::ApplicationCommandManager appCommandManager;
    std::unique_ptr<UserSettings> appSettings;
    std::unique_ptr<MainHostWindow> hostWindow;
    std::unique_ptr<PluginScannerSubprocess> scanWorker;
};
