#include "PartitionedConvolver.h"

#include "Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zavo
{
namespace
{
/** Floats in one spectrum of a transform of size 2 * partition: whole groups of bins, which
    keeps every spectrum of a ring as aligned as the first. */
int spectrumStride(int partitionSize)
{
    return RealFft::spectrumFloats(2 * partitionSize);
}

/** Bins a window's products are summed in steps of, so that tiny blocks do not each start
    a pass over every partition: whole groups of bins. */
constexpr int binStep = 16;

std::int64_t wrap(std::int64_t value, std::int64_t modulus) noexcept
{
    const auto rest = value % modulus;
    return rest < 0 ? rest + modulus : rest;
}

int unitFor(int blockSize)
{
    int unit = PartitionedConvolver::headSize;
    while (unit < std::min(blockSize, PartitionedConvolver::maxUnitSize))
        unit *= 2;
    return unit;
}

/** Roughly how long one real transform over twice partitionSize points takes, in microseconds,
    with RealFft on a current x86-64 core. Only the ratios matter: they choose the partition
    sizes. Transforms that outgrow the core's second-level cache cost more per point. */
double transformCost(int partitionSize)
{
    switch (partitionSize)
    {
    case 64:
        return 0.075;
    case 128:
        return 0.13;
    case 256:
        return 0.24;
    case 512:
        return 0.51;
    case 1024:
        return 0.92;
    case 2048:
        return 2.07;
    case 4096:
        return 5.4;
    case 8192:
        return 17.2;
    default:
        return 49.0;
    }
}

/** One complex multiply-add of a partition's product, in microseconds. */
constexpr double productCost = 0.0004;

/** Work per sample of a set of partitions, for numFilters impulses that share one input's
    transforms. */
double costPerSample(const std::vector<PartitionedConvolver::Partitions>& plan, size_t numFilters)
{
    const auto filters = static_cast<double>(numFilters);
    double cost = 0.0;
    for (const auto& partitions : plan)
        cost += (1.0 + filters) * transformCost(partitions.size) / partitions.size +
                partitions.count * filters * productCost;
    return cost;
}

constexpr int groupBins = RealFft::groupBins;
constexpr int groupFloats = RealFft::groupFloats;

int groupsOf(int numBins)
{
    return (numBins + groupBins - 1) / groupBins;
}

/** output[i] := ahead[i] + the head's convolution, for i below numSamples, summed in double
    precision: a float sum of the head's largest taps would add more error than all the
    partitions' transforms. */
void directFilter(const double* taps, const double* history, const float* ahead, float* output,
                  int numSamples) noexcept
{
    double sums[PartitionedConvolver::headSize];
    activeKernels().headSums(taps, history, sums, numSamples);
    for (int i = 0; i < numSamples; ++i)
        output[i] = static_cast<float>(sums[i] + ahead[i]);
}
} // namespace

std::vector<PartitionedConvolver::Partitions> PartitionedConvolver::planPartitions(size_t taps, int blockSize,
                                                                                   size_t numFilters)
{
    if (taps <= static_cast<size_t>(headSize))
        return {};
    const auto length = static_cast<std::int64_t>(std::min<size_t>(taps, size_t{1} << 30));
    const int unitSize = unitFor(blockSize);

    std::vector<int> larger;
    for (int size = 2 * unitSize; size <= maxPartitionSize; size *= 2)
        larger.push_back(size);

    // Every choice of larger sizes, each beginning twice its size in so that its work can be
    // spread over one of its periods: the least work per sample wins.
    std::vector<Partitions> best;
    double bestCost = std::numeric_limits<double>::infinity();
    for (unsigned choice = 0; choice < (1u << larger.size()); ++choice)
    {
        std::vector<Partitions> plan{{unitSize, 0, 0}};
        bool reached = true;
        for (size_t s = 0; s < larger.size() && reached; ++s)
        {
            if ((choice & (1u << s)) == 0)
                continue;
            const std::int64_t start = 2 * std::int64_t{larger[s]};
            // A size the impulse ends before is the same choice as one without it.
            reached = start < length;
            auto& last = plan.back();
            last.count = static_cast<int>((start - last.offset + last.size - 1) / last.size);
            plan.push_back({larger[s], last.offset + last.count * last.size, 0});
        }
        if (!reached)
            continue;
        auto& last = plan.back();
        last.count = static_cast<int>((length - last.offset + last.size - 1) / last.size);

        const double cost = costPerSample(plan, std::max<size_t>(1, numFilters));
        if (cost < bestCost)
        {
            bestCost = cost;
            best = std::move(plan);
        }
    }
    return best;
}

PartitionedConvolver::Level::Level(const Partitions& shape, const std::vector<std::vector<float>>& impulses,
                                   FftArray& scratch, const StopFlag* stop)
    : size(shape.size), offset(shape.offset), count(shape.count), fft(2 * shape.size),
      stride(spectrumStride(shape.size)), numBins(shape.size + 1)
{
    const auto spectrumFloats = static_cast<size_t>(stride);
    const auto partitions = static_cast<size_t>(count);
    inputSpectra = allocateFftArray(partitions * spectrumFloats);
    // The inverse transform is not scaled: the impulse's spectra carry its 1 / (2 * size). They
    // are transformed in double precision, as they serve every block to come.
    for (const auto& impulse : impulses)
    {
        auto spectra = allocateFftArray(partitions * spectrumFloats);
        for (int p = 0; p < count; ++p)
        {
            StopFlag::throwIfSet(stop);
            // The direct filter plays the head.
            transformPartition(impulse, p, headSize, scratch,
                               spectra.get() + static_cast<size_t>(p) * spectrumFloats);
        }
        filterSpectra.push_back(std::move(spectra));
        sums.push_back(allocateFftArray(numSums * spectrumFloats));
    }
}

void PartitionedConvolver::Level::transformPartition(const std::vector<float>& impulse, int partition,
                                                     int fromTap, FftArray& scratch, float* spectrum) const
{
    std::fill_n(scratch.get(), 2 * size, 0.0f);
    const auto first =
        static_cast<size_t>(offset) + static_cast<size_t>(partition) * static_cast<size_t>(size);
    const auto from = std::max(first, static_cast<size_t>(fromTap));
    const auto end = std::min(impulse.size(), first + static_cast<size_t>(size));
    for (size_t i = from; i < end; ++i)
        scratch[i - first] = impulse[i];
    fft.forwardPrecisely(scratch.get(), 1.0 / (2.0 * size), spectrum);
}

PartitionedConvolver::PartitionedConvolver(const std::vector<std::vector<float>>& impulses, int blockSize,
                                           int staggerToUse, const StopFlag* stop)
    : unit(unitFor(blockSize)), stagger(staggerToUse)
{
    size_t length = 1;
    for (const auto& impulse : impulses)
        length = std::max(length, impulse.size());
    const auto plan = planPartitions(length, blockSize, impulses.size());

    int largest = unit;
    for (const auto& partitions : plan)
        largest = std::max(largest, partitions.size);
    const int ringSize = 4 * largest;
    ringMask = ringSize - 1;
    inputRing = allocateFftArray(static_cast<size_t>(ringSize));
    transformInput = allocateFftArray(static_cast<size_t>(2 * largest));
    transformOutput = allocateFftArray(static_cast<size_t>(spectrumStride(largest)));

    for (size_t index = 0; index < plan.size(); ++index)
    {
        levels.emplace_back(plan[index], impulses, transformInput, stop);
        auto& level = levels.back();
        if (index == 0)
        {
            // The unit's second partition waits for the unit's own transform.
            level.firstSpreadPartition = 2;
            continue;
        }
        // The block's transform somewhere in the first half of the period, the outputs after
        // it, the last by the period's end: the output is due one period later still. Each
        // convolver and level at a place of its own, spread by the golden ratio.
        const int half = level.size / 2;
        const double place =
            std::fmod((stagger + 0.5 * static_cast<double>(index)) * 0.6180339887498949, 1.0);
        const int forward = std::clamp(static_cast<int>(place * half), 0, half - 1);
        level.phases.push_back(forward);
        for (size_t f = 0; f < impulses.size(); ++f)
            level.phases.push_back(forward + static_cast<int>(static_cast<std::int64_t>(half) *
                                                              static_cast<std::int64_t>(f + 1) /
                                                              static_cast<std::int64_t>(impulses.size())));
    }

    // Units that arrive in pieces play their first partition, beyond the head, through
    // partitions of the head's size, each due as soon as the block before it is complete.
    if (!levels.empty() && unit > headSize)
    {
        const auto fineTaps = std::min<size_t>(length, static_cast<size_t>(unit));
        const int fineCount = static_cast<int>((fineTaps - headSize + headSize - 1) / headSize);
        if (fineCount > 0)
        {
            fineLevel.emplace_back(Partitions{headSize, headSize, fineCount}, impulses, transformInput, stop);
            fineSum = allocateFftArray(static_cast<size_t>(fineLevel.front().stride));
        }
    }

    filters.resize(impulses.size());
    for (size_t f = 0; f < impulses.size(); ++f)
    {
        const auto& impulse = impulses[f];
        auto& filter = filters[f];
        std::copy_n(impulse.begin(), std::min<size_t>(headSize, impulse.size()), filter.head.begin());
        filter.outputRing = allocateFftArray(static_cast<size_t>(ringSize));
        if (!levels.empty() && unit > headSize)
        {
            filter.wholeUnitSpectrum = allocateFftArray(static_cast<size_t>(levels.front().stride));
            levels.front().transformPartition(impulse, 0, 0, transformInput, filter.wholeUnitSpectrum.get());
        }
    }

    startAt(0);
}

void PartitionedConvolver::startAt(std::int64_t clock) noexcept
{
    // Everything the convolver holds is still silence, which reads the same at any position:
    // the work a window or a transform would have done before the clock gives zeros, which
    // the spectra and sums already hold.
    position = std::max<std::int64_t>(0, clock);
    const std::int64_t fineBlock = position / headSize;
    fineValid = fineBlock - 1;

    if (levels.empty())
        return;

    auto& unitLevel = levels.front();
    const std::int64_t unitIndex = position / unit;
    unitBegun = position % unit != 0; // a unit begun in silence goes on in pieces
    wholeUnit = false;
    unitLevel.windowOpen = false;
    if ((unitIndex & 1) == 0)
    {
        openWindow(unitLevel, unitIndex * unit, unit, unitIndex + 1, true);
        skipWindowToNow(unitLevel);
    }

    for (size_t index = 1; index < levels.size(); ++index)
    {
        auto& level = levels[index];
        const std::int64_t period = position / level.size;
        level.periodStart = period * level.size;
        level.nextPhase = 0;
        while (level.nextPhase < level.phases.size() &&
               level.periodStart + level.phases[level.nextPhase] < position)
            ++level.nextPhase;

        // A window is open from the transform of an odd block to the first output of the even
        // block after it.
        level.windowOpen = false;
        for (std::int64_t even = (period - 2) & ~std::int64_t{1}; even <= period && level.count > 1;
             even += 2)
        {
            const std::int64_t opened = even * level.size + level.phases[0];
            if (opened < position && position <= (even + 1) * level.size + level.phases[1])
            {
                openWindow(level, opened, pairedWindowLength(level), even, true);
                skipWindowToNow(level);
            }
        }

        if (level.nextPhase == level.phases.size())
        {
            level.nextPhase = 0;
            level.periodStart += level.size;
        }
    }
    updateNextEvent();
}

void PartitionedConvolver::process(const float* input, float* const* outputs, int numSamples) noexcept
{
    started = true;
    if (levels.empty())
    {
        directFilterPart(input, outputs, 0, numSamples);
        position += numSamples;
        return;
    }

    int done = 0;
    while (done < numSamples)
    {
        if (!unitBegun)
            beginUnit(input + done, numSamples - done);

        // A part ends where the unit, a 64-sample block of a unit in pieces, or the next spread
        // transform does: the work due there runs before any later sample is heard.
        const auto inUnit = static_cast<int>(position & (unit - 1));
        int part = std::min(numSamples - done, unit - inUnit);
        if (!wholeUnit)
            part = std::min(part, headSize - static_cast<int>(position & (headSize - 1)));
        part = static_cast<int>(std::min<std::int64_t>(part, nextEvent - position));

        if (wholeUnit)
            playAhead(outputs, done, part);
        else
        {
            std::copy_n(input + done, part, inputRing.get() + (position & ringMask));
            directFilterPart(input + done, outputs, done, part);
        }
        done += part;
        position += part;

        if (!wholeUnit && !fineLevel.empty() && (position & (headSize - 1)) == 0)
            completeFineBlock();
        if ((position & (unit - 1)) == 0)
            completeUnit();
        for (auto& level : levels)
            advanceWindow(level, false);
        if (position >= nextEvent)
            runSpreadEvents();
    }
}

float* PartitionedConvolver::sumOf(Level& level, size_t filter, std::int64_t block) noexcept
{
    return level.sums[filter].get() +
           static_cast<size_t>(wrap(block, Level::numSums)) * static_cast<size_t>(level.stride);
}

float* PartitionedConvolver::inputSpectrumOf(Level& level, std::int64_t block) noexcept
{
    return level.inputSpectra.get() +
           static_cast<size_t>(wrap(block, level.count)) * static_cast<size_t>(level.stride);
}

void PartitionedConvolver::transformBlock(Level& level, std::int64_t block) noexcept
{
    // The block and the one before it: overlap-save over twice the partition size, read from
    // the ring in place unless they wrap around its end.
    const auto length = static_cast<size_t>(2 * level.size);
    const auto start = static_cast<size_t>((block - 1) * level.size & ringMask);
    const auto ringSize = static_cast<size_t>(ringMask) + 1;
    const float* samples = inputRing.get() + start;
    if (start + length > ringSize)
    {
        const auto firstPart = ringSize - start;
        std::copy_n(inputRing.get() + start, firstPart, transformInput.get());
        std::copy_n(inputRing.get(), length - firstPart, transformInput.get() + firstPart);
        samples = transformInput.get();
    }

    level.fft.forward(samples, inputSpectrumOf(level, block));
}

void PartitionedConvolver::multiplyPartitions(Level& level, size_t filter, float* sum, std::int64_t block,
                                              int firstPartition, int endPartition, bool overwrite) noexcept
{
    const auto multiplyAll = activeKernels().multiplyGroups;
    const auto stride = static_cast<size_t>(level.stride);
    for (int p = firstPartition; p < endPartition; ++p)
    {
        // Partition p meets the input block p blocks back.
        multiplyAll(sum, inputSpectrumOf(level, block - p),
                    level.filterSpectra[filter].get() + static_cast<size_t>(p) * stride,
                    groupsOf(level.numBins), overwrite && p == firstPartition);
    }
}

void PartitionedConvolver::addToOutput(Level& level, size_t filter, float* sum, std::int64_t block) noexcept
{
    level.fft.inverse(sum, transformOutput.get());

    // The second half is the block's output (the first wrapped around).
    const auto ringSize = static_cast<size_t>(ringMask) + 1;
    const auto start = static_cast<size_t>((block * level.size + level.offset) & ringMask);
    const auto length = static_cast<size_t>(level.size);
    const auto firstPart = std::min(length, ringSize - start);
    float* ring = filters[filter].outputRing.get();
    const float* result = transformOutput.get() + level.size;
    for (size_t i = 0; i < firstPart; ++i)
        ring[start + i] += result[i];
    for (size_t i = firstPart; i < length; ++i)
        ring[i - firstPart] += result[i];
}

void PartitionedConvolver::openWindow(Level& level, std::int64_t start, std::int64_t length,
                                      std::int64_t block, bool paired) noexcept
{
    level.windowOpen = true;
    level.windowPaired = paired;
    level.windowStart = start;
    level.windowLength = length;
    level.windowBlock = block;
    level.binsDone = level.count > level.firstSpreadPartition ? 0 : level.numBins;
}

int PartitionedConvolver::windowTarget(const Level& level) const noexcept
{
    const auto elapsed = std::clamp<std::int64_t>(position - level.windowStart, 0, level.windowLength);
    return static_cast<int>(level.numBins * elapsed / level.windowLength) / binStep * binStep;
}

void PartitionedConvolver::advanceWindow(Level& level, bool finish) noexcept
{
    if (!level.windowOpen)
        return;
    const int target = finish ? level.numBins : windowTarget(level);
    if (target <= level.binsDone)
        return;

    // A few groups at a time through every partition, so that their sums stay at hand. Each
    // step's bins are new to the window: its first partition overwrites them. A paired window
    // also sums the next block's output, whose partitions meet the same input spectra one
    // partition further on, so that each spectrum is read once for both.
    constexpr int groupsAtATime = 128;
    const auto& kernels = activeKernels();
    const auto once = kernels.multiplyGroups;
    const auto twice = kernels.multiplyGroupsTwice;
    const auto stride = static_cast<size_t>(level.stride);
    const std::int64_t block = level.windowBlock;
    const int first = level.firstSpreadPartition;
    const int endGroup = groupsOf(target);
    for (size_t f = 0; f < filters.size(); ++f)
    {
        float* sum = sumOf(level, f, block);
        float* nextSum = sumOf(level, f, block + 1);
        const float* partitions = level.filterSpectra[f].get();
        for (int group = level.binsDone / groupBins; group < endGroup; group += groupsAtATime)
        {
            const int numGroups = std::min(groupsAtATime, endGroup - group);
            const auto at = static_cast<size_t>(group * groupFloats);
            for (int p = first; p < level.count; ++p)
            {
                const auto slot = static_cast<size_t>(wrap(block - p, level.count));
                const float* input = level.inputSpectra.get() + slot * stride + at;
                const float* partition = partitions + static_cast<size_t>(p) * stride + at;
                if (level.windowPaired && p + 1 < level.count)
                    twice(sum + at, nextSum + at, input, partition, partition + stride, numGroups, p == first,
                          p == first);
                else
                    once(sum + at, input, partition, numGroups, p == first);
            }
        }
    }
    level.binsDone = target;
}

void PartitionedConvolver::skipWindowToNow(Level& level) noexcept
{
    // Only over silence, whose products the zeroed sums already hold.
    level.binsDone = std::max(level.binsDone, windowTarget(level));
}

void PartitionedConvolver::beginUnit(const float* input, int available) noexcept
{
    auto& level = levels.front();
    const std::int64_t block = position / unit;
    unitBegun = true;
    // A whole unit is transformed once and plays the head through its first partition, which
    // spares the direct filter; a unit of the head's size gains nothing from it.
    wholeUnit = unit > headSize && available >= unit;

    if (wholeUnit)
    {
        std::copy_n(input, unit, inputRing.get() + (position & ringMask));
        // A unit that comes in pieces after this one plays the head directly again.
        std::copy_n(input + unit - (headSize - 1), headSize - 1, headHistory.data());
        transformBlock(level, block);
        const auto multiply = activeKernels().multiplyGroups;
        const float* spectrum = inputSpectrumOf(level, block);
        for (size_t f = 0; f < filters.size(); ++f)
        {
            float* sum = sumOf(level, f, block);
            multiply(sum, spectrum, filters[f].wholeUnitSpectrum.get(), groupsOf(level.numBins),
                     level.count == 1);
            addToOutput(level, f, sum, block);
        }
        return;
    }

    // The earlier units' part of this unit's output, summed as they completed.
    if (level.count > 1)
        for (size_t f = 0; f < filters.size(); ++f)
            addToOutput(level, f, sumOf(level, f, block), block);

    if (fineLevel.empty())
        return;
    // The 64-sample blocks the first partition reaches back to, transformed now unless the
    // units before came in pieces too.
    auto& fine = fineLevel.front();
    const std::int64_t firstBlock = position / headSize;
    for (auto b = std::max(fineValid + 1, firstBlock - fine.count); b < firstBlock; ++b)
        transformBlock(fine, b);
    fineValid = firstBlock - 1;
    fineOutput(firstBlock - 1);
}

void PartitionedConvolver::completeUnit() noexcept
{
    auto& level = levels.front();
    const std::int64_t block = position / unit - 1;
    if (!wholeUnit)
        transformBlock(level, block);

    // An even unit sums the next two units' outputs but for the partitions that meet it and
    // the unit after it; those are added as the units complete.
    const std::int64_t next = block + 1;
    if ((block & 1) == 0)
    {
        advanceWindow(level, true);
        level.windowOpen = false;
    }
    else if (level.count > 2)
    {
        for (size_t f = 0; f < filters.size(); ++f)
            multiplyPartitions(level, f, sumOf(level, f, next), next, 2, 3, level.count == 3);
    }
    if (level.count > 1)
        for (size_t f = 0; f < filters.size(); ++f)
            multiplyPartitions(level, f, sumOf(level, f, next), next, 1, 2, level.count == 2);
    if ((next & 1) == 0)
        openWindow(level, position, unit, next + 1, true);
    unitBegun = false;
}

void PartitionedConvolver::completeFineBlock() noexcept
{
    const std::int64_t block = position / headSize - 1;
    transformBlock(fineLevel.front(), block);
    fineValid = block;
    // At the unit's end the next unit decides how it is played.
    if ((position & (unit - 1)) != 0)
        fineOutput(block);
}

void PartitionedConvolver::fineOutput(std::int64_t block) noexcept
{
    auto& fine = fineLevel.front();
    for (size_t f = 0; f < filters.size(); ++f)
    {
        multiplyPartitions(fine, f, fineSum.get(), block, 0, fine.count, true);
        addToOutput(fine, f, fineSum.get(), block);
    }
}

void PartitionedConvolver::runSpreadEvents() noexcept
{
    for (size_t index = 1; index < levels.size(); ++index)
    {
        auto& level = levels[index];
        while (level.periodStart + level.phases[level.nextPhase] <= position)
        {
            runSpreadEvent(level, level.periodStart / level.size - 1, level.nextPhase);
            if (++level.nextPhase == level.phases.size())
            {
                level.nextPhase = 0;
                level.periodStart += level.size;
            }
        }
    }
    updateNextEvent();
}

std::int64_t PartitionedConvolver::pairedWindowLength(const Level& level) noexcept
{
    return level.size + level.phases[1] - level.phases[0];
}

void PartitionedConvolver::runSpreadEvent(Level& level, std::int64_t block, size_t phase) noexcept
{
    const bool odd = (block & 1) != 0;
    if (phase == 0)
    {
        transformBlock(level, block);
        // The outputs of the next two blocks are summed together, up to the first of them.
        if (odd && level.count > 1)
            openWindow(level, level.periodStart + level.phases[0], pairedWindowLength(level), block + 1,
                       true);
        return;
    }
    if (phase == 1 && !odd)
    {
        advanceWindow(level, true);
        level.windowOpen = false;
    }
    // The window left out what only this block's transform and the one before could give: the
    // first partition, and the second for the second block of a pair.
    const auto filter = phase - 1;
    float* sum = sumOf(level, filter, block);
    if (odd && level.count > 1)
        multiplyPartitions(level, filter, sum, block, 1, 2, level.count == 2);
    multiplyPartitions(level, filter, sum, block, 0, 1, level.count == 1);
    addToOutput(level, filter, sum, block);
}

void PartitionedConvolver::updateNextEvent() noexcept
{
    nextEvent = std::numeric_limits<std::int64_t>::max();
    for (size_t index = 1; index < levels.size(); ++index)
    {
        const auto& level = levels[index];
        nextEvent = std::min(nextEvent, level.periodStart + level.phases[level.nextPhase]);
    }
}

void PartitionedConvolver::directFilterPart(const float* input, float* const* outputs, int done,
                                            int numSamples) noexcept
{
    // In steps that end on multiples of the head's size, so that none wraps around a ring.
    for (int start = 0, count = 0; start < numSamples; start += count)
    {
        count =
            std::min(numSamples - start, headSize - static_cast<int>((position + start) & (headSize - 1)));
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

void PartitionedConvolver::playAhead(float* const* outputs, int done, int numSamples) noexcept
{
    const auto ringStart = static_cast<size_t>(position & ringMask);
    for (size_t f = 0; f < filters.size(); ++f)
    {
        float* ahead = filters[f].outputRing.get() + ringStart;
        std::copy_n(ahead, numSamples, outputs[f] + done);
        std::fill_n(ahead, numSamples, 0.0f);
    }
}

} // namespace zavo
