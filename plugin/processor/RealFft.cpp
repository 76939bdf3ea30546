#include "RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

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

struct Plans
{
    fftwf_plan forward;
    fftwf_plan inverse;
    fftw_plan preciseForward;
};

/** The plans of one size, kept for the life of the process: engines come and go with every
    load, and FFTW's planners must never run on two threads at once. */
Plans getPlans(int size)
{
    static std::mutex plannerMutex;
    static std::map<int, Plans> plans;

    const std::scoped_lock lock(plannerMutex);
    if (const auto found = plans.find(size); found != plans.end())
        return found->second;

    // Estimated, not measured, plans: measuring picks among algorithms by timing, and so would
    // make the output's last bits differ from run to run; the estimate costs nothing to make.
    auto samples = allocateFftArray(static_cast<size_t>(size));
    auto spectrum = allocateFftArray(static_cast<size_t>(size) + 2);
    auto* complexSpectrum = reinterpret_cast<fftwf_complex*>(spectrum.get());
    const auto preciseSamples = allocatePreciseArray(static_cast<size_t>(size));
    const auto preciseSpectrum = allocatePreciseArray(static_cast<size_t>(size) + 2);
    const Plans made{
        fftwf_plan_dft_r2c_1d(size, samples.get(), complexSpectrum, FFTW_ESTIMATE),
        fftwf_plan_dft_c2r_1d(size, complexSpectrum, samples.get(), FFTW_ESTIMATE),
        fftw_plan_dft_r2c_1d(size, preciseSamples.get(),
                             reinterpret_cast<fftw_complex*>(preciseSpectrum.get()), FFTW_ESTIMATE),
    };
    if (made.forward == nullptr || made.inverse == nullptr || made.preciseForward == nullptr)
        throw std::bad_alloc();
    plans.emplace(size, made);
    return made;
}
} // namespace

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

RealFft::RealFft(int sizeToUse) : size(sizeToUse)
{
    const auto plans = getPlans(size);
    forwardPlan = plans.forward;
    inversePlan = plans.inverse;
    preciseForwardPlan = plans.preciseForward;
}

void RealFft::forward(const float* input, float* spectrum) const noexcept
{
    // The forward transform leaves its input alone; FFTW's signature just does not say so.
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forwardPlan), const_cast<float*>(input),
                          reinterpret_cast<fftwf_complex*>(spectrum));
}

void RealFft::forwardPrecisely(const float* input, double scale, float* spectrum) const
{
    const auto samples = allocatePreciseArray(static_cast<size_t>(size));
    const auto precise = allocatePreciseArray(static_cast<size_t>(size) + 2);
    for (int i = 0; i < size; ++i)
        samples[static_cast<size_t>(i)] = input[i] * scale;
    fftw_execute_dft_r2c(static_cast<fftw_plan>(preciseForwardPlan), samples.get(),
                         reinterpret_cast<fftw_complex*>(precise.get()));
    for (int i = 0; i < size + 2; ++i)
        spectrum[i] = static_cast<float>(precise[static_cast<size_t>(i)]);
}

void RealFft::inverse(float* spectrum, float* output) const noexcept
{
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inversePlan), reinterpret_cast<fftwf_complex*>(spectrum),
                          output);
}

} // namespace zavo
