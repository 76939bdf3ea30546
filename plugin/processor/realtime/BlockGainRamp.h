#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace zavo
{

/** A gain for whole audio blocks that, when it changes, moves linearly from its previous value
    to the new one across the next block instead of stepping at the block boundary: a step in
    gain clicks, and a slider dragged on the web page sends a hundred of them. Sample i of an
    n-sample ramp block gets previous + (new - previous) * (i + 1) / n, so its last sample has
    the new gain.

    Threading: the audio thread only (no allocation, no lock); reset() also where the host runs
    no block meanwhile, such as the preparation. */
class BlockGainRamp
{
public:
    /** The next block takes its gain at once: nothing has played with the previous one, or
        what played is not continued. */
    void reset() noexcept { previous.reset(); }

    /** Multiplies the first numSamples samples of every channel by gain, ramping from the
        previous block's gain when that differs. */
    void apply(juce::AudioBuffer<float>& buffer, int numSamples, float gain) noexcept
    {
        if (numSamples <= 0)
            return;

        if (!previous || *previous == gain)
        {
            buffer.applyGain(0, numSamples, gain);
        }
        else
        {
            const auto start = *previous;
            const auto change = gain - start;
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            {
                auto* samples = buffer.getWritePointer(channel);
                for (int i = 0; i < numSamples; ++i)
                    samples[i] *= start + change * static_cast<float>(i + 1) / static_cast<float>(numSamples);
            }
        }
        previous = gain;
    }

private:
    std::optional<float> previous;
};

} // namespace zavo
