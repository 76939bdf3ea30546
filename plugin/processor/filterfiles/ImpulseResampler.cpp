#include "ImpulseResampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace zavo::resampling
{
namespace
{
// The library's range for its precision in bits; one bit buys about 6.02 dB of attenuation.
constexpr double minPrecisionBits = 15.0;
constexpr double maxPrecisionBits = 33.0;

// The requested band, in percent, that the filter meets: the slot's setting's range.
constexpr double minBandPercent = 0.5;
constexpr double maxBandPercent = 45.0;

// The library's pass band must end at half its Nyquist frequency or above.
constexpr double minPassbandEnd = 0.5;

/** Where the library's -3 dB point lies within its transition band (pass-band end to stop-band
    begin), as a fraction of that band's width. The library's filter is flat to its pass-band end
    and reaches full attenuation at its stop-band begin; measured over the rates and settings the
    slots use, the -3 dB point lies at 0.41 (15 bits) to 0.44 (33 bits) of the width, within
    0.003 of this line. */
double threeDbFraction(double precisionBits)
{
    return 0.4152 + 0.001633 * (precisionBits - minPrecisionBits);
}

soxr_quality_spec_t makeQualitySpec(const Quality& quality)
{
    auto settings = soxr_quality_spec(SOXR_32_BITQ, SOXR_ROLLOFF_SMALL | SOXR_DOUBLE_PRECISION);
    const double bits = quality.attenuationDb / (20.0 * std::log10(2.0)) - 1.0;
    settings.precision = std::clamp(bits, minPrecisionBits, maxPrecisionBits);
    settings.phase_response = quality.phase == Phase::minimum ? 0.0 : 50.0;

    // Frequencies relative to the lower rate's Nyquist frequency. The widest transition that puts
    // the -3 dB point where asked and reaches full attenuation at Nyquist, so nothing above it
    // folds back; for bands above about 28 % the pass band would have to end below the library's
    // limit, so the transition narrows and full attenuation comes before Nyquist.
    const double band = std::clamp(quality.transitionBandPercent, minBandPercent, maxBandPercent) / 100.0;
    const double threeDbPoint = 1.0 - band;
    const double fraction = threeDbFraction(settings.precision);
    const double width = std::min(band / (1.0 - fraction), (threeDbPoint - minPassbandEnd) / fraction);
    settings.passband_end = std::max(threeDbPoint - fraction * width, minPassbandEnd);
    settings.stopband_begin = settings.passband_end + width;
    return settings;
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

    soxr_error_t error = nullptr;
    const std::unique_ptr<soxr, decltype(&soxr_delete)> resampler(
        soxr_create(sourceRate, destinationRate, 1, &error, &ioSpec, &qualitySpec, &runtimeSpec),
        &soxr_delete);
    if (error != nullptr || resampler == nullptr)
        return {};

    // The input in pieces (each taken whole: what does not fit the output yet waits inside the
    // library), then the end of input, a null input, for what the filter still holds.
    constexpr size_t piece = 1 << 16;
    const auto* input = impulse.getReadPointer(0);
    auto* out = output.getWritePointer(0);
    const auto inputLength = static_cast<size_t>(length);
    const auto capacity = static_cast<size_t>(output.getNumSamples());
    size_t produced = 0;
    size_t made = 0;
    for (size_t consumed = 0; consumed < inputLength; consumed += piece)
    {
        StopFlag::throwIfSet(stop);
        const auto count = std::min(piece, inputLength - consumed);
        if (soxr_process(resampler.get(), input + consumed, count, nullptr, out + produced,
                         capacity - produced, &made) != nullptr)
            return {};
        produced += made;
    }
    do
    {
        StopFlag::throwIfSet(stop);
        if (soxr_process(resampler.get(), nullptr, 0, nullptr, out + produced, capacity - produced, &made) !=
            nullptr)
            return {};
        produced += made;
    } while (made > 0 && produced < capacity);
    if (produced == 0)
        return {};

    output.setSize(1, static_cast<int>(produced), true);
    return output;
}

} // namespace zavo::resampling
