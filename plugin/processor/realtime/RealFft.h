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

/** Real transforms of one power-of-two size, over FFTW's single-precision complex transforms of
    half the size (its estimated plans for those are quicker than for its real ones).

    Spectra hold size / 2 + 1 complex values in groups of eight: the group's eight real parts,
    then its eight imaginary parts, so that products of spectra need no shuffling; the last
    group is padded with zeros (spectrumFloats() floats in all).

    The plans are made once per size for the whole process, under a lock, when the first object
    of that size is built: never on the audio thread. The transforms themselves take no lock and
    allocate nothing, so they may run on the audio thread, one object on one thread at a time.
    Every array passed in must come from allocateFftArray(), at an offset that is a multiple of
    16 floats. */
class RealFft
{
public:
    /** Complex values in a group. */
    static constexpr int groupBins = 8;
    /** Floats in a group. */
    static constexpr int groupFloats = 2 * groupBins;

    /** size: the number of real samples, a power of two of at least 16. */
    explicit RealFft(int size);

    [[nodiscard]] int getSize() const noexcept { return size; }

    /** Floats in a spectrum of a transform of size samples: whole groups. */
    [[nodiscard]] static int spectrumFloats(int size) noexcept;

    /** input: size samples, left as they are; spectrum: as above. */
    void forward(const float* input, float* spectrum) noexcept;

    /** forward() of input times scale, computed in double precision and rounded once: for a
        spectrum made once and used for every block after, such as a filter's. Allocates, so
        not on the audio thread. */
    void forwardPrecisely(const float* input, double scale, float* spectrum) const;

    /** spectrum: as forward() gives it, left as it is; output: size samples, not scaled, so
        that inverse(forward(x)) is size times x. */
    void inverse(const float* spectrum, float* output) noexcept;

private:
    struct Plans;

    int size;
    const Plans* plans;
    FftArray scratch; // a spectrum's worth
};

} // namespace zavo
