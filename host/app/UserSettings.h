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
    the hidden folder ".ZavoHost" of the user's home, as XML, written 3 seconds after the last
    change and when the settings are deleted. */
[[nodiscard]] juce::PropertiesFile::Options getUserSettingsOptions();

/** Creates the user settings and reads the file. Keys missing from it, or a missing, empty or
    unreadable file, give every key its default. A file that holds something the framework cannot
    read is moved aside first, to "ZavoHost.settings.bad" (or a free name beside it), and the
    move is logged: the host writes its settings over the file later, and the user's plug-in list
    and window positions must not go without a trace. */
[[nodiscard]] std::unique_ptr<juce::ApplicationProperties> openUserSettings();
