#include "ImpulseResampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zavo::resampling
{
namespace
{
// The library's range for its precision in bits; one bit buys about 6.02 dB of attenuation.
constexpr double minPrecisionBits = 15.0;
constexpr double maxPrecisionBits = 33.0;

soxr_quality_spec_t makeQualitySpec(const Quality& quality)
{
    auto spec = soxr_quality_spec(SOXR_32_BITQ, SOXR_ROLLOFF_SMALL | SOXR_DOUBLE_PRECISION);
    const double bits = quality.attenuationDb / (20.0 * std::log10(2.0)) - 1.0;
    spec.precision = std::clamp(bits, minPrecisionBits, maxPrecisionBits);
    spec.phase_response = quality.phase == Phase::minimum ? 0.0 : 50.0;
    // The transition band runs from the pass-band end up to the lower rate's Nyquist frequency,
    // where the full attenuation is reached, so nothing above it folds back.
    spec.passband_end = 1.0 - std::clamp(quality.transitionBandPercent, 0.1, 99.0) / 100.0;
    spec.stopband_begin = 1.0;
    return spec;
}
} // namespace

juce::AudioBuffer<float> SoxrImpulseResampler::resample(const juce::AudioBuffer<float>& impulse,
                                                        double sourceRate, double destinationRate,
                                                        const Quality& quality) const
{
    const int length = impulse.getNumSamples();
    if (impulse.getNumChannels() == 0 || length == 0 || !(sourceRate > 0.0) || !(destinationRate > 0.0) ||
        !std::isfinite(sourceRate) || !std::isfinite(destinationRate))
        return {};

    const double outputLength = std::ceil(static_cast<double>(length) * destinationRate / sourceRate);
    if (outputLength < 1.0 || outputLength > static_cast<double>(std::numeric_limits<int>::max()))
        return {};

    juce::AudioBuffer<float> output(1, static_cast<int>(outputLength));
    const auto ioSpec = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto qualitySpec = makeQualitySpec(quality);
    const auto runtimeSpec = soxr_runtime_spec(1);

    size_t used = 0;
    size_t produced = 0;
    const auto error =
        soxr_oneshot(sourceRate, destinationRate, 1, impulse.getReadPointer(0), static_cast<size_t>(length),
                     &used, output.getWritePointer(0), static_cast<size_t>(output.getNumSamples()), &produced,
                     &ioSpec, &qualitySpec, &runtimeSpec);
    if (error != nullptr || produced == 0)
        return {};

    output.setSize(1, static_cast<int>(produced), true);
    return output;
}

} // namespace zavo::resampling
