/*
 * Tests SoxrImpulseResampler by measuring what it outputs for each rate pair and quality setting.
 * One-second constants, tones and impulses are resampled. Amplitudes at single frequencies are
 * then read over a 0.1 s window in the middle of the output. That checks length and DC level,
 * rejection above the lower Nyquist frequency, pass-band flatness and where an impulse lands. A
 * second suite bisects the resampled impulse response for its -3 dB frequency and compares it with
 * the requested band. A last test checks that empty input or an invalid rate gives an empty
 * buffer.
 */
#include "ImpulseResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <ostream>
#include <string>
#include <vector>

using zavo::resampling::Phase;
using zavo::resampling::Quality;
using zavo::resampling::SoxrImpulseResampler;

namespace
{
struct ResamplingCase
{
    double sourceRate;
    double destinationRate;
    Quality quality;
};

// Label for failures, e.g. "96000 to 48000 Hz, band 2.000000 %, 206.910000 dB, linear phase".
std::string describe(const ResamplingCase& c)
{
    return std::to_string(static_cast<int>(c.sourceRate)) + " to " +
           std::to_string(static_cast<int>(c.destinationRate)) + " Hz, band " +
           std::to_string(c.quality.transitionBandPercent) + " %, " +
           std::to_string(c.quality.attenuationDb) + " dB, " +
           (c.quality.phase == Phase::minimum ? "minimum" : "linear") + " phase";
}

void PrintTo(const ResamplingCase& c, std::ostream* os)
{
    *os << describe(c);
}

// One channel of unit-amplitude sine: sample i is sin(2π · frequency · i / rate).
juce::AudioBuffer<float> makeTone(double frequency, double rate, int length)
{
    juce::AudioBuffer<float> tone(1, length);
    for (int i = 0; i < length; ++i)
        tone.setSample(
            0, i, static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * frequency * i / rate)));
    return tone;
}

/** Amplitude of the component at frequency over samples [start, start + count) of buffer; exact
    (no leakage) when every component completes whole cycles within count samples. */
double amplitudeAt(const juce::AudioBuffer<float>& buffer, double frequency, double rate, int start,
                   int count)
{
    // Correlates the window with a complex exponential at frequency. Scaling by 2 / count makes a
    // unit sine read 1, since its correlation magnitude is count / 2.
    std::complex<double> sum;
    for (int i = 0; i < count; ++i)
        sum += static_cast<double>(buffer.getSample(0, start + i)) *
               std::polar(1.0, -2.0 * juce::MathConstants<double>::pi * frequency * i / rate);
    return 2.0 * std::abs(sum) / count;
}

double decibels(double gain)
{
    // The floor keeps a zero amplitude finite: it reads as -600 dB instead of -infinity.
    return 20.0 * std::log10(std::max(gain, 1.0e-30));
}

class ImpulseResamplerTest : public ::testing::TestWithParam<ResamplingCase>
{
protected:
    [[nodiscard]] juce::AudioBuffer<float> resample(const juce::AudioBuffer<float>& input) const
    {
        const auto& c = GetParam();
        return SoxrImpulseResampler().resample(input, c.sourceRate, c.destinationRate, c.quality);
    }

    // Output frames measured: 0.1 s, so every test frequency (a multiple of 10 Hz) completes
    // whole cycles; taken from the middle of a signal of one second, away from its edges.
    [[nodiscard]] int window() const { return static_cast<int>(GetParam().destinationRate / 10.0); }
    // For 48000 Hz output this starts at sample 19200 and, with window(), covers 4800 samples up
    // to 24000.
    [[nodiscard]] int windowStart() const { return static_cast<int>(GetParam().destinationRate * 0.4); }
    // The band limit for both directions: 96000 to 48000 and 48000 to 96000 both give 24000 Hz.
    [[nodiscard]] double lowerNyquist() const
    {
        return std::min(GetParam().sourceRate, GetParam().destinationRate) / 2.0;
    }
};
} // namespace

TEST_P(ImpulseResamplerTest, KeepsTheLengthInTimeAndTheLevelAtZeroFrequency)
{
    const auto& c = GetParam();
    // A constant 0.5 lasting one second of source rate; resampling must keep both its level and
    // its duration.
    juce::AudioBuffer<float> constant(1, static_cast<int>(c.sourceRate));
    constant.clear();
    for (int i = 0; i < constant.getNumSamples(); ++i)
        constant.setSample(0, i, 0.5f);

    const auto output = resample(constant);

    SCOPED_TRACE(describe(c));
    // Output length must match the rate ratio within 2 samples; for example, 44100 input samples
    // at 44100 to 48000 should give about 48000.
    EXPECT_NEAR(output.getNumSamples(), constant.getNumSamples() * c.destinationRate / c.sourceRate, 2.0);
    for (int i = windowStart(); i < windowStart() + window(); ++i)
        ASSERT_NEAR(output.getSample(0, i), 0.5f, 1.0e-5f) << "at " << i;
}

