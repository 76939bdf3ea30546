#include "RealFft.h"

#include "Kernels.h"

#include <fftw3.h>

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
    activeKernels().splitSpectrum(z, plans->twiddles.get(), spectrum, half);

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
        activeKernels().interleaveGroups(spectrum, z, half / groupBins + 1);
        fftwf_execute_dft_c2r(plans->realInverse, reinterpret_cast<fftwf_complex*>(z), output);
        return;
    }

    // The forward transform's steps backwards: Z[k] = E + i O, with E = X[k] + conj X[half - k]
    // and O = (X[k] - conj X[half - k]) W^-k, then a complex transform of half the size whose
    // real and imaginary parts are the even and the odd samples.
    activeKernels().joinSpectrum(spectrum, plans->twiddles.get(), z, half);
    fftwf_execute_dft(plans->backward, reinterpret_cast<fftwf_complex*>(z),
                      reinterpret_cast<fftwf_complex*>(output));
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
