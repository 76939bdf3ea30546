#pragma once

#include "RealFft.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zavo
{

/** Convolves one input signal with one or more impulses at once, without latency, in blocks of
    any size: the way a filter slot's paths that read the same signal share its transforms.

    The first taps of each impulse are a direct filter; the rest are partitions in the frequency
    domain, small right after the head and larger further on (each size four times the last).
    The largest partitions' transforms are not computed all at once when their input is
    complete: their work is spread over the blocks before the result is due, and a stagger
    value shifts where in that time each convolver does its transforms, so that convolvers
    built with different stagger values do their largest transforms in different blocks.

    Threading: building allocates and may plan transforms; process() allocates nothing, takes no
    lock and never waits, and runs on one thread at a time. */
class PartitionedConvolver
{
public:
    /** Samples in the direct head and in the smallest partitions. */
    static constexpr int headSize = 64;
    /** The largest partition. */
    static constexpr int maxPartitionSize = 16384;

    /** impulses: one or more filters (any lengths, at least one sample each). Not on the audio
        thread. */
    PartitionedConvolver(const std::vector<std::vector<float>>& impulses, int stagger);

    [[nodiscard]] int getNumFilters() const noexcept { return static_cast<int>(filters.size()); }

    /** Convolves numSamples of input with every impulse, adding nothing: outputs[f] receives the
        result of impulse f. An output may be the input itself. */
    void process(const float* input, float* const* outputs, int numSamples) noexcept;

private:
    struct Level
    {
        Level(int sizeToUse, int offsetToUse, int partitions, bool isImmediate);

        int size = 0;          // samples per partition
        int offset = 0;        // the first tap it covers
        int numPartitions = 0; // partitions per impulse
        bool immediate = false;
        RealFft fft;
        int stride = 0;                      // floats from one spectrum to the next
        FftArray inputSpectra;               // the last numPartitions input blocks' spectra, a ring
        std::vector<FftArray> filterSpectra; // per impulse, numPartitions spectra
        std::vector<FftArray> sums;          // per impulse, the spectrum being accumulated
        int forwardTick = 0;
        int firstSumTick = 0;
        int numSumTicks = 0;
        int binsPerSumTick = 0;
        std::vector<int> inverseTicks; // per impulse
    };

    struct Filter
    {
        std::array<double, headSize> head{}; // the first taps, for the direct filter
        FftArray outputRing;                 // what the partitions add up for the samples ahead
    };

    void processChunk(const float* input, float* const* outputs, int done, int numSamples) noexcept;
    void tick() noexcept;
    void transformInputBlock(Level& level, std::int64_t block) noexcept;
    void accumulate(Level& level, std::int64_t block, int firstBin, int endBin) noexcept;
    void inverseTransform(Level& level, size_t filter, std::int64_t block) noexcept;

    std::vector<Level> levels;
    std::vector<Filter> filters;
    FftArray inputRing;
    int ringMask = 0;
    FftArray transformInput;
    FftArray transformOutput;
    // The head's recent input: headSize - 1 past samples, then the current chunk.
    std::array<double, 2 * headSize - 1> headHistory{};
    std::int64_t position = 0;
};

} // namespace zavo
