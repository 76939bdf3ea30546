/*
 * Checks each AVX2 kernel against its plain form, and checks the switch between the two kernel
 * sets. Each KernelCase builds fresh, seeded input arrays on every run, so both forms see
 * identical inputs, and returns what the kernel wrote as doubles. The test compares the two
 * results against a tolerance relative to the largest plain value. A case's name also serves as
 * its generated test name. Cases skip on processors for which avx2Kernels() returns null.
 */
#include "Kernels.h"
#include "RealFft.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace zavo;

namespace
{
// Spectra are laid out in groups of groupBins bins each. Within a group the real parts come first
// and the imaginary parts start groupBins floats later, as twiddlesFor writes them.
constexpr int groupBins = RealFft::groupBins;
constexpr int groupFloats = RealFft::groupFloats;

/** floats of noise in [-1, 1], aligned as the kernels read them. */
FftArray noiseArray(int numFloats, juce::int64 seed)
{
    // Seeded, so the same seed yields the same values for both kernel forms.
    auto array = allocateFftArray(static_cast<size_t>(numFloats));
    juce::Random random(seed);
    for (int i = 0; i < numFloats; ++i)
        array[static_cast<size_t>(i)] = 2.0f * random.nextFloat() - 1.0f;
    return array;
}

std::vector<double> toDoubles(const float* values, int count)
{
    return {values, values + count};
}

/** The real transform's twiddle factors e^(-2 pi i k / (2 half)), in groups, as RealFft makes
    them. */
FftArray twiddlesFor(int half)
{
    // Sized like RealFft's spectrum of 2 * half samples, though only half bins are filled.
    auto twiddles = allocateFftArray(static_cast<size_t>(RealFft::spectrumFloats(2 * half)));
    for (int k = 0; k < half; ++k)
    {
        // -pi k / half is the same angle as -2 pi k / (2 half).
        const double angle = -juce::MathConstants<double>::pi * k / half;
        // Bin k goes into group k / groupBins at position k % groupBins; bin groupBins + 1, for
        // example, lands at groupFloats + 1.
        const auto at = static_cast<size_t>((k / groupBins) * groupFloats + k % groupBins);
        twiddles[at] = static_cast<float>(std::cos(angle));
        twiddles[at + groupBins] = static_cast<float>(std::sin(angle));
    }
    return twiddles;
}

/** One kernel run on fixed inputs: what it wrote, to compare between the forms. */
struct KernelCase
{
    std::string name;
    std::function<std::vector<double>(const KernelSet&)> run;
    /** The largest difference allowed, relative to the largest value: a float's rounding for
        float kernels, a double's for the direct filter. */
    double tolerance;
};

void PrintTo(const KernelCase& row, std::ostream* out)
{
    *out << row.name;
}

KernelCase multiplyCase(int numGroups, bool overwrite)
{
    return {"multiplyGroups_" + std::to_string(numGroups) + (overwrite ? "_overwrite" : "_add"),
            [=](const KernelSet& kernels)
            {
                const int floats = numGroups * groupFloats;
                // sum starts as noise rather than zeros, so the adding form's accumulation is
                // checked and not only its overwrite.
                auto sum = noiseArray(floats, 1);
                kernels.multiplyGroups(sum.get(), noiseArray(floats, 2).get(), noiseArray(floats, 3).get(),
                                       numGroups, overwrite);
                return toDoubles(sum.get(), floats);
            },
            1.0e-6};
}

KernelCase multiplyTwiceCase(int numGroups, bool overwrite, bool overwriteNext)
{
    return {"multiplyGroupsTwice_" + std::to_string(numGroups) + (overwrite ? "_overwrite" : "_add") +
                (overwriteNext ? "_overwrite" : "_add"),
            [=](const KernelSet& kernels)
            {
                const int floats = numGroups * groupFloats;
                auto sum = noiseArray(floats, 4);
                auto nextSum = noiseArray(floats, 5);
                kernels.multiplyGroupsTwice(sum.get(), nextSum.get(), noiseArray(floats, 6).get(),
                                            noiseArray(floats, 7).get(), noiseArray(floats, 8).get(),
                                            numGroups, overwrite, overwriteNext);
                // The two destinations are joined end to end, so one comparison covers both.
                auto written = toDoubles(sum.get(), floats);
                const auto next = toDoubles(nextSum.get(), floats);
                written.insert(written.end(), next.begin(), next.end());
                return written;
            },
            1.0e-6};
}

/** numSamples outputs: 32 at a time, then 4 at a time, then one by one in the AVX2 form. */
KernelCase headSumsCase(int numSamples)
{
    return {"headSums_" + std::to_string(numSamples),
            [=](const KernelSet& kernels)
            {
                // sums starts at 7 rather than 0, so the forms must also agree on what they do
                // with existing contents. Only the first numSamples results are compared.
                std::vector<double> taps(headTaps), history(2 * headTaps - 1), sums(headTaps, 7.0);
                juce::Random random(9);
                for (auto* values : {&taps, &history})
                    for (auto& value : *values)
                        value = 2.0 * random.nextDouble() - 1.0;
                kernels.headSums(taps.data(), history.data(), sums.data(), numSamples);
                sums.resize(static_cast<size_t>(numSamples));
                return sums;
            },
            1.0e-13};
}

KernelCase splitCase(int half)
{
    return {"splitSpectrum_" + std::to_string(half),
            [=](const KernelSet& kernels)
            {
                // The two floats past 2 * half repeat the first two, so z holds the same pair at
                // both ends.
                auto z = noiseArray(2 * half + 2, 10);
                z[static_cast<size_t>(2 * half)] = z[0];
                z[static_cast<size_t>(2 * half + 1)] = z[1];
                const int floats = RealFft::spectrumFloats(2 * half);
                auto spectrum = allocateFftArray(static_cast<size_t>(floats));
                kernels.splitSpectrum(z.get(), twiddlesFor(half).get(), spectrum.get(), half);
                // Bin 0 is the caller's.
                spectrum[0] = 0.0f;
                spectrum[groupBins] = 0.0f;
                return toDoubles(spectrum.get(), floats);
            },
            1.0e-6};
}

KernelCase interleaveCase(int numGroups)
{
    // Interleaving only moves floats, so its tolerance is zero and the forms must agree bit for
    // bit.
    return {"interleaveGroups_" + std::to_string(numGroups),
            [=](const KernelSet& kernels)
            {
                const int floats = numGroups * groupFloats;
                auto to = allocateFftArray(static_cast<size_t>(floats));
                kernels.interleaveGroups(noiseArray(floats, 11).get(), to.get(), numGroups);
                return toDoubles(to.get(), floats);
            },
            0.0};
}

KernelCase joinCase(int half)
{
    return {"joinSpectrum_" + std::to_string(half),
            [=](const KernelSet& kernels)
            {
                const auto spectrum = noiseArray(RealFft::spectrumFloats(2 * half), 12);
                auto z = allocateFftArray(static_cast<size_t>(2 * half));
                kernels.joinSpectrum(spectrum.get(), twiddlesFor(half).get(), z.get(), half);
                return toDoubles(z.get(), 2 * half);
            },
            1.0e-6};
}

std::vector<KernelCase> kernelCases()
{
    std::vector<KernelCase> cases;
    for (const int groups : {1, 37})
        for (const bool overwrite : {false, true})
        {
            cases.push_back(multiplyCase(groups, overwrite));
            for (const bool overwriteNext : {false, true})
                cases.push_back(multiplyTwiceCase(groups, overwrite, overwriteNext));
        }
    // Against the 32, 4, 1 steps: 37 is 32 + 4 + 1, 64 is two steps of 32, 4 is one step of 4, and
    // 1 and 3 only step one sample at a time.
    for (const int samples : {1, 3, 4, 37, 64})
        cases.push_back(headSumsCase(samples));
    // From the smallest transform (16 samples) to the largest a partition uses.
    for (const int half : {8, 64, 16384})
    {
        cases.push_back(splitCase(half));
        cases.push_back(joinCase(half));
        // Enough groups for half + 1 bins whenever half is a multiple of groupBins.
        cases.push_back(interleaveCase(half / groupBins + 1));
    }
    return cases;
}

class KernelFormsTest : public ::testing::TestWithParam<KernelCase>
{
};
} // namespace

