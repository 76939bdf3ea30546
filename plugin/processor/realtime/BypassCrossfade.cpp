/*
 * Crossfades a slot between its dry input and its convolution when the bypass changes. follow()
 * starts two opposite linear ramps, advance() turns both ramps into per-sample gains for one
 * block, and mix() blends dry into wet with those gains. prepare() must run first, because it
 * sizes the gain arrays.
 */
#include "BypassCrossfade.h"

namespace zavo
{

void BypassCrossfade::prepare(double sampleRate, int maxBlockSize)
{
    rate = sampleRate;
    switchedOff = false;
    dryVolume.reset(rate, fadeSeconds);
    wetVolume.reset(rate, fadeSeconds);
    dryVolume.setCurrentAndTargetValue(0.0f);
    wetVolume.setCurrentAndTargetValue(0.0f);
    // advance() and mix() index these arrays by sample, so their numSamples must not exceed the
    // maxBlockSize given here.
    dryGains.assign(static_cast<size_t>(maxBlockSize), 0.0f);
    wetGains.assign(static_cast<size_t>(maxBlockSize), 0.0f);
}

void BypassCrossfade::advance(int numSamples) noexcept
{
    for (size_t i = 0; i < static_cast<size_t>(numSamples); ++i)
    {
        dryGains[i] = dryVolume.getNextValue();
        wetGains[i] = wetVolume.getNextValue();
    }
}

void BypassCrossfade::mix(const float* dry, float* wet, int numSamples) const noexcept
{
    for (size_t i = 0; i < static_cast<size_t>(numSamples); ++i)
        wet[i] = wet[i] * wetGains[i] + dry[i] * dryGains[i];
}

void BypassCrossfade::follow(bool switchOff) noexcept
{
    if (switchOff == switchedOff)
        return;
    switchedOff = switchOff;
    // From where the last fade ended to the other end, in a fresh ramp.
    dryVolume.setCurrentAndTargetValue(switchOff ? 0.0f : 1.0f);
    dryVolume.setTargetValue(switchOff ? 1.0f : 0.0f);
    wetVolume.setCurrentAndTargetValue(switchOff ? 1.0f : 0.0f);
    wetVolume.setTargetValue(switchOff ? 0.0f : 1.0f);
}

} // namespace zavo
