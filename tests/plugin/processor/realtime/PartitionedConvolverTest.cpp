#include "PartitionedConvolver.h"
#include "PlainKernels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace zavo;
using namespace zavo::test;

namespace
{
/** Noise decaying by 60 dB over its length, like a room's impulse. */
std::vector<float> makeRoomImpulse(int length, juce::int64 seed)
{
    auto impulse = makeNoise(length, seed);
    const double decayPerSample = std::log(1000.0) / length;
    for (size_t i = 0; i < impulse.size(); ++i)
        impulse[i] *= static_cast<float>(2.0 * std::exp(-decayPerSample * static_cast<double>(i)));
    return impulse;
}

/** The exact convolution, in double precision, of input (silent after its first burst samples)
    with impulse, over length samples. Output tiles short enough to stay in the cache take
    every input sample in turn, so that even a 4,194,304-tap impulse takes about a second. */
std::vector<double> referenceConvolution(const std::vector<float>& input, size_t burst,
                                         const std::vector<float>& impulse, size_t length)
{
    const std::vector<double> taps(impulse.begin(), impulse.end());
    std::vector<double> output(length, 0.0);
    constexpr size_t tile = 4096;
    for (size_t start = 0; start < length; start += tile)
    {
        const size_t end = std::min(length, start + tile);
        double* out = output.data();
        for (size_t j = 0; j < std::min(burst, end); ++j)
        {
            // Outputs n in [start, end) with 0 <= n - j < taps.size().
            const size_t first = std::max(start, j);
            const size_t last = std::min(end, j + taps.size());
            const double x = input[j];
            const double* tap = taps.data() - j;
            for (size_t n = first; n < last; ++n)
                out[n] += x * tap[n];
        }
    }
    return output;
}

/** The difference's RMS, in dB relative to the reference's RMS, over the whole output; and its
    largest sample, in dB relative to the reference's RMS over its first responseLength samples
    (the response itself, so that the silence after it does not flatter the figure). */
struct Error
{
    double rmsDb;
    double peakDb;
};

Error measureError(const std::vector<float>& actual, const std::vector<double>& expected,
                   size_t responseLength)
{
    double signal = 0.0, difference = 0.0, peak = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const double error = actual[i] - expected[i];
        signal += expected[i] * expected[i];
        difference += error * error;
        peak = std::max(peak, std::abs(error));
    }
    const auto toDb = [](double value, double reference)
    { return 20.0 * std::log10(std::max(value, 1.0e-30) / reference); };
    return {toDb(std::sqrt(difference), std::sqrt(signal)),
            toDb(peak, std::sqrt(signal / static_cast<double>(responseLength)))};
}

struct AccuracyCase
{
    std::string name;
    int taps;
    std::vector<int> blockSizes; // taken in turn, as a host may vary them
    int stagger;
    // Where the convolver starts counting: one built while others play starts at their clock.
    std::int64_t clock = 0;
    // The direct sound stands out of the room's tail within the first taps, as in most
    // measured rooms: the taps whose rounding shows most.
    bool directSound = false;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const AccuracyCase& row, std::ostream* out)
{
    *out << '"' << row.name << '"';
}

class PartitionedConvolverAccuracyTest : public ::testing::TestWithParam<AccuracyCase>
{
};

// The same on the kernels that processors without AVX2 run.
using PartitionedConvolverPlainKernelsTest = OnPlainKernels<PartitionedConvolverAccuracyTest>;

/** Two impulses on one input, as paths that read the same signal share it: every output
    sample, also those after the impulse has ended, against a double-precision convolution of
    the same float impulse and input. */
