/*
 * Supplies the inner loops of the convolution in two forms, plain and AVX2 with FMA, each gathered
 * into a KernelSet. The loops are a complex multiply-accumulate of spectra, a direct sum in
 * doubles over headTaps taps, and the split and join that turn a half-length complex FFT into a
 * real spectrum and back. Spectra are stored in groups: groupBins real parts, then the same bins'
 * imaginary parts. The AVX2 set is looked up once while the program starts. activeKernels()
 * returns it unless forcePlainKernels(true) is in force, and returns the plain set otherwise.
 */
#include "Kernels.h"

#include "RealFft.h"

#include <atomic>

// The AVX2 forms exist only where the processor can have AVX2; other processors (arm64 boxes,
// say) build the plain forms alone.
#if defined(__x86_64__)
#include <immintrin.h>
#define ZAVO_AVX2_KERNELS 1
#else
#define ZAVO_AVX2_KERNELS 0
#endif

namespace zavo
{
namespace
{
// In the AVX2 forms, one group's real parts fill one eight-float register, and its imaginary parts
// fill the next, groupBins floats further on.
constexpr int groupBins = RealFft::groupBins;
constexpr int groupFloats = RealFft::groupFloats;

/** Where the real and the imaginary part of bin k lie in a spectrum of groups. */
inline int realAt(int k) noexcept
{
    // Picks the group k / groupBins, then position k % groupBins within that group's real half.
    // For groups of 8 bins (16 floats), bin 10 lies at 16 + 2 = 18 and its imaginary part at 26.
    return (k / groupBins) * groupFloats + k % groupBins;
}

inline int imaginaryAt(int k) noexcept
{
    return realAt(k) + groupBins;
}

// For every bin, the complex product a * b is stored into sum or added to it. overwrite starts a
// sum afresh, so sum need not be cleared before its first product.
void multiplyGroups(float* sum, const float* a, const float* b, int numGroups, bool overwrite) noexcept
{
    for (int g = 0; g < numGroups; ++g)
    {
        const int at = g * groupFloats;
        for (int k = 0; k < groupBins; ++k)
        {
            const float re = a[at + k] * b[at + k] - a[at + groupBins + k] * b[at + groupBins + k];
            const float im = a[at + k] * b[at + groupBins + k] + a[at + groupBins + k] * b[at + k];
            sum[at + k] = overwrite ? re : sum[at + k] + re;
            sum[at + groupBins + k] = overwrite ? im : sum[at + groupBins + k] + im;
        }
    }
}

// Multiplies one a by two b's into two sums. The AVX2 form reads each group of a only once for
// both products.
void multiplyGroupsTwice(float* sum, float* nextSum, const float* a, const float* b, const float* nextB,
                         int numGroups, bool overwrite, bool overwriteNext) noexcept
{
    multiplyGroups(sum, a, b, numGroups, overwrite);
    multiplyGroups(nextSum, a, nextB, numGroups, overwriteNext);
}

// Direct convolution in doubles: sums[i] = Σ taps[t] * history[headTaps - 1 - t + i]. history
// therefore holds headTaps - 1 earlier inputs followed by numSamples inputs. Output 0 pairs tap 0
// with history[headTaps - 1] and the last tap with history[0].
void headSums(const double* taps, const double* history, double* sums, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        sums[i] = 0.0;
    for (int t = 0; t < headTaps; ++t)
    {
        const double tap = taps[t];
        const double* delayed = history + headTaps - 1 - t;
        for (int i = 0; i < numSamples; ++i)
            sums[i] += tap * delayed[i];
    }
}

// Turns the complex FFT z of half points into bins 1 to half - 1 of a real spectrum, stored in
// groups. With Z' the conjugate of bin half - k, E = (Z + Z')/2 and O = -i(Z - Z')/2. Bin k is
// then E + W^k O, with W^k taken from twiddles. Bin 0 is not written here.
void splitSpectrum(const float* z, const float* twiddles, float* spectrum, int half) noexcept
{
    for (int k = 1; k < half; ++k)
    {
        const float re = z[2 * k], im = z[2 * k + 1];
        // The conjugate of bin half - k. For k = 1 this reads bin half - 1, the last one z holds.
        const float mirrorRe = z[2 * (half - k)], mirrorIm = -z[2 * (half - k) + 1];
        const float evenRe = 0.5f * (re + mirrorRe), evenIm = 0.5f * (im + mirrorIm);
        const float oddRe = 0.5f * (im - mirrorIm), oddIm = -0.5f * (re - mirrorRe);
        const float wRe = twiddles[realAt(k)], wIm = twiddles[imaginaryAt(k)];
        spectrum[realAt(k)] = evenRe + wRe * oddRe - wIm * oddIm;
        spectrum[imaginaryAt(k)] = evenIm + wRe * oddIm + wIm * oddRe;
    }
}

// Back from groups to interleaved pairs: group g's real part k lands at g * groupFloats + 2k, and
// its imaginary part at the float after it.
void interleaveGroups(const float* spectrum, float* to, int numGroups) noexcept
{
    for (int group = 0; group < numGroups; ++group)
        for (int k = 0; k < groupBins; ++k)
        {
            to[group * groupFloats + 2 * k] = spectrum[group * groupFloats + k];
            to[group * groupFloats + 2 * k + 1] = spectrum[group * groupFloats + groupBins + k];
        }
}

// The inverse of splitSpectrum over bins 0 to half - 1: z[k] = (X + X') + i W^-k (X - X'), where
// X' is the conjugate of bin half - k. spectrum must therefore also hold bin half. Without
// splitSpectrum's halving, z comes out at twice the scale.
void joinSpectrum(const float* spectrum, const float* twiddles, float* z, int half) noexcept
{
    for (int k = 0; k < half; ++k)
    {
        const float re = spectrum[realAt(k)], im = spectrum[imaginaryAt(k)];
        const float mirrorRe = spectrum[realAt(half - k)], mirrorIm = -spectrum[imaginaryAt(half - k)];
        const float evenRe = re + mirrorRe, evenIm = im + mirrorIm;
        const float differenceRe = re - mirrorRe, differenceIm = im - mirrorIm;
        // W^-k is the conjugate of the stored twiddle W^k.
        const float wRe = twiddles[realAt(k)], wIm = -twiddles[imaginaryAt(k)];
        const float oddRe = differenceRe * wRe - differenceIm * wIm;
        const float oddIm = differenceRe * wIm + differenceIm * wRe;
        z[2 * k] = evenRe - oddIm;
        z[2 * k + 1] = evenIm + oddRe;
    }
}

#if ZAVO_AVX2_KERNELS
/** One group's sum := a * b (overwrite) or sum += a * b, with a's parts already loaded. */
__attribute__((target("avx2,fma"))) inline void multiplyGroupAvx2(float* sum, __m256 aRe, __m256 aIm,
                                                                  const float* b, bool overwrite) noexcept
{
    // These are aligned loads and stores, so b and sum, like a in the callers, must lie on 32-byte
    // boundaries.
    const __m256 bRe = _mm256_load_ps(b);
    const __m256 bIm = _mm256_load_ps(b + groupBins);
    __m256 re = overwrite ? _mm256_setzero_ps() : _mm256_load_ps(sum);
    __m256 im = overwrite ? _mm256_setzero_ps() : _mm256_load_ps(sum + groupBins);
    // The real part aRe bRe - aIm bIm and the imaginary part aRe bIm + aIm bRe are each added onto
    // the running sum in two fused steps.
    re = _mm256_fnmadd_ps(aIm, bIm, _mm256_fmadd_ps(aRe, bRe, re));
    im = _mm256_fmadd_ps(aIm, bRe, _mm256_fmadd_ps(aRe, bIm, im));
    _mm256_store_ps(sum, re);
    _mm256_store_ps(sum + groupBins, im);
}

__attribute__((target("avx2,fma"))) void multiplyGroupsAvx2(float* sum, const float* a, const float* b,
                                                            int numGroups, bool overwrite) noexcept
{
    for (int g = 0; g < numGroups; ++g)
    {
        const int at = g * groupFloats;
        multiplyGroupAvx2(sum + at, _mm256_load_ps(a + at), _mm256_load_ps(a + at + groupBins), b + at,
                          overwrite);
    }
}

__attribute__((target("avx2,fma"))) void multiplyGroupsTwiceAvx2(float* sum, float* nextSum, const float* a,
                                                                 const float* b, const float* nextB,
                                                                 int numGroups, bool overwrite,
                                                                 bool overwriteNext) noexcept
{
    for (int g = 0; g < numGroups; ++g)
    {
        const int at = g * groupFloats;
        const __m256 aRe = _mm256_load_ps(a + at);
        const __m256 aIm = _mm256_load_ps(a + at + groupBins);
        multiplyGroupAvx2(sum + at, aRe, aIm, b + at, overwrite);
        multiplyGroupAvx2(nextSum + at, aRe, aIm, nextB + at, overwriteNext);
    }
}

/** 32 outputs at a time in eight running sums, so that no addition waits for the one before
    it, each held in a register while the taps go by. */
__attribute__((target("avx2,fma"))) void headSumsAvx2(const double* taps, const double* history, double* sums,
                                                      int numSamples) noexcept
{
    int i = 0;
    for (; i + 32 <= numSamples; i += 32)
    {
        __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
        for (int t = 0; t < headTaps; ++t)
        {
            const __m256d tap = _mm256_broadcast_sd(taps + t);
            // Lane j of s0 gets history[headTaps - 1 - t + i + j], as in headSums. Each further
            // tap reads one sample further back, hence the unaligned loads.
            const double* delayed = history + headTaps - 1 - t + i;
            s0 = _mm256_fmadd_pd(tap, _mm256_loadu_pd(delayed), s0);
            s1 = _mm256_fmadd_pd(tap, _mm256_loadu_pd(delayed + 4), s1);
            s2 = _mm256_fmadd_pd(tap, _mm256_loadu_pd(delayed + 8), s2);
            s3 = _mm256_fmadd_pd(tap, _mm256_loadu_pd(delayed + 12), s3);
            s4 = _mm256_fmadd_pd(tap, _mm256_loadu_pd(delayed + 16), s4);
            s5 = _mm256_fmadd_pd(tap, _mm256_loadu_pd(delayed + 20), s5);
            s6 = _mm256_fmadd_pd(tap, _mm256_loadu_pd(delayed + 24), s6);
            s7 = _mm256_fmadd_pd(tap, _mm256_loadu_pd(delayed + 28), s7);
        }
        _mm256_storeu_pd(sums + i, s0);
        _mm256_storeu_pd(sums + i + 4, s1);
        _mm256_storeu_pd(sums + i + 8, s2);
        _mm256_storeu_pd(sums + i + 12, s3);
        _mm256_storeu_pd(sums + i + 16, s4);
        _mm256_storeu_pd(sums + i + 20, s5);
        _mm256_storeu_pd(sums + i + 24, s6);
        _mm256_storeu_pd(sums + i + 28, s7);
    }
    // Leftover outputs in fours, after the runs of 32.
    for (; i + 4 <= numSamples; i += 4)
    {
        // Even and odd taps in two running sums.
        __m256d even = _mm256_setzero_pd(), odd = even;
        for (int t = 0; t < headTaps; t += 2)
        {
            even = _mm256_fmadd_pd(_mm256_broadcast_sd(taps + t),
                                   _mm256_loadu_pd(history + headTaps - 1 - t + i), even);
            odd = _mm256_fmadd_pd(_mm256_broadcast_sd(taps + t + 1),
                                  _mm256_loadu_pd(history + headTaps - 2 - t + i), odd);
        }
        _mm256_storeu_pd(sums + i, _mm256_add_pd(even, odd));
    }
    // Fewer than 4 outputs remain. The plain form takes them, with history and sums moved on by i
    // so that its output 0 is output i here.
    if (i < numSamples)
        headSums(taps, history + i, sums + i, numSamples - i);
}

/** Eight interleaved complex values from at, as their real parts and their imaginary parts. */
__attribute__((target("avx2,fma"))) inline void deinterleave(const float* at, __m256& re, __m256& im) noexcept
{
    // Shuffle 0x88 keeps the even floats of each 128-bit lane, giving reals 0 1 4 5 | 2 3 6 7.
    // Permute 0xd8 swaps the middle 64-bit pairs, so the reals run 0 to 7. Shuffle 0xdd does the
    // same for the imaginary parts.
    const __m256 low = _mm256_loadu_ps(at);
    const __m256 high = _mm256_loadu_ps(at + 8);
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0x88)), 0xd8));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0xdd)), 0xd8));
}

