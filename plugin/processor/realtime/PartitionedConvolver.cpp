#include "PartitionedConvolver.h"

#include <algorithm>
#include <cstring>

namespace zavo
{
namespace
{
/** Floats in one spectrum of a transform of size 2 * partition, rounded up to keep every spectrum
    of a ring as aligned as the first. */
int spectrumStride(int partitionSize)
{
    return (2 * partitionSize + 2 + 15) / 16 * 16;
}

/** sum += a * b over numComplex interleaved complex values. */
__attribute__((target_clones("avx2", "default"))) void
multiplyAccumulate(float* sum, const float* a, const float* b, int numComplex) noexcept
{
    for (int i = 0; i < numComplex; ++i)
    {
        const float re = a[2 * i] * b[2 * i] - a[2 * i + 1] * b[2 * i + 1];
        const float im = a[2 * i] * b[2 * i + 1] + a[2 * i + 1] * b[2 * i];
        sum[2 * i] += re;
        sum[2 * i + 1] += im;
    }
}

/** output[i] := ahead[i] + the sum over t of taps[t] * history[headSize - 1 + i - t], for i below
    numSamples, summed in double precision: a float sum of the head's largest taps would add
    more error than all the partitions' transforms. */
__attribute__((target_clones("avx2", "default"))) void directFilter(const double* taps, const double* history,
                                                                    const float* ahead, float* output,
                                                                    int numSamples) noexcept
{
    constexpr int headSize = PartitionedConvolver::headSize;
    double sums[headSize];
    for (int i = 0; i < numSamples; ++i)
        sums[i] = ahead[i];
    for (int t = 0; t < headSize; ++t)
    {
        const double tap = taps[t];
        const double* delayed = history + headSize - 1 - t;
        for (int i = 0; i < numSamples; ++i)
            sums[i] += tap * delayed[i];
    }
    for (int i = 0; i < numSamples; ++i)
        output[i] = static_cast<float>(sums[i]);
}
} // namespace

PartitionedConvolver::Level::Level(int sizeToUse, int offsetToUse, int partitions)
    : size(sizeToUse), offset(offsetToUse), numPartitions(partitions), fft(2 * sizeToUse),
      stride(spectrumStride(sizeToUse))
{
}

PartitionedConvolver::PartitionedConvolver(const std::vector<std::vector<float>>& impulses, int blockSize,
                                           int stagger, const StopFlag* stop)
{
    size_t length = 1;
    for (const auto& impulse : impulses)
        length = std::max(length, impulse.size());
    const auto taps = static_cast<int>(std::min<size_t>(length, 1u << 30));

    while (unit < std::min(blockSize, maxBlockPartitionSize))
        unit *= 2;

    // The block-size partitions cover the first eight blocks' worth of taps; every larger level
    // starts twice its partition size in, so that its work can be spread over one partition's
    // time before it is due.
    levels.emplace_back(unit, 0, (std::min(taps, 8 * unit) + unit - 1) / unit);
    for (int size = 4 * unit, offset = 8 * unit; offset < taps; size *= 4)
    {
        const bool last = size == maxPartitionSize;
        const int end = last ? taps : std::min(taps, 8 * size);
        levels.emplace_back(size, offset, (end - offset + size - 1) / size);
        offset = end;
        if (last)
            break;
    }

    int largest = unit;
    for (const auto& level : levels)
        largest = std::max(largest, level.size);
    const int ringSize = 4 * largest;
    ringMask = ringSize - 1;
    inputRing = allocateFftArray(static_cast<size_t>(ringSize));
    transformInput = allocateFftArray(static_cast<size_t>(2 * largest));
    transformOutput = allocateFftArray(static_cast<size_t>(spectrumStride(largest)));
    blockSpectrum = allocateFftArray(static_cast<size_t>(spectrumStride(unit)));
    scratchSum = allocateFftArray(static_cast<size_t>(spectrumStride(unit)));

    filters.resize(impulses.size());
    for (size_t f = 0; f < impulses.size(); ++f)
    {
        const auto& impulse = impulses[f];
        auto& filter = filters[f];
        std::copy_n(impulse.begin(), std::min<size_t>(headSize, impulse.size()), filter.head.begin());
        filter.outputRing = allocateFftArray(static_cast<size_t>(ringSize));
    }

    for (size_t index = 0; index < levels.size(); ++index)
    {
        auto& level = levels[index];
        const auto spectrumFloats = static_cast<size_t>(level.stride);
        const auto partitions = static_cast<size_t>(level.numPartitions);
        level.inputSpectra = allocateFftArray(partitions * spectrumFloats);
        // The inverse transform is not scaled: the impulse's spectra carry its 1 / (2 * size).
        const float scale = 1.0f / static_cast<float>(2 * level.size);
        for (const auto& impulse : impulses)
        {
            StopFlag::throwIfSet(stop);
            auto spectra = allocateFftArray(partitions * spectrumFloats);
            for (int p = 0; p < level.numPartitions; ++p)
            {
                std::fill_n(transformInput.get(), 2 * level.size, 0.0f);
                const auto first = static_cast<size_t>(level.offset + p * level.size);
                // The direct filter plays the head.
                const auto from = std::max(first, static_cast<size_t>(headSize));
                for (size_t i = from; i < std::min(impulse.size(), first + static_cast<size_t>(level.size));
                     ++i)
                    transformInput[i - first] = impulse[i] * scale;
                level.fft.forward(transformInput.get(),
                                  spectra.get() + static_cast<size_t>(p) * spectrumFloats);
            }
            level.filterSpectra.push_back(std::move(spectra));
            level.sums.push_back(allocateFftArray(spectrumFloats));
        }
        if (index == 0)
            continue;

        // A period of size / unit ticks: the input's transform in its first quarter, the
        // products in the middle half, each impulse's inverse transform in the last quarter,
        // each at a place of its own given by the stagger and the level.
        const int ticks = level.size / unit;
        const int quarter = std::max(1, ticks / 4);
        const int shift = stagger + static_cast<int>(index) * 5;
        level.forwardTick = shift % quarter;
        level.firstSumTick = quarter;
        level.numSumTicks = std::max(1, ticks - 2 * quarter);
        level.binsPerSumTick = (level.size + 1 + level.numSumTicks - 1) / level.numSumTicks;
        for (size_t f = 0; f < impulses.size(); ++f)
            level.inverseTicks.push_back(ticks - quarter + (shift + static_cast<int>(f)) % quarter);
    }
}

void PartitionedConvolver::startAt(std::int64_t clock) noexcept
{
    // Everything the convolver holds is still silence, which reads the same at any position.
    position = std::max<std::int64_t>(0, clock);
}

void PartitionedConvolver::process(const float* input, float* const* outputs, int numSamples) noexcept
{
    started = true;
    int done = 0;
    while (done < numSamples)
    {
        const int filled = static_cast<int>(position & (unit - 1));
        const int part = std::min(numSamples - done, unit - filled);
        processBlockPart(input + done, outputs, done, part);
        done += part;
        position += part;
        if ((position & (unit - 1)) == 0)
        {
            completeBlock();
            tick();
        }
    }
}

void PartitionedConvolver::processBlockPart(const float* input, float* const* outputs, int done,
                                            int numSamples) noexcept
{
    // Taken in first: an output may be the input. A part never crosses a block boundary, and
    // the rings hold whole blocks, so neither wraps inside it.
    std::copy_n(input, numSamples, inputRing.get() + static_cast<size_t>(position & ringMask));
    convolveBlockPart(numSamples);
    directFilterPart(input, outputs, done, numSamples);
}

void PartitionedConvolver::convolveBlockPart(int numSamples) noexcept
{
    auto& level = levels.front();
    const int filled = static_cast<int>(position & (unit - 1));
    const auto blockStart = position - filled;

    // The block so far, after the one before it; the rest of it is still silence. With no
    // head beyond the direct filter, its first partition is empty and only the earlier
    // blocks' products, summed when the last block was complete, are heard.
    const bool hasFirstPartition = unit > headSize;
    if (hasFirstPartition)
    {
        const auto start = static_cast<size_t>((blockStart - unit) & ringMask);
        const auto ringSize = static_cast<size_t>(ringMask) + 1;
        const auto known = static_cast<size_t>(unit + filled + numSamples);
        const auto firstPart = std::min(known, ringSize - start);
        std::copy_n(inputRing.get() + start, firstPart, transformInput.get());
        std::copy_n(inputRing.get(), known - firstPart, transformInput.get() + firstPart);
        std::fill_n(transformInput.get() + known, static_cast<size_t>(2 * unit) - known, 0.0f);
        level.fft.forward(transformInput.get(), blockSpectrum.get());
    }

    const auto ringStart = static_cast<size_t>(position & ringMask);
    for (size_t f = 0; f < filters.size(); ++f)
    {
        std::copy_n(level.sums[f].get(), level.stride, scratchSum.get());
        if (hasFirstPartition)
            multiplyAccumulate(scratchSum.get(), blockSpectrum.get(), level.filterSpectra[f].get(), unit + 1);
        level.fft.inverse(scratchSum.get(), transformOutput.get());
        float* ahead = filters[f].outputRing.get() + ringStart;
        const float* result = transformOutput.get() + unit + filled;
        for (int i = 0; i < numSamples; ++i)
            ahead[i] += result[i];
    }
}

void PartitionedConvolver::completeBlock() noexcept
{
    auto& level = levels.front();
    const std::int64_t block = position / unit - 1;
    const auto stride = static_cast<size_t>(level.stride);
    const auto partitions = static_cast<std::int64_t>(level.numPartitions);
    auto* spectrum = level.inputSpectra.get() + static_cast<size_t>(block % partitions) * stride;
    if (unit > headSize)
    {
        std::copy_n(blockSpectrum.get(), stride, spectrum);
    }
    else
    {
        const auto start = static_cast<size_t>((block - 1) * unit & ringMask);
        const auto ringSize = static_cast<size_t>(ringMask) + 1;
        const auto length = static_cast<size_t>(2 * unit);
        const auto firstPart = std::min(length, ringSize - start);
        std::copy_n(inputRing.get() + start, firstPart, transformInput.get());
        std::copy_n(inputRing.get(), length - firstPart, transformInput.get() + firstPart);
        level.fft.forward(transformInput.get(), spectrum);
    }

    // What the earlier blocks add to the next one: partition p meets the block p back.
    for (size_t f = 0; f < filters.size(); ++f)
    {
        float* sum = level.sums[f].get();
        std::fill_n(sum, stride, 0.0f);
        for (std::int64_t p = 1; p < partitions; ++p)
        {
            const auto slot = static_cast<size_t>(((block + 1 - p) % partitions + partitions) % partitions);
            multiplyAccumulate(sum, level.inputSpectra.get() + slot * stride,
                               level.filterSpectra[f].get() + static_cast<size_t>(p) * stride, unit + 1);
        }
    }
}

void PartitionedConvolver::directFilterPart(const float* input, float* const* outputs, int done,
                                            int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += headSize)
    {
        const int count = std::min(headSize, numSamples - start);
        std::copy_n(input + start, count, headHistory.data() + headSize - 1);
        const auto ringStart = static_cast<size_t>((position + start) & ringMask);
        for (size_t f = 0; f < filters.size(); ++f)
        {
            float* ahead = filters[f].outputRing.get() + ringStart;
            directFilter(filters[f].head.data(), headHistory.data(), ahead, outputs[f] + done + start, count);
            std::fill_n(ahead, count, 0.0f);
        }
        std::memmove(headHistory.data(), headHistory.data() + count, (headSize - 1) * sizeof(double));
    }
}

