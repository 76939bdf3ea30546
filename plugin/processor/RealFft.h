#pragma once

#include <cstddef>
#include <memory>

namespace zavo
{

/** Frees memory from allocateFftArray(). */
struct FftArrayDeleter
{
    void operator()(float* memory) const noexcept;
};

/** Zeroed float storage aligned the way the FFT's plans expect. */
using FftArray = std::unique_ptr<float[], FftArrayDeleter>;

/** numFloats zeroed floats; throws std::bad_alloc when there is no memory. Not on the audio thread. */
[[nodiscard]] FftArray allocateFftArray(size_t numFloats);

/** Real transforms of one power-of-two size over FFTW's single-precision plans.

    The plans are made once per size for the whole process, under a lock, when the first object
    of that size is built: never on the audio thread. The transforms themselves take no lock and
    allocate nothing, so they may run on the audio thread. Every array passed in must come from
    allocateFftArray(), at an offset that is a multiple of 16 floats. */
class RealFft
{
public:
    /** size: the number of real samples, a power of two of at least 2. */
    explicit RealFft(int size);

    [[nodiscard]] int getSize() const noexcept { return size; }

    /** input: size samples; spectrum: size / 2 + 1 complex values, interleaved (size + 2 floats). */
    void forward(const float* input, float* spectrum) const noexcept;

    /** forward() of input times scale, computed in double precision and rounded once: for a
        spectrum made once and used for every block after, such as a filter's. Allocates, so
        not on the audio thread. */
    void forwardPrecisely(const float* input, double scale, float* spectrum) const;

    /** spectrum: as forward() gives it, destroyed; output: size samples, not scaled, so that
        inverse(forward(x)) is size times x. */
    void inverse(float* spectrum, float* output) const noexcept;

private:
    int size;
    void* forwardPlan;
    void* inversePlan;
    void* preciseForwardPlan;
};

} // namespace zavo
