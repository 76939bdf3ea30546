#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace zavo::meter
{

/** Output level data for a level meter: per channel the peak and RMS of the latest
    measurement and a peak hold.

    Threading: resize() and measureBlock() come from the host's threads and never run at the
    same time (the host does not prepare while it processes); measureBlock() takes no lock and
    allocates nothing. The getters may be called from any thread at any time: every value they
    read is an atomic in fixed storage, so a resize never pulls memory from under a reader.
*/
class LevelMeterSource
{
public:
    static constexpr int maxChannels = 64;
    static constexpr int maxRmsWindow = 32;
    static constexpr int defaultHoldMs = 500;

    LevelMeterSource() = default;

    /** Sets the channel count (at most maxChannels) and how many earlier blocks the RMS spans
        besides the current one (0: each block stands alone; at most maxRmsWindow - 1). Resets
        every level. */
    void resize(int numChannels, int rmsWindowBlocks) noexcept;

    /** Measures a finished block: each channel's peak and RMS, and the peak hold. Audio thread. */
    void measureBlock(const juce::AudioBuffer<float>& buffer) noexcept;

    /** How long a peak is held before the hold falls back to the current peak. */
    void setHoldMs(int milliseconds) noexcept { holdMs.store(milliseconds); }

    [[nodiscard]] int getNumChannels() const noexcept { return numChannels.load(); }
    /** Peak magnitude of the latest block (linear). */
    [[nodiscard]] float getPeakLevel(int channel) const noexcept;
    /** RMS over the latest block and the window of earlier ones (linear). */
    [[nodiscard]] float getRMSLevel(int channel) const noexcept;
    /** Highest peak of the hold time (linear). */
    [[nodiscard]] float getHoldLevel(int channel) const noexcept;
    /** Millisecond counter value of the latest measurement, 0 before the first. */
    [[nodiscard]] juce::uint32 getLastMeasurementTime() const noexcept { return lastMeasurement.load(); }

private:
    struct Channel
    {
        std::atomic<float> peak{0.0f};
        std::atomic<float> rms{0.0f};
        std::atomic<float> hold{0.0f};
        std::atomic<juce::uint32> holdSince{0};
        // Mean squares of recent blocks; touched only by measureBlock() and resize().
        std::array<float, maxRmsWindow> history{};
    };

    [[nodiscard]] const Channel* channelAt(int channel) const noexcept;

    std::array<Channel, maxChannels> channels;
    std::atomic<int> numChannels{0};
    std::atomic<int> windowLength{1};
    int historyPosition = 0;
    int historyFill = 0;
    std::atomic<int> holdMs{defaultHoldMs};
    std::atomic<juce::uint32> lastMeasurement{0};
};

} // namespace zavo::meter
