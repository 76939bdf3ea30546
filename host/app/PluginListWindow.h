#pragma once

#include "MainHostWindow.h"

/** The window "Available Plugins": the list of known plug-in types with its scans and the scan
    mode. It edits the main window's list, so every change shows in the plug-in menus and is
    stored by the main window. Its place and size are kept as the setting "listWindowPos".

    Message thread only. The main window owns it; closing it deletes it. */
class MainHostWindow::PluginListWindow : public juce::DocumentWindow
{
public:
    PluginListWindow(MainHostWindow& owner, juce::AudioPluginFormatManager& formats);

    /** Stores the window's place and size, then deletes the list. */
    ~PluginListWindow() override;

    void closeButtonPressed() override;

    /** True while a scan started in the list runs, its dialogs included. */
    [[nodiscard]] bool isScanning() const;

    /** Where the framework records the plug-in being scanned, so that one that takes the host
        down with it is blacklisted the next time the list opens. */
    [[nodiscard]] static juce::File getCrashRecordFile();

private:
    MainHostWindow& ownerWindow;

    JUCE_DECLARE_NON_COPYABLE(PluginListWindow)
};
