#include "RealFft.h"

#include <fftw3.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace zavo
{
namespace
{
struct PreciseArrayDeleter
{
    void operator()(double* memory) const noexcept { fftw_free(memory); }
};

/** Zeroed double storage aligned the way FFTW's double-precision plans expect. */
std::unique_ptr<double[], PreciseArrayDeleter> allocatePreciseArray(size_t numDoubles)
{
    auto* memory = static_cast<double*>(fftw_malloc(std::max<size_t>(1, numDoubles) * sizeof(double)));
    if (memory == nullptr)
        throw std::bad_alloc();
    std::fill_n(memory, numDoubles, 0.0);
    return std::unique_ptr<double[], PreciseArrayDeleter>(memory);
}

/** Where the real and the imaginary part of bin k lie in a spectrum of groups. */
inline int realAt(int k) noexcept
{
    return (k / RealFft::groupBins) * RealFft::groupFloats + k % RealFft::groupBins;
}

inline int imaginaryAt(int k) noexcept
{
    return realAt(k) + RealFft::groupBins;
}
} // namespace

struct RealFft::Plans
{
    fftwf_plan forward;       // complex, half the size
    fftwf_plan backward;      // complex, half the size
    fftwf_plan realInverse;   // complex to real, the whole size
    fftw_plan preciseForward; // real to complex, double precision
    FftArray twiddles;        // e^(-2 pi i k / size) for k below size / 2, in groups
    // FFTW's estimated complex plans of 16,384 points and more lose to its real inverse.
    bool inverseIsReal;
};

int RealFft::spectrumFloats(int transformSize) noexcept
{
    return (transformSize + 2 + groupFloats - 1) / groupFloats * groupFloats;
}

RealFft::RealFft(int sizeToUse) : size(sizeToUse)
{
    // The plans of each size are kept for the life of the process: engines come and go with
    // every load, and FFTW's planners must never run on two threads at once.
    static std::mutex plannerMutex;
    static std::map<int, Plans> allPlans;

    scratch = allocateFftArray(static_cast<size_t>(spectrumFloats(size)));

    const std::scoped_lock lock(plannerMutex);
    if (const auto found = allPlans.find(size); found != allPlans.end())
    {
        plans = &found->second;
        return;
    }

    // Estimated, not measured, plans: measuring picks among algorithms by timing, and so would
    // make the output's last bits differ from run to run; the estimate costs nothing to make.
    const int half = size / 2;
    auto samples = allocateFftArray(static_cast<size_t>(size) + 2);
    auto* complexSamples = reinterpret_cast<fftwf_complex*>(samples.get());
    auto* complexScratch = reinterpret_cast<fftwf_complex*>(scratch.get());
    const auto preciseSamples = allocatePreciseArray(static_cast<size_t>(size));
    const auto preciseSpectrum = allocatePreciseArray(static_cast<size_t>(size) + 2);
    Plans made{
        fftwf_plan_dft_1d(half, complexSamples, complexScratch, FFTW_FORWARD, FFTW_ESTIMATE),
        fftwf_plan_dft_1d(half, complexScratch, complexSamples, FFTW_BACKWARD, FFTW_ESTIMATE),
        fftwf_plan_dft_c2r_1d(size, complexScratch, samples.get(), FFTW_ESTIMATE),
        fftw_plan_dft_r2c_1d(size, preciseSamples.get(),
                             reinterpret_cast<fftw_complex*>(preciseSpectrum.get()), FFTW_ESTIMATE),
        {},
        size >= 32768,
    };
    if (made.forward == nullptr || made.backward == nullptr || made.realInverse == nullptr ||
        made.preciseForward == nullptr)
        throw std::bad_alloc();
    made.twiddles = allocateFftArray(static_cast<size_t>(spectrumFloats(size)));
    for (int k = 0; k < half; ++k)
    {
        constexpr double pi = 3.14159265358979323846;
        const double angle = -2.0 * pi * k / size;
        made.twiddles[static_cast<size_t>(realAt(k))] = static_cast<float>(std::cos(angle));
        made.twiddles[static_cast<size_t>(imaginaryAt(k))] = static_cast<float>(std::sin(angle));
    }
    plans = &allPlans.emplace(size, std::move(made)).first->second;
}

namespace
{
/** From the half-size transform z (with z[half] = z[0]) to the real transform's bins below
    half, in groups; bin 0 is left for the caller. */
void splitSpectrum(const float* z, const float* twiddles, float* spectrum, int half) noexcept
{
    for (int k = 1; k < half; ++k)
    {
        const float re = z[2 * k], im = z[2 * k + 1];
        const float mirrorRe = z[2 * (half - k)], mirrorIm = -z[2 * (half - k) + 1];
        const float evenRe = 0.5f * (re + mirrorRe), evenIm = 0.5f * (im + mirrorIm);
        const float oddRe = 0.5f * (im - mirrorIm), oddIm = -0.5f * (re - mirrorRe);
        const float wRe = twiddles[realAt(k)], wIm = twiddles[imaginaryAt(k)];
        spectrum[realAt(k)] = evenRe + wRe * oddRe - wIm * oddIm;
        spectrum[imaginaryAt(k)] = evenIm + wRe * oddIm + wIm * oddRe;
    }
}

/** Eight interleaved complex values from at, as their real parts and their imaginary parts. */
__attribute__((target("avx2,fma"))) inline void deinterleave(const float* at, __m256& re, __m256& im) noexcept
{
    const __m256 low = _mm256_loadu_ps(at);
    const __m256 high = _mm256_loadu_ps(at + 8);
    re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0x88)), 0xd8));
    im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0xdd)), 0xd8));
}

