/*
 * Tests LevelMeterSource, which tracks each channel's peak, RMS and held peak from block to block.
 * resize sets the channel count, capped at maxChannels, and a window of earlier blocks for RMS,
 * and it clears all readings. measureBlock updates the readings, and channel indices outside the
 * range read as 0.
 */
#include "LevelMeterSource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using zavo::meter::LevelMeterSource;

namespace
{
// Channel c holds value * (c + 1), so channels differ: 0.25 gives 0.25 on channel 0 and 0.5 on
// channel 1.
juce::AudioBuffer<float> constantBlock(int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value * static_cast<float>(c + 1),
                                          samples);
    return buffer;
}
} // namespace

TEST(LevelMeterSourceTest, PeakAndRmsPerChannel)
{
    LevelMeterSource meter;
    meter.resize(2, 0);
    auto block = constantBlock(2, 64, 0.25f);
    block.setSample(0, 10, -0.75f);
    meter.measureBlock(block);

    EXPECT_FLOAT_EQ(meter.getPeakLevel(0), 0.75f);
    EXPECT_FLOAT_EQ(meter.getPeakLevel(1), 0.5f);
    // Channel 0 holds 63 samples of 0.25 (squares 0.0625) and one of -0.75 (square 0.5625),
    // averaged over 64. Its peak is the magnitude 0.75.
    EXPECT_NEAR(meter.getRMSLevel(0), std::sqrt((63 * 0.0625 + 0.5625) / 64), 1.0e-6);
    EXPECT_FLOAT_EQ(meter.getRMSLevel(1), 0.5f);
    EXPECT_EQ(meter.getPeakLevel(2), 0.0f) << "beyond the channel count";
    EXPECT_EQ(meter.getPeakLevel(-1), 0.0f);
    EXPECT_GT(meter.getLastMeasurementTime(), 0u);
}

TEST(LevelMeterSourceTest, RmsSpansTheWindowOfEarlierBlocks)
{
    const struct
    {
        int window;
        float expectedAfterLoudThenSilent;
    } cases[] = {{0, 0.0f}, {1, std::sqrt(0.5f)}, {3, std::sqrt(0.5f)}};

    for (const auto& testCase : cases)
    {
        LevelMeterSource meter;
        meter.resize(1, testCase.window);
        meter.measureBlock(constantBlock(1, 32, 1.0f));
        meter.measureBlock(constantBlock(1, 32, 0.0f));
        EXPECT_NEAR(meter.getRMSLevel(0), testCase.expectedAfterLoudThenSilent, 1.0e-6)
            << "window " << testCase.window;
    }
}

TEST(LevelMeterSourceTest, HoldKeepsThePeakForTheHoldTimeThenFalls)
{
    LevelMeterSource meter;
    meter.resize(1, 0);
    meter.setHoldMs(40);
    meter.measureBlock(constantBlock(1, 16, 0.8f));
    meter.measureBlock(constantBlock(1, 16, 0.1f));
    // The hold keeps 0.8 while the current peak already shows the quieter block.
    EXPECT_FLOAT_EQ(meter.getHoldLevel(0), 0.8f);
    EXPECT_FLOAT_EQ(meter.getPeakLevel(0), 0.1f);

    // Twice the 40 ms hold, so the next block's peak replaces the held 0.8.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    meter.measureBlock(constantBlock(1, 16, 0.1f));
    EXPECT_FLOAT_EQ(meter.getHoldLevel(0), 0.1f);
}

TEST(LevelMeterSourceTest, ResizeResetsAndClampsTheChannelCount)
{
    LevelMeterSource meter;
    meter.resize(2, 0);
    meter.measureBlock(constantBlock(2, 16, 0.5f));
    // Ten more than maxChannels is capped, and the earlier 0.5 readings are cleared.
    meter.resize(LevelMeterSource::maxChannels + 10, 1000);
    EXPECT_EQ(meter.getNumChannels(), LevelMeterSource::maxChannels);
    EXPECT_EQ(meter.getPeakLevel(0), 0.0f);
    EXPECT_EQ(meter.getHoldLevel(0), 0.0f);
    meter.measureBlock(constantBlock(3, 16, 0.25f)); // fewer channels than the meter: no overrun
    EXPECT_FLOAT_EQ(meter.getPeakLevel(2), 0.75f);
}
