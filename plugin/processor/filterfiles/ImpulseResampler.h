#pragma once

#include "StopFlag.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace zavo::resampling
{

enum class Phase
{
    linear,
    minimum
};

/** How an impulse is resampled: the slot's three quality settings. */
struct Quality
{
    double transitionBandPercent = 2.0; ///< of the lower rate's band, from the -3 dB point to Nyquist
    double attenuationDb = 206.91;      ///< stop-band attenuation
    Phase phase = Phase::linear;
};

/** Changes the rate of a whole impulse in one call. Message thread; no state between calls. */
class ImpulseResampler
{
public:
    virtual ~ImpulseResampler() = default;

    /** Channel 0 of impulse, resampled from sourceRate to destinationRate, as one channel.
        An empty buffer means the impulse could not be resampled. */
    [[nodiscard]] virtual juce::AudioBuffer<float> resample(const juce::AudioBuffer<float>& impulse,
                                                            double sourceRate, double destinationRate,
                                                            const Quality& quality) const = 0;
};

/** Backed by libsoxr. Linear phase keeps the impulse in time (the filter's delay is removed);
    minimum phase puts all of the filter after each sample, so nothing rings before it.

    The -3 dB point lies the requested band below the lower rate's Nyquist frequency (to within
    3 % of the band); the flat pass band ends less than one band below that point, and the full
    attenuation is reached at the Nyquist frequency, so nothing above it folds back. Bands are
    taken from 0.5 to 45 %. The library's pass band ends at half the Nyquist frequency or above,
    so for bands above about 28 % the transition is narrower and the full attenuation comes
    before the Nyquist frequency.

    The library takes a precision of 15 to 33 bits, about 96 to 204 dB of attenuation: a
    request below that range gets 96 dB (more than asked), one above it the library's best.

    A long impulse takes a while: it is resampled in pieces, and when the resampler is given a
    stop flag it asks it between them, throwing WorkStopped once it is set. */
class SoxrImpulseResampler final : public ImpulseResampler
{
public:
    explicit SoxrImpulseResampler(const StopFlag* stopToAsk = nullptr) : stop(stopToAsk) {}

    [[nodiscard]] juce::AudioBuffer<float> resample(const juce::AudioBuffer<float>& impulse,
                                                    double sourceRate, double destinationRate,
                                                    const Quality& quality) const override;

private:
    const StopFlag* stop;
};

} // namespace zavo::resampling
