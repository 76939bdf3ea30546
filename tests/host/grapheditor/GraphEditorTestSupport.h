#pragma once

// What the graph editor's tests share: host services that record the warnings shown, and a
// fixture with a graph document over the internal format and the layout test format.

#include "ConnectorComponent.h"
#include "GraphEditorPanel.h"
#include "HostServices.h"
#include "LayoutTestFormat.h"
#include "PinComponent.h"
#include "PluginComponent.h"
#include "PluginGraph.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace zavo::test
{

/** Host services with settings in the test's HOME, registered as the current services for their
    life; warnings are recorded instead of shown. */
class RecordingHostServices : public HostServices
{
public:
    RecordingHostServices();
    ~RecordingHostServices() override;

    juce::ApplicationProperties& getAppProperties() override { return settings; }
    juce::ApplicationCommandManager& getCommandManager() override { return commandManager; }
    void showWarning(const juce::String& title, const juce::String& message) override;

    /** Title and message of every warning, oldest first. */
    std::vector<std::pair<juce::String, juce::String>> warnings;

private:
    juce::ApplicationProperties settings;
    juce::ApplicationCommandManager commandManager;
};

/** Runs the message loop until everything queued before this call has run. */
void runQueuedWork();

/** The bytes of a regular file; none of anything else. */
juce::MemoryBlock readBytes(const juce::File& file);

/** A fixture with recording services and a new graph document over the internal format and the
    layout test format "Test", its queued start already run. */
class GraphDocumentTest : public ::testing::Test
{
protected:
    GraphDocumentTest();
    ~GraphDocumentTest() override;

    /** Adds a plug-in of the layout test format at position and waits for its node. */
    juce::AudioProcessorGraph::Node::Ptr addNode(const juce::String& typeName,
                                                 juce::Point<double> position = {0.5, 0.5});

    /** The audio input and audio output nodes of the new document. */
    [[nodiscard]] juce::AudioProcessorGraph::Node::Ptr audioInput() const;
    [[nodiscard]] juce::AudioProcessorGraph::Node::Ptr audioOutput() const;

    /** Replaces the graph with a new, fresh document over the same formats. */
    void renewGraph();

    /** Opens file in a new document, as the File menu does, and checks that it opened whole
        (no warning) and counts as unchanged. */
    void reopen(const juce::File& file);

    std::unique_ptr<RecordingHostServices> services = std::make_unique<RecordingHostServices>();
    juce::AudioPluginFormatManager formats;
    LayoutTestFormat* testFormat = nullptr;
    juce::KnownPluginList knownTypes;
    std::unique_ptr<PluginGraph> graph;
    juce::File folder = makeTempFolder("graph");
};

/** A window on the private display showing a graph editor panel, and a mouse driven through
    the window's peer as the window system drives it. */
class PanelWindow
{
public:
    PanelWindow(PluginGraph& graph, int width, int height);
    ~PanelWindow();

    /** A left-button drag from one point of the panel to another, in steps. */
    void drag(juce::Point<int> from, juce::Point<int> to);

    /** The centre of a pin, in panel coordinates. */
    [[nodiscard]] juce::Point<int> centreOf(const GraphEditorPanel::PinComponent& pin) const;

    /** The pin of a node's box with that channel and direction, or nullptr. */
    [[nodiscard]] GraphEditorPanel::PinComponent* findPin(juce::AudioProcessorGraph::NodeID node, int channel,
                                                          bool isInput) const;

    /** Saves a picture of the window, frame included, as a user sees it; empty or what went wrong. */
    [[nodiscard]] std::string saveScreenshot(const juce::File& png) const;

    juce::DocumentWindow window;
    GraphEditorPanel panel;

private:
    void send(juce::Point<int> position, juce::ModifierKeys buttons);
};

} // namespace zavo::test