void expectMatchesADoublePrecisionReference(const AccuracyCase& testCase)
{
    std::vector<std::vector<float>> impulses{makeRoomImpulse(testCase.taps, 3),
                                             makeRoomImpulse(testCase.taps / 2 + 1, 4)};
    if (testCase.directSound)
        for (auto& impulse : impulses)
        {
            for (auto& tap : impulse)
                tap *= 0.05f;
            impulse[10] = 1.0f;
            impulse[40] = -0.5f;
        }
    const size_t burst = 1500;
    const size_t length =
        burst + static_cast<size_t>(testCase.taps) + 2 * PartitionedConvolver::maxPartitionSize;
    auto input = makeNoise(static_cast<int>(burst), 5);
    input.resize(length, 0.0f);

    // Built for the largest block, as a slot is for the block size it was prepared with.
    const auto largest = *std::max_element(testCase.blockSizes.begin(), testCase.blockSizes.end());
    PartitionedConvolver convolver(impulses, largest, testCase.stagger);
    ASSERT_EQ(convolver.getNumFilters(), 2);
    ASSERT_FALSE(convolver.hasStarted());
    if (testCase.clock != 0)
        convolver.startAt(testCase.clock);

    std::vector<std::vector<float>> outputs(2, std::vector<float>(length, 0.0f));
    size_t done = 0;
    for (size_t block = 0; done < length; ++block)
    {
        const auto size = std::min(
            length - done, static_cast<size_t>(testCase.blockSizes[block % testCase.blockSizes.size()]));
        float* destinations[] = {outputs[0].data() + done, outputs[1].data() + done};
        convolver.process(input.data() + done, destinations, static_cast<int>(size));
        done += size;
    }

    for (size_t f = 0; f < impulses.size(); ++f)
    {
        SCOPED_TRACE("impulse " + std::to_string(f));
        const auto responseLength = burst + impulses[f].size() - 1;
        const auto error =
            measureError(outputs[f], referenceConvolution(input, burst, impulses[f], length), responseLength);
        EXPECT_LT(error.rmsDb, -120.0);
        EXPECT_LT(error.peakDb, -108.0);
    }
}

const AccuracyCase accuracyCases[] = {
    AccuracyCase{"taps65536_block64", 65536, {64}, 0}, AccuracyCase{"taps65536_block256", 65536, {256}, 5},
    AccuracyCase{"taps65536_block1024", 65536, {1024}, 11},
    AccuracyCase{"taps65536_varying", 65536, {1, 7, 64, 333, 1024, 2, 511, 1000, 63, 129}, 23},
    AccuracyCase{"taps262144_block64", 262144, {64}, 0},
    AccuracyCase{"taps262144_block1024", 262144, {1024}, 9},
    AccuracyCase{"taps262144_varying", 262144, {1023, 1, 517, 64, 3, 1024}, 77},
    AccuracyCase{"taps65536_block64_startedLate", 65536, {64}, 3, 16384 * 7 + 64 * 11 + 5},
    AccuracyCase{"taps65536_block1024_directSound", 65536, {1024}, 4, 0, true},
    AccuracyCase{"taps262144_varying_directSound", 262144, {1024, 64, 5, 700, 33}, 10, 0, true},
    AccuracyCase{"taps262144_varying_startedLate", 262144, {1024, 7, 333}, 8, (std::int64_t{1} << 33) + 1000},
    // Lengths around the head and the partitions' edges.
    AccuracyCase{"taps1", 1, {1, 3, 64}, 0}, AccuracyCase{"taps65", 65, {17, 64, 1}, 1},
    AccuracyCase{"taps513", 513, {100, 1, 64}, 2}, AccuracyCase{"taps1500", 1500, {512, 200, 1}, 6},
    AccuracyCase{"taps8193", 8193, {31, 1024, 5}, 3}, AccuracyCase{"taps32769", 32769, {256, 77}, 4},
    // Prepared for blocks no host sends whole, so that every unit arrives in pieces.
    AccuracyCase{"taps65536_prepared4096", 65536, {4096, 1000, 3000, 96}, 2}};

std::string accuracyCaseName(const ::testing::TestParamInfo<AccuracyCase>& row)
{
    return row.param.name;
}
} // namespace

TEST_P(PartitionedConvolverAccuracyTest, MatchesADoublePrecisionReferenceOverTheWholeOutput)
{
    expectMatchesADoublePrecisionReference(GetParam());
}

