#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

/** What a graph file keeps of a graph's structure: its nodes, the bus layout of each (but the
    audio input and output nodes', which follow the audio device) and its connections.

    The framework's graph broadcasts a change for every edit, but also whenever it is prepared
    again (a device change, a precision switch) and whenever it was asked to remove illegal
    connections, even when it found none; comparing shapes tells the edits apart. Message
    thread. */
class GraphShape
{
public:
    /** The shape of an empty graph. */
    GraphShape() = default;

    /** The shape graph has now. */
    explicit GraphShape(const juce::AudioProcessorGraph& graph);

    bool operator==(const GraphShape& other) const;
    bool operator!=(const GraphShape& other) const { return !operator==(other); }

private:
    struct Node
    {
        juce::AudioProcessorGraph::NodeID id;
        /** None for the audio input and output nodes. */
        std::optional<juce::AudioProcessor::BusesLayout> layout;

        bool operator==(const Node& other) const { return id == other.id && layout == other.layout; }
    };

    std::vector<Node> nodes;
    std::vector<juce::AudioProcessorGraph::Connection> connections;
};
