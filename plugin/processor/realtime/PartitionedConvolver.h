#pragma once

#include "RealFft.h"
#include "StopFlag.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zavo
{

/** Convolves one input signal with one or more impulses at once, without latency, in blocks of
    any size: the way a filter slot's paths that read the same signal share its transforms.

    The first taps of each impulse are a direct filter. The rest are partitions in the frequency
    domain: first partitions of the block size (rounded up to a power of two, 64 to 1024
    samples), whose first one is transformed again for every block, part-filled or not, so that
    nothing is delayed; then larger ones, each size four times the last. Those larger
    partitions' transforms are not computed all at once when their input is complete: their
    work is spread over the blocks before the result is due, and a stagger value shifts where
    in that time each convolver does its transforms, so that convolvers built with different
    stagger values do their largest transforms in different blocks.

    Threading: building allocates and may plan transforms; process() allocates nothing, takes no
    lock and never waits, and runs on one thread at a time. */
class PartitionedConvolver
{
public:
    /** Samples in the direct head. */
    static constexpr int headSize = 64;
    /** The largest partition. */
    static constexpr int maxPartitionSize = 16384;
    /** The largest first partitions, whatever the block size. */
    static constexpr int maxBlockPartitionSize = 1024;

    /** impulses: one or more filters (any lengths, at least one sample each); blockSize: the
        size of most blocks to come (blocks of any size work; this size costs least). Not on the
        audio thread. Long impulses take a while to transform: stop, when given, is asked
        between their pieces, and once it is set the constructor throws WorkStopped. */
    PartitionedConvolver(const std::vector<std::vector<float>>& impulses, int blockSize, int stagger,
                         const StopFlag* stop = nullptr);

    [[nodiscard]] int getNumFilters() const noexcept { return static_cast<int>(filters.size()); }

    /** Before the first process(): counts the samples to come from clock on, as though silence
        had come before them. Convolvers that run side by side keep their largest transforms in
        blocks of their own only when they count alike, so one built while the others play
        starts at the clock they have reached. */
    void startAt(std::int64_t clock) noexcept;

    /** Whether process() has run since the convolver was built. */
    [[nodiscard]] bool hasStarted() const noexcept { return started; }

    /** Convolves numSamples of input with every impulse, adding nothing: outputs[f] receives the
        result of impulse f. An output may be the input itself. */
    void process(const float* input, float* const* outputs, int numSamples) noexcept;

private:
    struct Level
    {
        Level(int sizeToUse, int offsetToUse, int partitions);

        int size = 0;          // samples per partition
        int offset = 0;        // the first tap it covers
        int numPartitions = 0; // partitions per impulse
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

    void processBlockPart(const float* input, float* const* outputs, int done, int numSamples) noexcept;
    void convolveBlockPart(int numSamples) noexcept;
    void completeBlock() noexcept;
    void directFilterPart(const float* input, float* const* outputs, int done, int numSamples) noexcept;
    void tick() noexcept;
    void transformInputBlock(Level& level, std::int64_t block) noexcept;
    void accumulate(Level& level, std::int64_t block, int firstBin, int endBin) noexcept;
    void inverseTransform(Level& level, size_t filter, std::int64_t block) noexcept;

    int unit = headSize; // the first partitions' size
    // levels[0] holds the partitions of the block size, the others the spread ones.
    std::vector<Level> levels;
    std::vector<Filter> filters;
    FftArray inputRing;
    int ringMask = 0;
    FftArray transformInput;
    FftArray transformOutput;
    FftArray blockSpectrum; // the current block's spectrum, as far as it is filled
    FftArray scratchSum;
    // The head's recent input: headSize - 1 past samples, then the current part.
    std::array<double, 2 * headSize - 1> headHistory{};
    std::int64_t position = 0;
    bool started = false;
};

} // namespace zavo