TEST_P(ImpulseResamplerTest, AttenuatesWhatLiesAboveTheLowerNyquistFrequency)
{
    const auto& c = GetParam();
    // Downsampling: a tone above the new Nyquist frequency must not fold back. Upsampling: a
    // tone near the old Nyquist frequency must leave no image above it.
    const double tone =
        c.sourceRate > c.destinationRate ? c.destinationRate / 2.0 + 3000.0 : lowerNyquist() - 1050.0;
    const double unwanted = c.sourceRate > c.destinationRate ? c.destinationRate - tone : c.sourceRate - tone;

    const auto output = resample(makeTone(tone, c.sourceRate, static_cast<int>(c.sourceRate)));

    SCOPED_TRACE(describe(c));
    // The requirement is the setting's attenuation capped at 140 dB, so the 206.91 and 218 dB
    // settings are held to 140.
    const double required = std::min(c.quality.attenuationDb, 140.0);
    EXPECT_LE(decibels(amplitudeAt(output, unwanted, c.destinationRate, windowStart(), window())), -required);
}

TEST_P(ImpulseResamplerTest, PassesTheBandBelowTheTransitionFlat)
{
    const auto& c = GetParam();
    // The transition reaches the -3 dB point within one band from the flat pass band's end.
    const double passBandEnd = lowerNyquist() * (1.0 - 2.0 * c.quality.transitionBandPercent / 100.0);
    SCOPED_TRACE(describe(c));
    for (const double fraction : {0.05, 0.5, 0.9, 0.98})
    {
        // Rounds down to a multiple of 10 Hz so the tone completes whole cycles in the 0.1 s
        // window; at fraction 0.98 above, 22579.2 becomes 22570 Hz.
        const double tone = std::floor(passBandEnd * fraction / 10.0) * 10.0;
        const auto output = resample(makeTone(tone, c.sourceRate, static_cast<int>(c.sourceRate)));
        EXPECT_NEAR(decibels(amplitudeAt(output, tone, c.destinationRate, windowStart(), window())), 0.0,
                    0.02)
            << tone << " Hz";
    }
}

