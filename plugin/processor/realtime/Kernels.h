#pragma once

namespace zavo
{

/** The innermost loops of the convolution and its transforms. Each has a plain form, which
    every processor runs, and in builds for x86-64 an AVX2 form (with FMA) for processors that
    have those. The two forms compute the same sums, but the AVX2 ones round differently (fused
    multiply-adds, other orders of addition): their results agree to a float's precision, not
    bit for bit.

    Spectra are in RealFft's groups: each group's eight real parts, then its eight imaginary
    parts. Arrays read in groups must come from allocateFftArray(), at offsets of whole groups.
    None of the kernels locks or allocates. */
struct KernelSet
{
    /** sum := a * b (overwrite) or sum += a * b over numGroups groups of bins. */
    void (*multiplyGroups)(float* sum, const float* a, const float* b, int numGroups,
                           bool overwrite) noexcept;

    /** sum += a * b and nextSum += a * nextB (each overwritten instead when told) over
        numGroups groups: one input spectrum read for two outputs. */
    void (*multiplyGroupsTwice)(float* sum, float* nextSum, const float* a, const float* b,
                                const float* nextB, int numGroups, bool overwrite,
                                bool overwriteNext) noexcept;

    /** sums[i] := the sum over t below headTaps of taps[t] * history[headTaps - 1 + i - t], for
        i below numSamples (at most headTaps), in double precision. */
    void (*headSums)(const double* taps, const double* history, double* sums, int numSamples) noexcept;

    /** From the half-size complex transform z (interleaved, with z[half] = z[0]) to the real
        transform's bins 1 to half - 1, in groups; bin 0 is left for the caller. half is a
        multiple of eight. */
    void (*splitSpectrum)(const float* z, const float* twiddles, float* spectrum, int half) noexcept;

    /** numGroups groups of bins back to interleaved complex values. */
    void (*interleaveGroups)(const float* spectrum, float* to, int numGroups) noexcept;

    /** The inverse of splitSpectrum: from the real transform's bins 0 to half, in groups, to the
        half-size transform z, interleaved. */
    void (*joinSpectrum)(const float* spectrum, const float* twiddles, float* z, int half) noexcept;
};

/** Taps of the direct filter that headSums computes. */
constexpr int headTaps = 64;

/** The plain forms. */
extern const KernelSet plainKernels;

/** The AVX2 forms; null where the processor lacks AVX2 or FMA, or the build is not for x86-64. */
[[nodiscard]] const KernelSet* avx2Kernels() noexcept;

/** The forms the convolution runs: the AVX2 ones where there are, unless the plain ones are
    forced. Takes no lock: for the audio thread. */
[[nodiscard]] const KernelSet& activeKernels() noexcept;

/** Makes every convolution and transform in the process run the plain forms from their next
    step on (or the best ones again), so that tests check the code that processors without AVX2
    run. Any thread. */
void forcePlainKernels(bool plain) noexcept;

} // namespace zavo