__attribute__((target("avx2,fma"))) inline void interleave(__m256 re, __m256 im, float* at) noexcept
{
    const __m256 low = _mm256_unpacklo_ps(re, im);  // 0 1 | 4 5
    const __m256 high = _mm256_unpackhi_ps(re, im); // 2 3 | 6 7
    // 0x20 joins the two low lanes (pairs 0 to 3), and 0x31 joins the two high lanes (pairs 4 to
    // 7).
    _mm256_storeu_ps(at, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(at + 8, _mm256_permute2f128_ps(low, high, 0x31));
}

// Works in whole groups, half / groupBins of them. z is read unaligned, while twiddles and
// spectrum must be 32-byte aligned.
__attribute__((target("avx2,fma"))) void splitSpectrumAvx2(const float* z, const float* twiddles,
                                                           float* spectrum, int half) noexcept
{
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256 halfOf = _mm256_set1_ps(0.5f);
    for (int group = 0; group < half / groupBins; ++group)
    {
        const int first = group * groupBins;
        __m256 re, im, mirrorRe, mirrorIm;
        deinterleave(z + 2 * first, re, im);
        // Bins half - first - 7 to half - first, then turned round.
        deinterleave(z + 2 * (half - first - 7), mirrorRe, mirrorIm);
        // Lane j now holds bin half - first - j, the mirror of lane j's bin first + j.
        mirrorRe = _mm256_permutevar8x32_ps(mirrorRe, reverse);
        mirrorIm = _mm256_permutevar8x32_ps(mirrorIm, reverse);
        const __m256 evenRe = _mm256_mul_ps(halfOf, _mm256_add_ps(re, mirrorRe));
        // The mirror's imaginary part is loaded without negation, so its sign is folded in here.
        // im - mirrorIm matches im + (-mirrorIm) in splitSpectrum, and the next two lines follow
        // the same pattern.
        const __m256 evenIm = _mm256_mul_ps(halfOf, _mm256_sub_ps(im, mirrorIm));
        const __m256 oddRe = _mm256_mul_ps(halfOf, _mm256_add_ps(im, mirrorIm));
        const __m256 oddIm = _mm256_mul_ps(halfOf, _mm256_sub_ps(mirrorRe, re));
        const float* twiddle = twiddles + group * groupFloats;
        const __m256 wRe = _mm256_load_ps(twiddle);
        const __m256 wIm = _mm256_load_ps(twiddle + groupBins);
        float* out = spectrum + group * groupFloats;
        _mm256_store_ps(out, _mm256_fnmadd_ps(wIm, oddIm, _mm256_fmadd_ps(wRe, oddRe, evenRe)));
        _mm256_store_ps(out + groupBins, _mm256_fmadd_ps(wIm, oddRe, _mm256_fmadd_ps(wRe, oddIm, evenIm)));
    }
}

__attribute__((target("avx2,fma"))) void interleaveGroupsAvx2(const float* spectrum, float* to,
                                                              int numGroups) noexcept
{
    for (int group = 0; group < numGroups; ++group)
    {
        const float* at = spectrum + group * groupFloats;
        interleave(_mm256_load_ps(at), _mm256_load_ps(at + groupBins), to + group * groupFloats);
    }
}

__attribute__((target("avx2,fma"))) void joinSpectrumAvx2(const float* spectrum, const float* twiddles,
                                                          float* z, int half) noexcept
{
    // Bins half - first - j for j from 0 to 7: bin half - first, the first of its group, then the
    // group before it from its last bin down to its second.
    const __m256i mirrored = _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1);
    const int groups = half / groupBins;
    for (int group = 0; group < groups; ++group)
    {
        const float* at = spectrum + group * groupFloats;
        // half - first is the first bin of group groups - group. For group 0 that is group groups,
        // which holds bin half.
        const float* after = spectrum + (groups - group) * groupFloats;
        const float* before = after - groupFloats;
        const __m256 re = _mm256_load_ps(at);
        const __m256 im = _mm256_load_ps(at + groupBins);
        // Blend mask 1 takes lane 0 from after and lanes 1 to 7 from before, then the permute puts
        // them into mirror order.
        const __m256 mirrorRe = _mm256_permutevar8x32_ps(
            _mm256_blend_ps(_mm256_load_ps(before), _mm256_load_ps(after), 1), mirrored);
        const __m256 mirrorIm = _mm256_permutevar8x32_ps(
            _mm256_blend_ps(_mm256_load_ps(before + groupBins), _mm256_load_ps(after + groupBins), 1),
            mirrored);
        const __m256 evenRe = _mm256_add_ps(re, mirrorRe);
        // As in splitSpectrum's AVX2 form, the conjugate's sign is folded into these additions and
        // subtractions.
        const __m256 evenIm = _mm256_sub_ps(im, mirrorIm);
        const __m256 differenceRe = _mm256_sub_ps(re, mirrorRe);
        const __m256 differenceIm = _mm256_add_ps(im, mirrorIm);
        const float* twiddle = twiddles + group * groupFloats;
        const __m256 wRe = _mm256_load_ps(twiddle);
        const __m256 wIm = _mm256_load_ps(twiddle + groupBins); // W^-k has -wIm
        // (dRe + i dIm)(wRe - i wIm) has real part dRe wRe + dIm wIm and imaginary part dIm wRe -
        // dRe wIm.
        const __m256 oddRe = _mm256_fmadd_ps(differenceIm, wIm, _mm256_mul_ps(differenceRe, wRe));
        const __m256 oddIm = _mm256_fnmadd_ps(differenceRe, wIm, _mm256_mul_ps(differenceIm, wRe));
        interleave(_mm256_sub_ps(evenRe, oddIm), _mm256_add_ps(evenIm, oddRe), z + 2 * group * groupBins);
    }
}

