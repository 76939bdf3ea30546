#pragma once

#include "RecentGraphFiles.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

/** The keys of the host's user settings (the recent graph files' key is the graph layer's, in
    RecentGraphFiles.h). */
namespace settingsKeys
{
inline constexpr const char* mainWindowPos = "mainWindowPos";
inline constexpr const char* listWindowPos = "listWindowPos";
inline constexpr const char* pluginList = "pluginList";
inline constexpr const char* pluginSortMethod = "pluginSortMethod";
inline constexpr const char* pluginScanMode = "pluginScanMode";
inline constexpr const char* runMinimized = "runMinimized";
inline constexpr const char* doublePrecisionProcessing = "doublePrecisionProcessing";
inline constexpr const char* audioDeviceState = "audioDeviceState";
} // namespace settingsKeys

/** How the host keeps its user settings: the framework's properties file "ZavoHost.settings" in
    the hidden folder ".ZavoHost" of the user's home, as XML. */
[[nodiscard]] juce::PropertiesFile::Options getUserSettingsOptions();

class SettingsChangeWriter;

/** The host's user settings, read from the file at creation. Keys missing from it, or a
    missing, empty or unreadable file, give every key its default; a file that holds something
    the framework cannot read, and anything in its place that is not a regular file (a FIFO, a
    folder), is moved aside first, to "ZavoHost.settings.bad" (or a free name beside it). What
    is not a regular file is never read; when it cannot be moved, the settings are kept in
    memory only and nothing is written.

    Any number of copies of the host share the file: each writes only the keys it changed, onto
    what the file holds at that moment (see SettingsChangeWriter), at the next turn of the
    message loop after a change and when the settings are deleted. The user settings' own
    save() and saveIfNeeded() write nothing. Message thread only. */
class UserSettings : public juce::ApplicationProperties
{
public:
    UserSettings();

    /** Writes the changes not yet written. */
    ~UserSettings();

    /** Writes the changes not yet written now; false when the file could not be written, or is
        not written at all. */
    bool writeChanges();

    /** The file an unreadable settings file was kept as at creation, or no file. */
    [[nodiscard]] juce::File getKeptUnreadableFile() const { return keptUnreadableFile; }

    /** Why the settings file was not read at creation because it is not a regular file ("it is a
        FIFO, not a regular file"), or nothing. */
    [[nodiscard]] juce::String getNotRegularReason() const { return notRegularReason; }

private:
    juce::File keptUnreadableFile;
    juce::String notRegularReason;
    std::unique_ptr<SettingsChangeWriter> writer;

    JUCE_DECLARE_NON_COPYABLE(UserSettings)
};

/** Creates the user settings and reads the file. */
[[nodiscard]] std::unique_ptr<UserSettings> openUserSettings();
