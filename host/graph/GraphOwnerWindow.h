#pragma once

class GraphEditorPanel;
class PluginGraph;

/** A top-level window whose content holds the filter-graph document and the editor panel that
    shows it: the host's main window. Windows of the graph layer that must reach the graph from
    outside it (the bus layout window) look for one among the desktop's windows. Message thread
    only. */
class GraphOwnerWindow
{
public:
    virtual ~GraphOwnerWindow() = default;

    /** The graph document, or nullptr when the window holds none (any more). */
    [[nodiscard]] virtual PluginGraph* getFilterGraph() const = 0;

    /** The editor panel, or nullptr when the window holds none (any more). */
    [[nodiscard]] virtual GraphEditorPanel* getEditorPanel() const = 0;
};