__attribute__((target("avx2,fma"))) inline void interleave(__m256 re, __m256 im, float* at) noexcept
{
    const __m256 low = _mm256_unpacklo_ps(re, im);  // 0 1 | 4 5
    const __m256 high = _mm256_unpackhi_ps(re, im); // 2 3 | 6 7
    _mm256_storeu_ps(at, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(at + 8, _mm256_permute2f128_ps(low, high, 0x31));
}

__attribute__((target("avx2,fma"))) void splitSpectrumAvx2(const float* z, const float* twiddles,
                                                           float* spectrum, int half) noexcept
{
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256 halfOf = _mm256_set1_ps(0.5f);
    for (int group = 0; group < half / RealFft::groupBins; ++group)
    {
        const int first = group * RealFft::groupBins;
        __m256 re, im, mirrorRe, mirrorIm;
        deinterleave(z + 2 * first, re, im);
        // Bins half - first - 7 to half - first, then turned round.
        deinterleave(z + 2 * (half - first - 7), mirrorRe, mirrorIm);
        mirrorRe = _mm256_permutevar8x32_ps(mirrorRe, reverse);
        mirrorIm = _mm256_permutevar8x32_ps(mirrorIm, reverse);
        const __m256 evenRe = _mm256_mul_ps(halfOf, _mm256_add_ps(re, mirrorRe));
        const __m256 evenIm = _mm256_mul_ps(halfOf, _mm256_sub_ps(im, mirrorIm));
        const __m256 oddRe = _mm256_mul_ps(halfOf, _mm256_add_ps(im, mirrorIm));
        const __m256 oddIm = _mm256_mul_ps(halfOf, _mm256_sub_ps(mirrorRe, re));
        const float* twiddle = twiddles + group * RealFft::groupFloats;
        const __m256 wRe = _mm256_load_ps(twiddle);
        const __m256 wIm = _mm256_load_ps(twiddle + RealFft::groupBins);
        float* out = spectrum + group * RealFft::groupFloats;
        _mm256_store_ps(out, _mm256_fnmadd_ps(wIm, oddIm, _mm256_fmadd_ps(wRe, oddRe, evenRe)));
        _mm256_store_ps(out + RealFft::groupBins,
                        _mm256_fmadd_ps(wIm, oddRe, _mm256_fmadd_ps(wRe, oddIm, evenIm)));
    }
}

/** Groups of bins back to interleaved complex values. */
void interleaveGroups(const float* spectrum, float* to, int numGroups) noexcept
{
    for (int group = 0; group < numGroups; ++group)
        for (int k = 0; k < RealFft::groupBins; ++k)
        {
            to[group * RealFft::groupFloats + 2 * k] = spectrum[group * RealFft::groupFloats + k];
            to[group * RealFft::groupFloats + 2 * k + 1] =
                spectrum[group * RealFft::groupFloats + RealFft::groupBins + k];
        }
}

__attribute__((target("avx2,fma"))) void interleaveGroupsAvx2(const float* spectrum, float* to,
                                                              int numGroups) noexcept
{
    for (int group = 0; group < numGroups; ++group)
    {
        const float* at = spectrum + group * RealFft::groupFloats;
        interleave(_mm256_load_ps(at), _mm256_load_ps(at + RealFft::groupBins),
                   to + group * RealFft::groupFloats);
    }
}

/** The inverse: from the real transform's bins, in groups, to the half-size transform z. */
void joinSpectrum(const float* spectrum, const float* twiddles, float* z, int half) noexcept
{
    for (int k = 0; k < half; ++k)
    {
        const float re = spectrum[realAt(k)], im = spectrum[imaginaryAt(k)];
        const float mirrorRe = spectrum[realAt(half - k)], mirrorIm = -spectrum[imaginaryAt(half - k)];
        const float evenRe = re + mirrorRe, evenIm = im + mirrorIm;
        const float differenceRe = re - mirrorRe, differenceIm = im - mirrorIm;
        const float wRe = twiddles[realAt(k)], wIm = -twiddles[imaginaryAt(k)];
        const float oddRe = differenceRe * wRe - differenceIm * wIm;
        const float oddIm = differenceRe * wIm + differenceIm * wRe;
        z[2 * k] = evenRe - oddIm;
        z[2 * k + 1] = evenIm + oddRe;
    }
}

__attribute__((target("avx2,fma"))) void joinSpectrumAvx2(const float* spectrum, const float* twiddles,
                                                          float* z, int half) noexcept
{
    // Bins half - first - j for j from 0 to 7: bin half - first, the first of its group, then the
    // group before it from its last bin down to its second.
    const __m256i mirrored = _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1);
    const int groups = half / RealFft::groupBins;
    for (int group = 0; group < groups; ++group)
    {
        const float* at = spectrum + group * RealFft::groupFloats;
        const float* after = spectrum + (groups - group) * RealFft::groupFloats;
        const float* before = after - RealFft::groupFloats;
        const __m256 re = _mm256_load_ps(at);
        const __m256 im = _mm256_load_ps(at + RealFft::groupBins);
        const __m256 mirrorRe = _mm256_permutevar8x32_ps(
            _mm256_blend_ps(_mm256_load_ps(before), _mm256_load_ps(after), 1), mirrored);
        const __m256 mirrorIm =
            _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_load_ps(before + RealFft::groupBins),
                                                     _mm256_load_ps(after + RealFft::groupBins), 1),
                                     mirrored);
        const __m256 evenRe = _mm256_add_ps(re, mirrorRe);
        const __m256 evenIm = _mm256_sub_ps(im, mirrorIm);
        const __m256 differenceRe = _mm256_sub_ps(re, mirrorRe);
        const __m256 differenceIm = _mm256_add_ps(im, mirrorIm);
        const float* twiddle = twiddles + group * RealFft::groupFloats;
        const __m256 wRe = _mm256_load_ps(twiddle);
        const __m256 wIm = _mm256_load_ps(twiddle + RealFft::groupBins); // W^-k has -wIm
        const __m256 oddRe = _mm256_fmadd_ps(differenceIm, wIm, _mm256_mul_ps(differenceRe, wRe));
        const __m256 oddIm = _mm256_fnmadd_ps(differenceRe, wIm, _mm256_mul_ps(differenceIm, wRe));
        interleave(_mm256_sub_ps(evenRe, oddIm), _mm256_add_ps(evenIm, oddRe),
                   z + 2 * group * RealFft::groupBins);
    }
}
} // namespace