void PartitionedConvolver::tick() noexcept
{
    for (size_t index = 1; index < levels.size(); ++index)
    {
        auto& level = levels[index];
        // The block of input that was completed last at this level.
        const std::int64_t block = position / level.size - 1;
        if (block < 0)
            continue;
        const int tickInPeriod = static_cast<int>((position % level.size) / unit);

        if (tickInPeriod == level.forwardTick)
            transformInputBlock(level, block);

        const int sumTick = tickInPeriod - level.firstSumTick;
        if (sumTick >= 0 && sumTick < level.numSumTicks)
        {
            const int firstBin = sumTick * level.binsPerSumTick;
            accumulate(level, block, firstBin, std::min(level.size + 1, firstBin + level.binsPerSumTick));
        }

        for (size_t f = 0; f < filters.size(); ++f)
            if (tickInPeriod == level.inverseTicks[f])
                inverseTransform(level, f, block);
    }
}

void PartitionedConvolver::transformInputBlock(Level& level, std::int64_t block) noexcept
{
    // The block and the one before it: overlap-save over twice the partition size.
    const auto length = static_cast<size_t>(2 * level.size);
    const auto start = static_cast<size_t>(((block + 1) * level.size - 2 * level.size) & ringMask);
    const auto ringSize = static_cast<size_t>(ringMask) + 1;
    const auto firstPart = std::min(length, ringSize - start);
    std::copy_n(inputRing.get() + start, firstPart, transformInput.get());
    std::copy_n(inputRing.get(), length - firstPart, transformInput.get() + firstPart);

    const auto slot = static_cast<size_t>(block % level.numPartitions);
    level.fft.forward(transformInput.get(),
                      level.inputSpectra.get() + slot * static_cast<size_t>(level.stride));
}

