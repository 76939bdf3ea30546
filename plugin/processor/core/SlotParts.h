#pragma once

#include "BypassCrossfade.h"
#include "CFGFile.h"
#include "DelayLines.h"
#include "PartitionedConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace zavo
{

/** Paths that read the same signal (the same input mix and input delay), convolved together so
    that the signal is transformed once for all of them. */
struct PathGroup
{
    std::unique_ptr<PartitionedConvolver> convolver;
    std::vector<int> paths; // one per impulse of the convolver, in its order
};

/** Everything the audio thread plays of one filter set. Built whole by the loading side, then
    handed to the playing side in one exchange, so that a part added here travels with the
    others without a line more. */
struct InstalledParts
{
    CFGFile cfgFile;
    std::vector<PathGroup> pathGroups;
    BypassCrossfade crossfade;           // the performance mode's fade, the same for every path
    juce::AudioBuffer<float> groupInput; // one block of a group's signal, kept while it is convolved
    std::vector<float*> groupOutputs;    // a group's output channels in pathBuffer
    DelayLine latencyDelayLine;
    DelayLine compensationDelayLine;
    std::vector<DelayLine> inputDelayLines;
    std::vector<DelayLine> outputDelayLines;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> pathBuffer;
};

/** What a set is built for: the slot's rate, block size and channel count, and the processor's
    rate and input channels. */
struct SlotSetup
{
    double processingRate = 0.0;
    double sampleRate = 0.0;
    int blockSize = 0;
    int numChannels = 0;
    int numInputChannels = 0;

    /** The slot's part equals other's: a set built for one plays in the other. */
    [[nodiscard]] bool isSlotSetupOf(const SlotSetup& other) const noexcept
    {
        return sampleRate == other.sampleRate && blockSize == other.blockSize &&
               numChannels == other.numChannels;
    }
};

/** A set read and built for a setup, waiting to be installed, with the figures the slot
    publishes once it plays. */
struct PreparedSet
{
    SlotSetup setup;
    InstalledParts parts;
    float latency = 0.0f;
    float autoGainDb = 0.0f;
};

} // namespace zavo
