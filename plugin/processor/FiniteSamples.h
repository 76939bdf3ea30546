#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace zavo
{

/** Replaces every NaN or infinite sample among the first numSamples of each channel with
    silence, so that one bad sample from the host never enters a filter's state, where it would
    stay. Audio thread: no allocation, no lock. */
inline void silenceNonFiniteSamples(juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer(channel);
        for (int i = 0; i < numSamples; ++i)
            samples[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
    }
}

/** True when every sample of every channel is a finite number. */
[[nodiscard]] inline bool hasOnlyFiniteSamples(const juce::AudioBuffer<float>& buffer) noexcept
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer(channel);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(samples[i]))
                return false;
    }
    return true;
}

} // namespace zavo
