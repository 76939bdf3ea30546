#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <utility>

/** The framework's audio-processor graph, made to prepare every node it is given.

    The framework's graph prepares a node identifier only once for as long as its own settings
    stay the same, and never forgets the identifiers of removed nodes. A graph file names its
    nodes' identifiers (1, 2, 3 …), so a file opened over another graph brings nodes under
    identifiers the graph has already prepared: they would never be prepared, never switched to
    double precision, and an unprepared plug-in processes nothing (the graph's double-precision
    path then runs a node's float code with no buffer). forgetPreparedNodes() empties that record
    once the graph is empty, so that every node added afterwards is prepared.

    Threading: prepareToPlay and releaseResources run where the player calls them;
    forgetPreparedNodes on the message thread. All three hold the graph's callback lock, which
    the player holds around every block, so none of them overlaps a block. */
class PreparingProcessorGraph : public juce::AudioProcessorGraph
{
public:
    void prepareToPlay(double sampleRate, int estimatedSamplesPerBlock) override;
    void releaseResources() override;

    /** After every node was removed: makes the graph prepare every node added from now on, in
        the graph's current precision, rate and block size. Does nothing while the graph is not
        prepared, since its next preparation prepares every node anyway. Message thread. */
    void forgetPreparedNodes();

private:
    /** The settings of the graph's last preparation, while it holds. Under the callback lock. */
    std::optional<std::pair<double, int>> preparedFor;
};
