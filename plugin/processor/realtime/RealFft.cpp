#include "RealFft.h"

#include <fftw3.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace zavo
{
namespace
{
struct Plans
{
    fftwf_plan forward;
    fftwf_plan inverse;
};

/** One pair of plans per size, kept for the life of the process: engines come and go with
    every load, and FFTW's planner must never run on two threads at once. */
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
    const Plans made{
        fftwf_plan_dft_r2c_1d(size, samples.get(), complexSpectrum, FFTW_ESTIMATE),
        fftwf_plan_dft_c2r_1d(size, complexSpectrum, samples.get(), FFTW_ESTIMATE),
    };
    if (made.forward == nullptr || made.inverse == nullptr)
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
}

void RealFft::forward(const float* input, float* spectrum) const noexcept
{
    // The forward transform leaves its input alone; FFTW's signature just does not say so.
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forwardPlan), const_cast<float*>(input),
                          reinterpret_cast<fftwf_complex*>(spectrum));
}

void RealFft::inverse(float* spectrum, float* output) const noexcept
{
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inversePlan), reinterpret_cast<fftwf_complex*>(spectrum),
                          output);
}

} // namespace zavo
