#pragma once

#include "Kernels.h"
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
    domain: first partitions of the unit (the prepared block size rounded up to a power of two,
    64 to 1024 samples), then a few larger sizes up to maxPartitionSize, chosen for the least
    work per sample at the impulse's length.

    The work follows the samples delivered, not the prepared size. A unit that arrives whole
    in one block is transformed once, and its first partition plays the head's taps as well; a
    unit that arrives in pieces is convolved through the direct filter and 64-sample partitions
    as its samples come. The larger partitions' transforms and products are spread over the
    samples before their result is due: the products evenly, the transforms each at a place of
    its own in the period, which a stagger value shifts, so that convolvers built with different
    stagger values do their largest transforms apart.

    The innermost loops are the kernels of Kernels.h: AVX2 ones where the processor has them,
    plain ones elsewhere.

    Threading: building allocates and may plan transforms; process() allocates nothing, takes no
    lock and never waits, and runs on one thread at a time. */
class PartitionedConvolver
{
public:
    /** Samples in the direct head. */
    static constexpr int headSize = headTaps;
    /** The largest partition, whatever the impulse's length or the block size. */
    static constexpr int maxPartitionSize = 16384;
    /** The largest unit, whatever the block size. */
    static constexpr int maxUnitSize = 1024;

    /** Consecutive partitions of one size: count of them, the first starting offset taps in. */
    struct Partitions
    {
        int size = 0;
        int offset = 0;
        int count = 0;
    };

    /** The frequency-domain partitions of an impulse of taps samples, for blocks of blockSize
        and numFilters impulses sharing one input: the unit's first, from tap 0 (the head's taps
        within them are the direct filter's), then every larger size in turn, the last reaching
        the impulse's end. None when the head holds the whole impulse. */
    [[nodiscard]] static std::vector<Partitions> planPartitions(size_t taps, int blockSize,
                                                                size_t numFilters);

    /** impulses: one or more filters (any lengths, at least one sample each); blockSize: the
        largest block to come (blocks of any size work). Not on the audio thread. Long impulses
        take a while to transform: stop, when given, is asked between their pieces, and once it
        is set the constructor throws WorkStopped. */
    PartitionedConvolver(const std::vector<std::vector<float>>& impulses, int blockSize, int stagger,
                         const StopFlag* stop = nullptr);

    [[nodiscard]] int getNumFilters() const noexcept { return static_cast<int>(filters.size()); }

    /** Before the first process(): counts the samples to come from clock on, as though silence
        had come before them. Convolvers that run side by side keep their largest transforms
        apart only when they count alike, so one built while the others play starts at the
        clock they have reached. */
    void startAt(std::int64_t clock) noexcept;

    /** Whether process() has run since the convolver was built. */
    [[nodiscard]] bool hasStarted() const noexcept { return started; }

    /** Convolves numSamples of input with every impulse, adding nothing: outputs[f] receives the
        result of impulse f. An output may be the input itself. */
    void process(const float* input, float* const* outputs, int numSamples) noexcept;

private:
    /** Partitions of one size in the frequency domain, overlap-save over twice their size. The
        output of input block b is the sum over partitions p of partition p's spectrum times
        block b - p's, heard from b * size + offset on. */
    struct Level
    {
        Level(const Partitions& shape, const std::vector<std::vector<float>>& impulses, FftArray& scratch,
              const StopFlag* stop);

        /** spectrum := the spectrum of partition's taps of impulse from fromTap on. */
        void transformPartition(const std::vector<float>& impulse, int partition, int fromTap,
                                FftArray& scratch, float* spectrum) const;

        int size = 0;
        int offset = 0;
        int count = 0;
        RealFft fft;
        int stride = 0;                      // floats from one spectrum to the next
        int numBins = 0;                     // complex values in one transform
        FftArray inputSpectra;               // block b's spectrum in place b % count
        std::vector<FftArray> filterSpectra; // per impulse, count spectra
        static constexpr int numSums = 3;
        std::vector<FftArray> sums; // per impulse, numSums spectra: block b's output in place b % numSums

        // The products of partitions firstSpreadPartition and up are summed evenly over the
        // samples of a window before the output's other partitions are due; a paired window
        // sums the next block's output as well.
        int firstSpreadPartition = 1;
        bool windowOpen = false;
        bool windowPaired = false;
        std::int64_t windowStart = 0;
        std::int64_t windowLength = 1;
        std::int64_t windowBlock = 0; // whose output the window sums
        int binsDone = 0;

        // Spread levels: the period of input block b begins at (b + 1) * size; phases[0] is
        // where in it the block is transformed, phases[1 + f] where impulse f's output is.
        std::vector<int> phases;
        std::int64_t periodStart = 0;
        size_t nextPhase = 0;
    };

    struct Filter
    {
        std::array<double, headSize> head{}; // the first taps, for the direct filter
        FftArray outputRing;                 // what the partitions add up for the samples ahead
        FftArray wholeUnitSpectrum;          // the unit's first partition with the head's taps
    };

    [[nodiscard]] float* sumOf(Level& level, size_t filter, std::int64_t block) noexcept;
    [[nodiscard]] static float* inputSpectrumOf(Level& level, std::int64_t block) noexcept;
    void transformBlock(Level& level, std::int64_t block) noexcept;
    void multiplyPartitions(Level& level, size_t filter, float* sum, std::int64_t block, int firstPartition,
                            int endPartition, bool overwrite) noexcept;
    void addToOutput(Level& level, size_t filter, float* sum, std::int64_t block) noexcept;
    [[nodiscard]] int windowTarget(const Level& level) const noexcept;
    void advanceWindow(Level& level, bool finish) noexcept;
    void skipWindowToNow(Level& level) noexcept;
    void openWindow(Level& level, std::int64_t start, std::int64_t length, std::int64_t block,
                    bool paired) noexcept;
    [[nodiscard]] static std::int64_t pairedWindowLength(const Level& level) noexcept;

    void beginUnit(const float* input, int available) noexcept;
    void completeUnit() noexcept;
    void completeFineBlock() noexcept;
    void fineOutput(std::int64_t block) noexcept;
    void runSpreadEvents() noexcept;
    void runSpreadEvent(Level& level, std::int64_t block, size_t phase) noexcept;
    void updateNextEvent() noexcept;
    /** outputs[f] := what the partitions added up for the next numSamples samples: a whole
        unit's, whose first partition holds the head's taps too. */
    void playAhead(float* const* outputs, int done, int numSamples) noexcept;
    void directFilterPart(const float* input, float* const* outputs, int done, int numSamples) noexcept;

    int unit = headSize;
    // levels[0] holds the unit's partitions, the others are spread; empty when the head holds the
    // whole impulse.
    std::vector<Level> levels;
    // The unit's first partition in 64-sample partitions, for units that arrive in pieces.
    std::vector<Level> fineLevel;
    std::vector<Filter> filters;
    FftArray inputRing;
    std::int64_t ringMask = 0;
    FftArray transformInput;
    FftArray transformOutput;
    FftArray fineSum;
    // The head's recent input: headSize - 1 past samples, then the current part.
    std::array<double, 2 * headSize - 1> headHistory{};
    std::int64_t position = 0;
    std::int64_t nextEvent = 0;  // the next spread transform's position
    std::int64_t fineValid = -1; // the last 64-sample block whose spectrum fineLevel holds
    bool unitBegun = false;
    bool wholeUnit = false; // the current unit arrived whole
    bool started = false;
    int stagger = 0;
};

} // namespace zavo