TEST_P(PartitionedConvolverPlainKernelsTest, MatchesADoublePrecisionReferenceOverTheWholeOutput)
{
    expectMatchesADoublePrecisionReference(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, PartitionedConvolverAccuracyTest, ::testing::ValuesIn(accuracyCases),
                         accuracyCaseName);
INSTANTIATE_TEST_SUITE_P(Cases, PartitionedConvolverPlainKernelsTest, ::testing::ValuesIn(accuracyCases),
                         accuracyCaseName);

namespace
{
/** The block sizes hosts prepare for and deliver. */
constexpr int gridBlockSizes[] = {32, 64, 128, 256, 480, 512, 1024, 2048, 4096};

struct GridCase
{
    int taps;
    int prepared;
};

void PrintTo(const GridCase& row, std::ostream* out)
{
    *out << "taps " << row.taps << ", prepared " << row.prepared;
}

class PartitionedConvolverGridTest : public ::testing::TestWithParam<GridCase>
{
};

using PartitionedConvolverGridPlainKernelsTest = OnPlainKernels<PartitionedConvolverGridTest>;

/** Block sizes from 1 to largest in an order no schedule foresees. */
std::vector<int> varyingSizes(int largest, juce::int64 seed)
{
    juce::Random random(seed);
    std::vector<int> sizes(97);
    for (auto& size : sizes)
        size = 1 + random.nextInt(largest);
    return sizes;
}
/** A convolver prepared for one block size plays every smaller size a host may deliver, and
    sizes that change from block to block, at the load limit's length too. */
void expectEveryDeliveredSizeMatchesADoublePrecisionReference(const GridCase& row)
{
    const auto [taps, prepared] = row;
    const auto impulse = makeRoomImpulse(taps, 13);
    const size_t burst = 512;
    const size_t length = burst + static_cast<size_t>(taps) + 2 * PartitionedConvolver::maxPartitionSize;
    auto input = makeNoise(static_cast<int>(burst), 14);
    input.resize(length, 0.0f);
    const auto expected = referenceConvolution(input, burst, impulse, length);
    const auto responseLength = burst + impulse.size() - 1;

    // At the load limit's length each delivery takes a couple of seconds, so there the smallest
    // size (units in pieces), the prepared size (whole units) and varying sizes stand for the
    // rest: the partitions are the same for all, only the way units arrive differs.
    constexpr int loadLimit = 4194304;
    std::vector<std::vector<int>> deliveries;
    for (const int size : gridBlockSizes)
        if (size <= prepared && (taps < loadLimit || size == gridBlockSizes[0] || size == prepared))
            deliveries.push_back({size});
    deliveries.push_back(varyingSizes(prepared, prepared));

    std::vector<float> output(length);
    for (const auto& sizes : deliveries)
    {
        SCOPED_TRACE(sizes.size() == 1 ? "delivered " + std::to_string(sizes.front()) : "varying sizes");
        const int stagger = static_cast<int>(sizes.size()) + sizes.front();
        PartitionedConvolver convolver({impulse}, prepared, stagger);
        for (size_t done = 0, block = 0; done < length; ++block)
        {
            const auto size = std::min(length - done, static_cast<size_t>(sizes[block % sizes.size()]));
            float* destination[] = {output.data() + done};
            convolver.process(input.data() + done, destination, static_cast<int>(size));
            done += size;
        }
        const auto error = measureError(output, expected, responseLength);
        EXPECT_LT(error.rmsDb, -120.0);
        EXPECT_LT(error.peakDb, -108.0);
    }
}

std::string gridCaseName(const ::testing::TestParamInfo<GridCase>& row)
{
    return "taps" + std::to_string(row.param.taps) + "_prepared" + std::to_string(row.param.prepared);
}
} // namespace

TEST_P(PartitionedConvolverGridTest, EveryDeliveredSizeMatchesADoublePrecisionReference)
{
    expectEveryDeliveredSizeMatchesADoublePrecisionReference(GetParam());
}

TEST_P(PartitionedConvolverGridPlainKernelsTest, EveryDeliveredSizeMatchesADoublePrecisionReference)
{
    expectEveryDeliveredSizeMatchesADoublePrecisionReference(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Grid, PartitionedConvolverGridTest,
                         ::testing::ValuesIn(
                             []
                             {
                                 std::vector<GridCase> cases;
                                 for (const int taps : {65536, 262144, 4194304})
                                     for (const int prepared : gridBlockSizes)
                                         cases.push_back({taps, prepared});
                                 return cases;
                             }()),
                         gridCaseName);
// A whole unit, units in pieces, and both mixed, at a length that reaches the largest partition.
INSTANTIATE_TEST_SUITE_P(Grid, PartitionedConvolverGridPlainKernelsTest,
                         ::testing::Values(GridCase{262144, 64}, GridCase{262144, 480},
                                           GridCase{262144, 4096}),
                         gridCaseName);

// Whatever block size a host prepares for, partitions stay within the cap, so that no block
// ever runs a transform larger than twice the cap; the sizes follow on from each other without
// a gap, each larger size far enough in for its work to be spread, up to the impulse's end.
TEST(PartitionedConvolver, PartitionsStayWithinTheCapForEveryPreparedSize)
{
    for (const size_t taps : {size_t{65}, size_t{1000}, size_t{65536}, size_t{262144}, size_t{4194304}})
        for (const size_t filters : {size_t{1}, size_t{2}, size_t{12}})
            for (int prepared = 1; prepared <= 8192; ++prepared)
            {
                SCOPED_TRACE("taps " + std::to_string(taps) + ", filters " + std::to_string(filters) +
                             ", prepared " + std::to_string(prepared));
                const auto plan = PartitionedConvolver::planPartitions(taps, prepared, filters);
                ASSERT_FALSE(plan.empty());
                const int unit = plan.front().size;
                ASSERT_EQ(unit & (unit - 1), 0);
                ASSERT_GE(unit, std::min(std::max(prepared, PartitionedConvolver::headSize),
                                         PartitionedConvolver::maxUnitSize));
                ASSERT_LE(unit, PartitionedConvolver::maxUnitSize);
                size_t reached = 0;
                int previous = 0;
                for (const auto& partitions : plan)
                {
                    ASSERT_LE(partitions.size, PartitionedConvolver::maxPartitionSize);
                    ASSERT_EQ(partitions.size & (partitions.size - 1), 0);
                    ASSERT_GT(partitions.size, previous);
                    ASSERT_EQ(static_cast<size_t>(partitions.offset), reached);
                    ASSERT_GE(partitions.count, 1);
                    if (previous != 0)
                    {
                        ASSERT_GE(partitions.offset, 2 * partitions.size);
                    }
                    reached += static_cast<size_t>(partitions.count) * static_cast<size_t>(partitions.size);
                    previous = partitions.size;
                }
                ASSERT_GE(reached, taps);
                ASSERT_LT(reached - static_cast<size_t>(plan.back().size), taps);
            }
    EXPECT_TRUE(PartitionedConvolver::planPartitions(PartitionedConvolver::headSize, 1024, 1).empty());
}

TEST(PartitionedConvolver, AnOutputMayBeTheInput)
{
    const auto impulse = makeRoomImpulse(3000, 8);
    const auto input = makeNoise(4096, 9);
    PartitionedConvolver separate({impulse}, 128, 0);
    PartitionedConvolver inPlace({impulse}, 128, 0);

    std::vector<float> expected(input.size());
    auto samples = input;
    for (size_t start = 0; start < input.size(); start += 100)
    {
        const auto size = static_cast<int>(std::min<size_t>(100, input.size() - start));
        float* separateOutput[] = {expected.data() + start};
        separate.process(input.data() + start, separateOutput, size);
        float* inPlaceOutput[] = {samples.data() + start};
        inPlace.process(samples.data() + start, inPlaceOutput, size);
    }
    EXPECT_EQ(samples, expected);
}
