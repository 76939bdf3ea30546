/*
 * Measures each channel's peak, a block-averaged RMS and a peak hold from finished audio blocks,
 * and publishes them as atomics for the getters. The RMS averages per-block mean squares kept in a
 * ring of up to windowLength entries. All channels share this ring's position and fill count.
 */
#include "LevelMeterSource.h"

#include <algorithm>
#include <cmath>

namespace zavo::meter
{

void LevelMeterSource::resize(int newNumChannels, int rmsWindowBlocks) noexcept
{
    numChannels.store(std::clamp(newNumChannels, 0, maxChannels));
    // One slot for the current block plus the earlier ones, so rmsWindowBlocks 3 gives a window of
    // 4.
    windowLength.store(std::clamp(rmsWindowBlocks + 1, 1, maxRmsWindow));
    historyPosition = 0;
    historyFill = 0;
    for (auto& channel : channels)
    {
        channel.peak.store(0.0f);
        channel.rms.store(0.0f);
        channel.hold.store(0.0f);
        channel.holdSince.store(0);
        channel.history.fill(0.0f);
    }
}

void LevelMeterSource::measureBlock(const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto now = juce::Time::getMillisecondCounter();
    const int count = std::min(numChannels.load(), buffer.getNumChannels());
    const int window = windowLength.load();
    const int numSamples = buffer.getNumSamples();

    // Until the ring has filled, the RMS averages only the blocks seen so far.
    historyFill = std::min(historyFill + 1, window);
    for (int c = 0; c < count; ++c)
    {
        auto& channel = channels[static_cast<size_t>(c)];
        const auto* samples = buffer.getReadPointer(c);

        float peak = 0.0f;
        double sumOfSquares = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            peak = std::max(peak, std::abs(samples[i]));
            sumOfSquares += static_cast<double>(samples[i]) * samples[i];
        }

        // An empty buffer enters a mean square of 0 rather than dividing by zero.
        channel.history[static_cast<size_t>(historyPosition)] =
            numSamples > 0 ? static_cast<float>(sumOfSquares / numSamples) : 0.0f;
        float meanOfSquares = 0.0f;
        // Slots 0 to historyFill - 1 are exactly the written ones, because the position advances
        // in step with the fill until the ring wraps.
        for (int k = 0; k < historyFill; ++k)
            meanOfSquares += channel.history[static_cast<size_t>(k)];

        channel.peak.store(peak);
        channel.rms.store(std::sqrt(meanOfSquares / static_cast<float>(historyFill)));

        // Unsigned subtraction keeps the elapsed time right across a wrap of the millisecond
        // counter. Once the hold has expired, it takes the current peak even if that peak is
        // lower.
        const bool holdExpired = now - channel.holdSince.load() > static_cast<juce::uint32>(holdMs.load());
        if (peak >= channel.hold.load() || holdExpired)
        {
            channel.hold.store(peak);
            channel.holdSince.store(now);
        }
    }
    // Advanced once per block, after every channel has written the same slot.
    historyPosition = (historyPosition + 1) % window;
    lastMeasurement.store(now);
}

const LevelMeterSource::Channel* LevelMeterSource::channelAt(int channel) const noexcept
{
    // Channels at or beyond numChannels give null, so the getters read 0 for them.
    return channel >= 0 && channel < numChannels.load() ? &channels[static_cast<size_t>(channel)] : nullptr;
}

float LevelMeterSource::getPeakLevel(int channel) const noexcept
{
    const auto* data = channelAt(channel);
    return data != nullptr ? data->peak.load() : 0.0f;
}

float LevelMeterSource::getRMSLevel(int channel) const noexcept
{
    const auto* data = channelAt(channel);
    return data != nullptr ? data->rms.load() : 0.0f;
}

float LevelMeterSource::getHoldLevel(int channel) const noexcept
{
    const auto* data = channelAt(channel);
    return data != nullptr ? data->hold.load() : 0.0f;
}

} // namespace zavo::meter
