#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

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

/** Retunes the line only when its delay differs from the given one. */
inline void retuneDelayLine(DelayLine& line, float delay)
{
    if (line.getDelay() != std::max(0.0f, delay))
        tuneDelayLine(line, delay);
}

/** Pushes a sample into a channel of the line and returns the delayed sample. */
inline float passThrough(DelayLine& line, int channel, float sample) noexcept
{
    line.pushSample(channel, sample);
    return line.popSample(channel);
}

} // namespace zavo