TEST_P(ImpulseResamplerTest, KeepsTheImpulseInPlaceOrRingsOnlyAfterIt)
{
    const auto& c = GetParam();
    const int at = 2000;
    juce::AudioBuffer<float> impulse(1, 8000);
    impulse.clear();
    impulse.setSample(0, at, 1.0f);

    const auto output = resample(impulse);

    SCOPED_TRACE(describe(c));
    // The impulse at source sample 2000 should land at 2000 × 48000 / 96000 = 1000 when halving
    // the rate.
    const double expectedAt = at * c.destinationRate / c.sourceRate;
    const auto* samples = output.getReadPointer(0);
    // Finds the largest sample by magnitude; subtracting samples turns the iterator into its
    // index.
    const auto peakAt = std::max_element(samples, samples + output.getNumSamples(),
                                         [](float a, float b) { return std::abs(a) < std::abs(b); }) -
                        samples;
    const float peak = std::abs(samples[peakAt]);

    if (c.quality.phase == Phase::linear)
    {
        EXPECT_NEAR(static_cast<double>(peakAt), expectedAt, 0.5);
        return;
    }
    // A minimum-phase response rises within a few samples to its peak, near where the impulse
    // was; before that rise there is nothing.
    EXPECT_GE(static_cast<double>(peakAt), expectedAt - 1.0);
    EXPECT_LE(static_cast<double>(peakAt), expectedAt + 8.0);
    // Everything from the start up to 32 samples ahead of the expected position must be at least
    // 120 dB below the peak.
    const auto riseStart = static_cast<int>(std::floor(expectedAt)) - 32;
    const float before = std::abs(*std::max_element(
        samples, samples + riseStart, [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_LE(decibels(before / peak), -120.0) << "ringing before the impulse";
}

INSTANTIATE_TEST_SUITE_P(Settings, ImpulseResamplerTest,
                         ::testing::Values(ResamplingCase{96000.0, 48000.0, {2.0, 206.91, Phase::linear}},
                                           ResamplingCase{96000.0, 48000.0, {2.0, 206.91, Phase::minimum}},
                                           ResamplingCase{96000.0, 48000.0, {45.0, 49.0, Phase::linear}},
                                           ResamplingCase{44100.0, 48000.0, {2.0, 140.0, Phase::linear}},
                                           ResamplingCase{44100.0, 48000.0, {10.0, 100.0, Phase::minimum}},
                                           ResamplingCase{48000.0, 96000.0, {0.5, 218.0, Phase::linear}},
                                           ResamplingCase{192000.0, 44100.0, {5.0, 160.0, Phase::minimum}}));

namespace
{
struct BandCase
{
    ResamplingCase resampling;
    // Holds the expected -3 dB frequency in Hz.
    double minus3DbFrequency; ///< the requested band below the lower rate's Nyquist frequency
};

void PrintTo(const BandCase& c, std::ostream* os)
{
    *os << describe(c.resampling) << ", -3 dB at " << c.minus3DbFrequency << " Hz";
}

/** Gain at frequency of the filter whose response to a unit impulse is response, relative to
    its gain at zero frequency. */
double relativeGainAt(const juce::AudioBuffer<float>& response, double frequency, double rate)
{
    // DFT of the whole response at frequency, divided by the plain sum of its samples (its gain at
    // 0 Hz), so the filter's overall level cancels out.
    std::complex<double> atFrequency;
    double atZero = 0.0;
    for (int i = 0; i < response.getNumSamples(); ++i)
    {
        const double sample = response.getSample(0, i);
        atFrequency +=
            sample * std::polar(1.0, -2.0 * juce::MathConstants<double>::pi * frequency * i / rate);
        atZero += sample;
    }
    return std::abs(atFrequency) / std::abs(atZero);
}

class ImpulseResamplerBandTest : public ::testing::TestWithParam<BandCase>
{
};
} // namespace

TEST_P(ImpulseResamplerBandTest, PutsTheMinus3DbPointTheRequestedBandBelowTheLowerNyquistFrequency)
{
    const auto& c = GetParam().resampling;
    const auto sourceLength = static_cast<int>(c.sourceRate);
    juce::AudioBuffer<float> impulse(1, sourceLength);
    impulse.clear();
    // The impulse sits mid-buffer so the response has room on both sides, including linear-phase
    // ringing before the peak.
    impulse.setSample(0, sourceLength / 2, 1.0f);

    const auto response =
        SoxrImpulseResampler().resample(impulse, c.sourceRate, c.destinationRate, c.quality);
    ASSERT_GT(response.getNumSamples(), 0);

    // The gain falls from 1 in the pass band to the stop band's attenuation at the Nyquist
    // frequency: bisect for the frequency where it crosses -3 dB.
    const double lowerNyquist = std::min(c.sourceRate, c.destinationRate) / 2.0;
    // Bisection over [0, lowerNyquist]: a gain above sqrt(0.5), i.e. above -3 dB, moves below up,
    // otherwise above down. Thirty halvings of 24000 Hz narrow the interval to about 2e-5 Hz.
    double below = 0.0;
    double above = lowerNyquist;
    for (int step = 0; step < 30; ++step)
    {
        const double middle = (below + above) / 2.0;
        (relativeGainAt(response, middle, c.destinationRate) > std::sqrt(0.5) ? below : above) = middle;
    }

    SCOPED_TRACE(describe(c));
    // Tolerance is 5 % of the band in Hz: at 2 % of 24000 the band is 480 Hz, so below must lie
    // within 24 Hz of 23520.
    const double band = lowerNyquist * c.quality.transitionBandPercent / 100.0;
    EXPECT_NEAR(below, GetParam().minus3DbFrequency, 0.05 * band);
}

INSTANTIATE_TEST_SUITE_P(
    Bands, ImpulseResamplerBandTest,
    ::testing::Values(BandCase{{96000.0, 48000.0, {0.5, 206.91, Phase::linear}}, 23880.0},
                      BandCase{{96000.0, 48000.0, {2.0, 206.91, Phase::linear}}, 23520.0},
                      BandCase{{96000.0, 48000.0, {10.0, 206.91, Phase::linear}}, 21600.0},
                      BandCase{{96000.0, 48000.0, {45.0, 206.91, Phase::linear}}, 13200.0},
                      BandCase{{96000.0, 48000.0, {10.0, 206.91, Phase::minimum}}, 21600.0},
                      BandCase{{96000.0, 48000.0, {45.0, 49.0, Phase::linear}}, 13200.0},
                      BandCase{{88200.0, 48000.0, {25.0, 140.0, Phase::linear}}, 18000.0},
                      BandCase{{44100.0, 48000.0, {10.0, 100.0, Phase::minimum}}, 19845.0},
                      BandCase{{48000.0, 96000.0, {0.5, 218.0, Phase::linear}}, 23880.0},
                      BandCase{{192000.0, 44100.0, {5.0, 160.0, Phase::minimum}}, 20947.5}));

// An empty buffer, a source rate of 0 and a NaN destination rate each give an empty buffer, even
// with the default Quality.
TEST(ImpulseResampler, GivesNothingForNothing)
{
    const SoxrImpulseResampler resampler;
    EXPECT_EQ(resampler.resample(juce::AudioBuffer<float>(), 96000.0, 48000.0, {}).getNumSamples(), 0);
    juce::AudioBuffer<float> one(1, 16);
    one.clear();
    EXPECT_EQ(resampler.resample(one, 0.0, 48000.0, {}).getNumSamples(), 0);
    EXPECT_EQ(resampler.resample(one, 96000.0, std::nan(""), {}).getNumSamples(), 0);
}