void RealFft::forward(const float* input, float* spectrum) noexcept
{
    // The even samples as real parts, the odd ones as imaginary parts: one complex transform of
    // half the size, Z. Bin k of the real transform is E + W^k O, where E = (Z[k] + conj
    // Z[half - k]) / 2 is the even samples' transform and O = (Z[k] - conj Z[half - k]) / 2i the
    // odd ones'. FFTW leaves the input of a complex transform between two arrays alone.
    const int half = size / 2;
    fftwf_execute_dft(plans->forward, reinterpret_cast<fftwf_complex*>(const_cast<float*>(input)),
                      reinterpret_cast<fftwf_complex*>(scratch.get()));
    float* z = scratch.get();
    z[2 * half] = z[0]; // Z repeats every half bins
    z[2 * half + 1] = z[1];
    if (hasAvx2())
        splitSpectrumAvx2(z, plans->twiddles.get(), spectrum, half);
    else
        splitSpectrum(z, plans->twiddles.get(), spectrum, half);

    std::fill(spectrum + realAt(half), spectrum + spectrumFloats(size), 0.0f);
    spectrum[realAt(0)] = z[0] + z[1];
    spectrum[imaginaryAt(0)] = 0.0f;
    spectrum[realAt(half)] = z[0] - z[1];
}

