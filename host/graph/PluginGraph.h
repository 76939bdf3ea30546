#pragma once

#include "GraphShape.h"
#include "PluginDescriptionAndPreference.h"
#include "PluginWindow.h"
#include "PreparingProcessorGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

/** The host's filter-graph document: the framework's audio-processor graph of plug-in nodes
    between the audio input and output nodes, the plug-in windows open on its nodes, and the
    framework's file-based document around it (file, title, changed flag, dialogs and the recent
    graph files in the user settings).

    Nodes are always created asynchronously, through the format manager, which completes on the
    message thread in the order of the requests. A new document (and a graph load) stops
    listening to the graph's change broadcasts and posts a step behind its queued requests that
    clears the changed flag and listens again, so the document counts as unchanged once the step
    has run. A broadcast counts as a change only when the graph's nodes, bus layouts or
    connections differ from what the document saw last.

    Threading: message thread only, except audioProcessorChanged, which the graph calls from any
    thread. */
class PluginGraph : public juce::FileBasedDocument,
                    public juce::AudioProcessorListener,
                    private juce::ChangeListener,
                    private juce::AsyncUpdater
{
public:
    /** Starts as a new document. The format manager (with the internal format registered) and
        the known plug-in list must outlive the document. */
    PluginGraph(juce::AudioPluginFormatManager& formatManager, juce::KnownPluginList& knownTypes);

    /** Closes every plug-in window (a creation warning first) and empties the graph. */
    ~PluginGraph() override;

    /** Creates the plug-in asynchronously and adds it as a node at position, relative to the
        graph editor's size (0 = left or top edge, 1 = right or bottom edge; stored as given).
        A plug-in that cannot be created is reported in a warning, which replaces the previous
        one. */
    void addPlugin(const PluginDescriptionAndPreference& type, juce::Point<double> position);

    /** Closes all plug-in windows, removes every node and connection and marks the document
        changed. Nodes added afterwards are prepared to play whatever identifiers they take. */
    void clear();

    /** Makes the document new: only the audio input node at (0.5, 0.1) and the audio output
        node at (0.5, 0.9), which arrive asynchronously, and no file. */
    void newDocument();

    /** Deletes every plug-in window, the last opened first; false when none was open. */
    bool closeAllPluginWindows();

    /** The window of that type on the node, opened if need be. A window of the audio input or
        output node opens the audio settings instead (through the application's command) and
        gives none; so do nodes whose processor is no plug-in instance. */
    PluginWindow* getOrCreateWindowFor(juce::AudioProcessorGraph::Node* node, PluginWindow::Type type);

    /** The windows open on the graph's nodes, in the order they were opened. */
    [[nodiscard]] const juce::OwnedArray<PluginWindow>& getOpenWindows() const noexcept
    {
        return openWindows;
    }

    /** The file's name without its extension when the file exists, else "Unnamed". */
    juce::String getDocumentTitle() override;

    /** Replaces the graph with the ".filtergraph" file's nodes, windows and connections. A file
        that cannot be read, is not a graph file or is one the host cannot read safely fails,
        saying why, and changes nothing. Nodes and states that could not be restored are left
        out and named in one warning after the load, which still succeeds. */
    juce::Result loadDocument(const juce::File& file) override;

    /** Writes the graph as a ".filtergraph" file, through a temporary file beside it that then
        replaces it; a failure says why and leaves the file as it was. */
    juce::Result saveDocument(const juce::File& file) override;

    /** The most recent of the recent graph files, or none. */
    juce::File getLastDocumentOpened() override;

    /** Puts file at the front of the recent graph files in the user settings. */
    void setLastDocumentOpened(const juce::File& file) override;

    void audioProcessorParameterChanged(juce::AudioProcessor* processor, int parameterIndex,
                                        float newValue) override;

    /** Marks the document changed: at once on the message thread, else from the message thread
        soon after. Any thread. */
    void audioProcessorChanged(juce::AudioProcessor* processor, const ChangeDetails& details) override;

    /** The graph itself; other parts of the host read and edit its nodes and connections. */
    PreparingProcessorGraph processorGraph;

private:
    /** The graph may have changed: marks the document changed when its shape (nodes, bus
        layouts, connections) did, and closes the windows of nodes that left the graph. */
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    /** Marks the document changed for a change reported on another thread. */
    void handleAsyncUpdate() override;

    /** What a load could not restore as saved, one line each, by what became of it. */
    struct LoadProblems
    {
        /** Nodes not in the graph: a save stores the graph without them. */
        juce::StringArray leftOut;
        /** Nodes in the graph with their plug-in's defaults instead of their saved state. */
        juce::StringArray keptWithDefaults;

        /** The warning after loading file: each kind's lines, each followed by what a save of
            the graph now stores. */
        [[nodiscard]] juce::String describe(const juce::File& file) const;
    };

    /** Restores one "FILTER" element of a graph file as a node; what it could not restore as
        saved goes into problems. */
    void createNodeFromXml(const juce::XmlElement& filter, LoadProblems& problems);

    /** Creates the plug-in a graph file describes, else the one of that format and identifier
        in the scanned list; nullptr when neither can be made. */
    std::unique_ptr<juce::AudioPluginInstance> createSavedPlugin(const juce::PluginDescription& saved);

    void addCreatedPlugin(std::unique_ptr<juce::AudioPluginInstance> instance, juce::Point<double> position,
                          PluginDescriptionAndPreference::AraPreference preference);
    void showCreationError(const juce::String& error);

    /** Posts the step that follows a new document or a load: clear the changed flag and listen to
        the graph's changes again. */
    void postListeningStep();

    juce::AudioPluginFormatManager& pluginFormatManager;
    juce::KnownPluginList& knownPluginTypes;
    juce::OwnedArray<PluginWindow> openWindows;
    std::unique_ptr<juce::AlertWindow> lastErrorBox;
    /** The graph's shape when the document last looked: after a new document or a load, at every
        change broadcast and at every save. */
    GraphShape lastShape;

    JUCE_DECLARE_WEAK_REFERENCEABLE(PluginGraph)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginGraph)
};