void PartitionedConvolver::accumulate(Level& level, std::int64_t block, int firstBin, int endBin) noexcept
{
    if (endBin <= firstBin)
        return;
    const auto stride = static_cast<size_t>(level.stride);
    const auto first = static_cast<size_t>(2 * firstBin);
    for (size_t f = 0; f < filters.size(); ++f)
    {
        float* sum = level.sums[f].get() + first;
        const float* filterSpectra = level.filterSpectra[f].get() + first;
        for (int p = 0; p < level.numPartitions; ++p)
        {
            // Partition p meets the input block p blocks back.
            const auto slot = static_cast<size_t>((block - p) % level.numPartitions + level.numPartitions) %
                              static_cast<size_t>(level.numPartitions);
            multiplyAccumulate(sum, level.inputSpectra.get() + slot * stride + first,
                               filterSpectra + static_cast<size_t>(p) * stride, endBin - firstBin);
        }
    }
}

void PartitionedConvolver::inverseTransform(Level& level, size_t filter, std::int64_t block) noexcept
{
    auto& sum = level.sums[filter];
    level.fft.inverse(sum.get(), transformOutput.get());
    std::fill_n(sum.get(), level.stride, 0.0f);

    // The second half is the block's output (the first wrapped around), due level.offset after
    // the block began.
    const auto ringSize = static_cast<size_t>(ringMask) + 1;
    const auto start = static_cast<size_t>((block * level.size + level.offset) & ringMask);
    float* ring = filters[filter].outputRing.get();
    const float* result = transformOutput.get() + level.size;
    for (size_t i = 0; i < static_cast<size_t>(level.size); ++i)
        ring[(start + i) & (ringSize - 1)] += result[i];
}

} // namespace zavo
