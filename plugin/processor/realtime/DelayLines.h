#pragma once

#include "HandOver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace zavo
{

/** A delay of whole or fractional samples for whole blocks: output n is input n - d for a
    whole d, and otherwise moves linearly from input n - floor(d) towards the sample before it
    by the fraction of d. Each channel keeps its input in a ring that one block and the delay
    fit into, so a block is copied in and out in at most two pieces rather than sample by
    sample.

    Threading: prepare() and tune() allocate and clear, off the audio thread; process() and
    push() allocate nothing and take no lock. A line starts from silence. */
class DelayLine
{
public:
    /** Channels and the largest block; keeps the delay and starts from silence. */
    void prepare(int numChannelsToUse, int maxBlockSizeToUse)
    {
        numChannels = std::max(1, numChannelsToUse);
        maxBlockSize = std::max(1, maxBlockSizeToUse);
        allocate();
    }

    /** Delays by the given samples (a negative delay counts as 0), starting from silence. */
    void tune(float delayToUse)
    {
        delay = std::max(0.0f, delayToUse);
        wholeDelay = static_cast<int>(std::floor(delay));
        fraction = delay - static_cast<float>(wholeDelay);
        allocate();
    }

    [[nodiscard]] float getDelay() const noexcept { return delay; }

    /** Delays numSamples of a channel in place. A line without delay gives back what it is
        given, so it is skipped. */
    void process(int channel, float* samples, int numSamples) noexcept
    {
        if (delay == 0.0f)
            return;
        for (int done = 0; done < numSamples; done += maxBlockSize)
            processPart(channel, samples + done, std::min(maxBlockSize, numSamples - done));
    }

    /** Takes numSamples into a channel without giving anything back: for blocks whose delayed
        signal is not heard, so that it is there when the next one is. */
    void push(int channel, const float* samples, int numSamples) noexcept
    {
        if (delay == 0.0f)
            return;
        for (int done = 0; done < numSamples; done += maxBlockSize)
            write(channel, samples + done, std::min(maxBlockSize, numSamples - done));
    }

private:
    void allocate()
    {
        // The block, the whole delay and the one sample before it that interpolation reads.
        ringSize = maxBlockSize + wholeDelay + 1;
        ring.assign(static_cast<size_t>(numChannels) * static_cast<size_t>(ringSize), 0.0f);
        writePositions.assign(static_cast<size_t>(numChannels), 0);
    }

    [[nodiscard]] float* channelRing(int channel) noexcept
    {
        return ring.data() + static_cast<size_t>(channel) * static_cast<size_t>(ringSize);
    }

    /** Takes a part of at most maxBlockSize samples into the ring. */
    void write(int channel, const float* samples, int numSamples) noexcept
    {
        auto& position = writePositions[static_cast<size_t>(channel)];
        float* data = channelRing(channel);
        const int first = std::min(numSamples, ringSize - position);
        std::copy_n(samples, first, data + position);
        std::copy_n(samples + first, numSamples - first, data);
        position = (position + numSamples) % ringSize;
    }

    void processPart(int channel, float* samples, int numSamples) noexcept
    {
        const int start = writePositions[static_cast<size_t>(channel)];
        write(channel, samples, numSamples);
        const float* data = channelRing(channel);
        int read = (start - wholeDelay + ringSize) % ringSize;
        if (fraction == 0.0f)
        {
            const int first = std::min(numSamples, ringSize - read);
            std::copy_n(data + read, first, samples);
            std::copy_n(data, numSamples - first, samples + first);
            return;
        }
        int before = read == 0 ? ringSize - 1 : read - 1;
        for (int i = 0; i < numSamples; ++i)
        {
            const float newer = data[read];
            samples[i] = newer + fraction * (data[before] - newer);
            before = read;
            read = read + 1 == ringSize ? 0 : read + 1;
        }
    }

    int numChannels = 1;
    int maxBlockSize = 1;
    float delay = 0.0f;
    int wholeDelay = 0;
    float fraction = 0.0f;
    int ringSize = 1;
    std::vector<float> ring;
    std::vector<int> writePositions;
};

/** A delay line that writers retune while the audio thread goes on using it, so that the audio
    thread never allocates or waits for it: a writer tunes a second line, hands it over and then
    waits (at most one block) until the audio thread has let go of the first.

    Threading: prepare() and setDelay() on any thread but the audio thread, one at a time
    (they serialise themselves); acquire() and release() around each use on the audio thread. */
class HandOverDelayLine
{
public:
    /** From the next block on: a line of the given shape and delay, starting from silence. */
    void prepare(int numChannels, int maxBlockSize, float delay)
    {
        const std::scoped_lock lock(writerMutex);
        lineChannels = numChannels;
        lineBlockSize = maxBlockSize;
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
        audioClaim.claim();
        return lines[static_cast<size_t>(active.load())];
    }

    void release() noexcept { audioClaim.release(); }

private:
    void handOver(float delay)
    {
        // The line the audio thread was last handed is never the one changed here: after
        // every hand-over the writer waits until the audio thread has let go of the old one.
        const int next = 1 - active.load();
        auto& line = lines[static_cast<size_t>(next)];
        line.prepare(lineChannels, lineBlockSize);
        line.tune(delay);
        tunedDelay = delay;
        active.store(next);
        audioClaim.waitForRelease();
    }

    std::mutex writerMutex;
    int lineChannels = 1;
    int lineBlockSize = 512;
    bool prepared = false;
    float tunedDelay = 0.0f;
    std::array<DelayLine, 2> lines;
    std::atomic<int> active{0}; // published to the audio thread through audioClaim
    HandOver audioClaim;
};

} // namespace zavo
