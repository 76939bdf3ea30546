#pragma once

#include "PluginDescriptionAndPreference.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** Where the graph editor gets its plug-in menu: the host's main window, which knows the plug-in
    types. The editor looks for it among its parent components. Message thread only. */
class PluginMenuSource
{
public:
    virtual ~PluginMenuSource() = default;

    /** Appends the plug-in types to menu, each under its own result id. */
    virtual void addPluginsToMenu(juce::PopupMenu& menu) = 0;

    /** The plug-in type behind a result id of that menu, or nothing. */
    [[nodiscard]] virtual std::optional<PluginDescriptionAndPreference> getChosenType(int menuID) const = 0;
};