// Each AVX2 kernel computes what its plain form does, to a float's rounding: the plain forms are
// what processors without AVX2 play.
TEST_P(KernelFormsTest, PlainAndAvx2FormsAgree)
{
    const auto* avx2 = avx2Kernels();
    if (avx2 == nullptr)
        GTEST_SKIP() << "this processor has no AVX2 kernels";

    const auto& row = GetParam();
    const auto plain = row.run(plainKernels);
    const auto fast = row.run(*avx2);
    ASSERT_EQ(plain.size(), fast.size());
    // Tracks the largest plain magnitude and the largest difference, with its index for the
    // failure message.
    double largest = 0.0, difference = 0.0;
    size_t worst = 0;
    for (size_t i = 0; i < plain.size(); ++i)
    {
        largest = std::max(largest, std::abs(plain[i]));
        if (std::abs(plain[i] - fast[i]) > difference)
        {
            difference = std::abs(plain[i] - fast[i]);
            worst = i;
        }
    }
    // Guards against a case whose output is all zeros, which would pass any relative tolerance.
    ASSERT_GT(largest, 0.0);
    EXPECT_LE(difference, row.tolerance * largest)
        << "at " << worst << ": plain " << plain[worst] << ", AVX2 " << fast[worst];
}

// Names the generated tests after each case's name, which uses only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kernels, KernelFormsTest, ::testing::ValuesIn(kernelCases()),
                         [](const ::testing::TestParamInfo<KernelCase>& row) { return row.param.name; });

TEST(Kernels, TheSwitchChoosesThePlainFormsAndBack)
{
    // true forces the plain set. false brings back AVX2 where the processor has it, and the plain
    // set otherwise.
    forcePlainKernels(true);
    EXPECT_EQ(&activeKernels(), &plainKernels);
    forcePlainKernels(false);
    const auto* avx2 = avx2Kernels();
    EXPECT_EQ(&activeKernels(), avx2 != nullptr ? avx2 : &plainKernels);
}
