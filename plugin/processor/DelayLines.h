#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace zavo
{

using DelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

/** Sets a line to delay by the given samples (a negative delay counts as 0) and clears it.
    The storage gets one sample beyond the delay, so a fractional delay can still interpolate.
    Allocates when the line grows. */
inline void tuneDelayLine(DelayLine& line, float delay)
{
    const auto target = std::max(0.0f, delay);
    line.setMaximumDelayInSamples(static_cast<int>(std::ceil(target)) + 1);
    line.setDelay(target);
    line.reset();
}

/** Pushes a sample into a channel of the line and returns the delayed sample. */
inline float passThrough(DelayLine& line, int channel, float sample) noexcept
{
    line.pushSample(channel, sample);
    return line.popSample(channel);
}

/** Passes numSamples through a channel of the line, in place. A line without delay gives back
    what it is given, so it is skipped; it starts from silence again when it is next tuned. */
inline void passThrough(DelayLine& line, int channel, float* samples, int numSamples) noexcept
{
    if (line.getDelay() == 0.0f)
        return;
    for (int i = 0; i < numSamples; ++i)
        samples[i] = passThrough(line, channel, samples[i]);
}

/** A delay line that writers retune while the audio thread goes on using it, so that the audio
    thread never allocates or waits for it: a writer tunes a second line, hands it over and then
    waits (at most one block) until the audio thread has let go of the first.

    Threading: prepare() and setDelay() on any thread but the audio thread, one at a time
    (they serialise themselves); acquire() and release() around each use on the audio thread. */
class HandOverDelayLine
{
public:
    /** From the next block on: a line of the given shape and delay, starting from silence. */
    void prepare(int numChannels, int maxBlockSize, double sampleRate, float delay)
    {
        const std::scoped_lock lock(writerMutex);
        spec = {sampleRate, static_cast<juce::uint32>(maxBlockSize),
                static_cast<juce::uint32>(std::max(1, numChannels))};
        prepared = true;
        handOver(delay);
    }

    /** From the next block on: the delay, starting from silence; nothing when it is the same. */
    void setDelay(float delay)
    {
        const std::scoped_lock lock(writerMutex);
        if (!prepared || delay == tunedDelay)
        {
            tunedDelay = delay;
            return;
        }
        handOver(delay);
    }

    /** The line for this block; release() it after use. Audio thread. */
    DelayLine& acquire() noexcept
    {
        inUse.store(true);
        return lines[static_cast<size_t>(active.load())];
    }

    void release() noexcept { inUse.store(false); }

private:
    void handOver(float delay)
    {
        // The line the audio thread was last handed is never the one changed here: after
        // every hand-over the writer waits until the audio thread has let go of the old one.
        const int next = 1 - active.load();
        auto& line = lines[static_cast<size_t>(next)];
        line.prepare(spec);
        tuneDelayLine(line, delay);
        tunedDelay = delay;
        active.store(next);
        while (inUse.load())
            std::this_thread::yield();
    }

    std::mutex writerMutex;
    juce::dsp::ProcessSpec spec{44100.0, 512, 1};
    bool prepared = false;
    float tunedDelay = 0.0f;
    std::array<DelayLine, 2> lines;
    std::atomic<int> active{0};
    std::atomic<bool> inUse{false};
};

} // namespace zavo