constexpr KernelSet avx2Set{multiplyGroupsAvx2, multiplyGroupsTwiceAvx2, headSumsAvx2,
                            splitSpectrumAvx2,  interleaveGroupsAvx2,    joinSpectrumAvx2};

const KernelSet* findAvx2Kernels() noexcept
{
    // Asked while the program starts, before its other constructors may have set the answer up.
    __builtin_cpu_init();
    // Both features must be present, because every AVX2 form also uses FMA instructions.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &avx2Set : nullptr;
}
#else
const KernelSet* findAvx2Kernels() noexcept
{
    // Without x86-64 there is no AVX2 set, so activeKernels() returns plainKernels.
    return nullptr;
}
#endif

// Decided once, when the program starts, so that the audio thread never meets a first use.
const KernelSet* const avx2Available = findAvx2Kernels();
std::atomic<bool> plainForced{false};
} // namespace

const KernelSet plainKernels{multiplyGroups, multiplyGroupsTwice, headSums,
                             splitSpectrum,  interleaveGroups,    joinSpectrum};

const KernelSet* avx2Kernels() noexcept
{
    return avx2Available;
}

const KernelSet& activeKernels() noexcept
{
    // The flag is read on every call, so forcePlainKernels() takes effect from the next call.
    // Relaxed order suffices because the flag guards no other data and both sets are constant.
    return avx2Available != nullptr && !plainForced.load(std::memory_order_relaxed) ? *avx2Available
                                                                                    : plainKernels;
}

void forcePlainKernels(bool plain) noexcept
{
    plainForced.store(plain, std::memory_order_relaxed);
}

} // namespace zavo
