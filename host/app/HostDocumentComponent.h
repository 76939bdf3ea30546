#pragma once

#include "PluginDescriptionAndPreference.h"

#include <juce_gui_extra/juce_gui_extra.h>

/** The main window's content: the component that holds the filter-graph document, shows it in
    the graph editor and plays it through the audio device.

    The main window, its menus, commands and file drops and the quit sequence reach the graph
    only through this. Message thread only. */
class HostDocumentComponent : public juce::Component
{
public:
    /** The graph as the framework's file-based document (its file, changed flag, dialogs and
        change broadcasts), or nullptr once the graph was released. */
    [[nodiscard]] virtual juce::FileBasedDocument* getGraphDocument() = 0;

    /** Makes the graph a new document: only the audio input and output nodes, no file. */
    virtual void newGraph() = 0;

    /** Removes every node and connection of the graph. */
    virtual void clearGraph() = 0;

    /** Closes every plug-in window open on the graph; false when none was open. */
    virtual bool closeAllPluginWindows() = 0;

    /** Removes the graph's connections that its nodes' current channels no longer allow (after a
        change of the audio device's channels, say). Nothing once the graph was released. */
    virtual void removeIllegalConnections() = 0;

    /** Detaches the graph from the audio device and deletes it, the editor before the graph. A
        second call does nothing. */
    virtual void releaseGraph() = 0;

    /** Adds a node of the type at position, in this component's coordinates. */
    virtual void addPluginAt(const PluginDescriptionAndPreference& type, juce::Point<int> position) = 0;

    /** Plays the graph in double (true) or single precision. */
    virtual void setDoublePrecisionRendering(bool doublePrecision) = 0;
};
