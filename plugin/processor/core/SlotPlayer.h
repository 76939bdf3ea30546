#pragma once

#include "HandOver.h"
#include "SlotParts.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zavo
{

/** The playing side of a filter slot: the parts the audio thread plays, and the hand-over by
    which the writers replace them.

    Threading:
    - tryClaim(), process(), getOutputBuffer() and release(): the audio thread, which takes no
      lock, allocates nothing and never waits here; a slot that a writer holds is skipped.
    - The writers (prepare, install, reopen, clear, setCompensation) run on any other thread,
      one at a time (this class serialises them): each shuts the audio thread out and waits,
      spinning for the rest of one block at most, until it has released its claim.
    - The figures (latency, compensation, automatic gain, path count) from any thread.
    - The set (getSet, holdsSet) is replaced only on the message thread: read it there, or on
      the audio thread while claimed. */
class SlotPlayer
{
public:
    /** samplesProcessed: the processor's clock, which a set installed while others play counts
        on from. Read on the audio thread only. */
    explicit SlotPlayer(const std::int64_t& samplesProcessed);

    //==============================================================================
    // Audio thread.

    /** Claims the slot for this block; false (and no claim) while a writer holds it. */
    [[nodiscard]] bool tryClaim() noexcept { return audioClaim.tryClaim(); }
    void release() noexcept { audioClaim.release(); }

    /** Runs one block of n samples from input into the output buffer. Only while claimed.
        Returns false, leaving nothing to copy, when the slot is empty or its buffers were sized
        for a smaller block than n (after a preparation whose reload failed). */
    bool process(const juce::AudioBuffer<float>& input, int n, bool slotBypassed, bool performanceMode,
                 bool renderingOffline) noexcept;

    /** The slot's output of the last processed block. Only while claimed. */
    [[nodiscard]] const juce::AudioBuffer<float>& getOutputBuffer() const noexcept { return outputBuffer; }

    //==============================================================================
    // Writers.

    /** Takes the processing rate, block size and channel count. What the slot holds was built
        for the setup before, so the audio thread stays shut out until the next install, reopen
        or clear. */
    void prepare(double sampleRate, int blockSize, int numChannels);

    /** Puts prepared's parts in place of the slot's, whole, publishes its figures and lets the
        audio thread play them; the replaced parts go with prepared, off the audio thread. False,
        changing nothing, when prepared was built for another setup than the slot has now. */
    bool install(PreparedSet& prepared);

    /** Lets the audio thread play what the slot holds, after a load that did not replace it. */
    void reopen() noexcept { audioClaim.open(); }

    /** Empties the slot: no set, latency and compensation 0 (the automatic gain stays). */
    void clear();

    /** Sets the extra delay that lines this slot up with the others. A longer delay line is
        made here, so that the audio thread never allocates for it; a slot left silent by a
        preparation stays so. */
    void setCompensation(float samples);

    /** The slot's part of the setup now (rate, block size, channels). Any thread. */
    [[nodiscard]] SlotSetup getSetup() const;

    //==============================================================================
    [[nodiscard]] const CFGFile& getSet() const noexcept { return parts.cfgFile; }
    [[nodiscard]] bool holdsSet() const noexcept { return parts.cfgFile.isPresent(); }

    [[nodiscard]] float getLatency() const noexcept { return latency.load(); }
    [[nodiscard]] float getCompensation() const noexcept { return compensation.load(); }
    [[nodiscard]] float getAutoGainDb() const noexcept { return autoGainDb.load(); }
    /** Number of paths in the installed set; what the bypass lock looks at. */
    [[nodiscard]] int getPathCount() const noexcept { return pathCount.load(); }

private:
    /** Runs the paths' convolution over channels of pathBuffer, in place. Audio thread. */
    void convolvePaths(int numSamples, bool switchOff) noexcept;
    /** Shuts the audio thread out and waits for its claim to end; writerMutex is held. */
    void enterAsWriter() noexcept;

    const std::int64_t& samplesProcessed;
    InstalledParts parts;
    juce::AudioBuffer<float> outputBuffer;
    HandOver audioClaim;
    std::atomic<float> latency{0.0f};
    std::atomic<float> compensation{0.0f};
    std::atomic<float> autoGainDb{1.0f};
    std::atomic<int> pathCount{0};

    // Serialises the writers, which may come from a host thread as well as the message thread,
    // and guards the setup below for readers on any thread. Never taken by the audio thread,
    // which reads the setup only while claimed.
    mutable std::mutex writerMutex;
    double sampleRate = 44100.0;
    int blockSize = 1024;
    int numChannels = 2;

    JUCE_DECLARE_NON_COPYABLE(SlotPlayer)
};

} // namespace zavo
