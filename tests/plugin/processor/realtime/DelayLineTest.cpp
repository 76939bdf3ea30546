/*
 * Tests DelayLine against the framework's linearly interpolating delay line and against itself.
 * The parameterised test runs two channels of noise through both lines and demands exact equality.
 * The reference line takes one sample at a time, while DelayLine takes blocks whose sizes cycle
 * through a pattern. Further tests check that push() leaves the line as process() would, and that
 * tune() turns negative delays into zero and clears the history. Every test prepares a line before
 * tuning and processing it.
 */
#include "DelayLines.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <ostream>
#include <vector>

using namespace zavo;
using namespace zavo::test;

namespace
{
// One parameter row: a delay in samples, which may be fractional, the largest block the line is
// prepared for, and a pattern of block sizes.
struct DelayCase
{
    float delay;
    int maxBlockSize;
    std::vector<int> blockSizes; // repeated until the signal ends

    // Gives gtest a readable description of the row; the block pattern is left out.
    friend void PrintTo(const DelayCase& c, std::ostream* os)
    {
        *os << "delay " << c.delay << ", blocks up to " << c.maxBlockSize;
    }
};

class DelayLineTest : public ::testing::TestWithParam<DelayCase>
{
};

/** The line gives sample for sample what the framework's linearly interpolating delay line gives
    (the slots' delays used to run through it), whatever the blocks, wraps included. */
TEST_P(DelayLineTest, MatchesTheFrameworksLinearDelayLine)
{
    const auto& param = GetParam();
    constexpr int channels = 2;
    constexpr int length = 5000;

    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> reference;
    reference.prepare({48000.0, static_cast<juce::uint32>(param.maxBlockSize), channels});
    // One sample more than the delay rounded up: a delay of 37.25 asks for 39.
    reference.setMaximumDelayInSamples(static_cast<int>(std::ceil(param.delay)) + 1);
    reference.setDelay(param.delay);
    // Clears the reference's buffer, so both lines start from silence.
    reference.reset();

    DelayLine line;
    line.prepare(channels, param.maxBlockSize);
    line.tune(param.delay);
    // tune() keeps a non-negative delay exactly, fractional part included.
    EXPECT_EQ(line.getDelay(), param.delay);

    // Two different noise signals (seeds 11 and 12), so channels that got swapped would show.
    // output starts as a copy of input because process() overwrites its samples in place.
    std::vector<std::vector<float>> input{makeNoise(length, 11), makeNoise(length, 12)};
    auto output = input;
    std::vector<std::vector<float>> expected(channels, std::vector<float>(length));
    // Each sample is pushed and then popped at once, so the reference's output at i already counts
    // input i; a delay of 0 therefore returns the input unchanged.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
        {
            reference.pushSample(c, input[static_cast<size_t>(c)][static_cast<size_t>(i)]);
            expected[static_cast<size_t>(c)][static_cast<size_t>(i)] = reference.popSample(c);
        }

    size_t nextSize = 0;
    for (int start = 0; start < length;)
    {
        // Sizes cycle through the pattern and the last block is trimmed to what is left. With {64,
        // 1, 63}, 39 rounds of 128 samples take 4992, so the final block shrinks from 64 to 8.
        const int n = std::min(length - start, param.blockSizes[nextSize++ % param.blockSizes.size()]);
        // Both channels are processed over the same span before moving on.
        for (int c = 0; c < channels; ++c)
            line.process(c, output[static_cast<size_t>(c)].data() + start, n);
        start += n;
    }

    // Float equality is exact here, and ASSERT stops at the first mismatch.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ(output[static_cast<size_t>(c)][static_cast<size_t>(i)],
                      expected[static_cast<size_t>(c)][static_cast<size_t>(i)])
                << "channel " << c << ", sample " << i;
}

// Delays range from none to over a thousand samples, whole and fractional. Blocks are smaller than
// the prepared size, equal to it, or, in the last two rows, larger.
INSTANTIATE_TEST_SUITE_P(DelaysAndBlocks, DelayLineTest,
                         ::testing::Values(DelayCase{0.0f, 64, {64}}, DelayCase{1.0f, 64, {64, 1, 63}},
                                           DelayCase{2.5f, 16, {16, 7, 1}}, DelayCase{37.25f, 64, {64}},
                                           DelayCase{37.25f, 64, {1, 3, 64, 17}},
                                           DelayCase{1000.75f, 256, {256, 255, 1}}, DelayCase{3.0f, 1, {1}},
                                           // Blocks beyond the prepared size are taken in parts.
                                           DelayCase{100.5f, 32, {100, 7}}, DelayCase{100.0f, 32, {100}}));

/** push() takes a block in as process() would, only without giving the delayed signal back. */
TEST(DelayLineFeeding, PushKeepsTheLineAsProcessWould)
{
    constexpr int blockSize = 32;
    const auto input = makeNoise(10 * blockSize, 5);
    // A whole and a fractional delay, each longer than one 32-sample block.
    for (const float delay : {40.0f, 40.5f})
    {
        DelayLine processed;
        DelayLine pushed;
        for (auto* line : {&processed, &pushed})
        {
            line->prepare(1, blockSize);
            line->tune(delay);
        }
        for (int block = 0; block < 10; ++block)
        {
            // Copies out the block-th run of 32 samples; a is processed, and b goes to the line
            // that alternates.
            std::vector<float> a(input.begin() + block * blockSize, input.begin() + (block + 1) * blockSize);
            auto b = a;
            processed.process(0, a.data(), blockSize);
            // Even blocks are only pushed and their output thrown away. The odd blocks' output can
            // match the always-processed line only if push() updated the history exactly as
            // process() would.
            if (block % 2 == 0)
                pushed.push(0, b.data(), blockSize);
            else
                pushed.process(0, b.data(), blockSize);
            if (block % 2 == 1)
            {
                EXPECT_EQ(a, b) << "delay " << delay << ", block " << block;
            }
        }
    }
}

/** A negative delay counts as none; retuning starts from silence. */
TEST(DelayLineTuning, NegativeDelaysAreNoneAndRetuningStartsFromSilence)
{
    DelayLine line;
    line.prepare(1, 8);
    // -3 becomes 0, so the block below passes through untouched.
    line.tune(-3.0f);
    EXPECT_EQ(line.getDelay(), 0.0f);
    std::vector<float> block{1, 2, 3, 4, 5, 6, 7, 8};
    line.process(0, block.data(), 8);
    EXPECT_EQ(block, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));

    line.tune(2.0f);
    line.process(0, block.data(), 8);
    // Tuning again to the same delay still clears the history. Without the clear, next would begin
    // 7, 8 (the end of the previous block) rather than 0, 0.
    line.tune(2.0f);
    std::vector<float> next{9, 10, 11, 12, 13, 14, 15, 16};
    line.process(0, next.data(), 8);
    EXPECT_EQ(next, (std::vector<float>{0, 0, 9, 10, 11, 12, 13, 14}));
}
} // namespace