void RealFft::forwardPrecisely(const float* input, double scale, float* spectrum) const
{
    const auto samples = allocatePreciseArray(static_cast<size_t>(size));
    const auto precise = allocatePreciseArray(static_cast<size_t>(size) + 2);
    for (int i = 0; i < size; ++i)
        samples[static_cast<size_t>(i)] = input[i] * scale;
    fftw_execute_dft_r2c(plans->preciseForward, samples.get(),
                         reinterpret_cast<fftw_complex*>(precise.get()));

    const int half = size / 2;
    std::fill(spectrum, spectrum + spectrumFloats(size), 0.0f);
    for (int k = 0; k <= half; ++k)
    {
        spectrum[realAt(k)] = static_cast<float>(precise[static_cast<size_t>(2 * k)]);
        spectrum[imaginaryAt(k)] = static_cast<float>(precise[static_cast<size_t>(2 * k + 1)]);
    }
}

void RealFft::inverse(const float* spectrum, float* output) noexcept
{
    const int half = size / 2;
    float* z = scratch.get();
    if (plans->inverseIsReal)
    {
        // FFTW's real inverse reads the bins interleaved.
        if (hasAvx2())
            interleaveGroupsAvx2(spectrum, z, half / groupBins + 1);
        else
            interleaveGroups(spectrum, z, half / groupBins + 1);
        fftwf_execute_dft_c2r(plans->realInverse, reinterpret_cast<fftwf_complex*>(z), output);
        return;
    }

    // The forward transform's steps backwards: Z[k] = E + i O, with E = X[k] + conj X[half - k]
    // and O = (X[k] - conj X[half - k]) W^-k, then a complex transform of half the size whose
    // real and imaginary parts are the even and the odd samples.
    if (hasAvx2())
        joinSpectrumAvx2(spectrum, plans->twiddles.get(), z, half);
    else
        joinSpectrum(spectrum, plans->twiddles.get(), z, half);
    fftwf_execute_dft(plans->backward, reinterpret_cast<fftwf_complex*>(z),
                      reinterpret_cast<fftwf_complex*>(output));
}

bool hasAvx2() noexcept
{
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return avx2;
}

void FftArrayDeleter::operator()(float* memory) const noexcept
{
    fftwf_free(memory);
}

FftArray allocateFftArray(size_t numFloats)
{
    auto* memory = static_cast<float*>(fftwf_malloc(std::max<size_t>(1, numFloats) * sizeof(float)));
    if (memory == nullptr)
        throw std::bad_alloc();
    std::memset(memory, 0, numFloats * sizeof(float));
    return FftArray(memory);
}

} // namespace zavo
