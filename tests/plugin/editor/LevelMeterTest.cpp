#include "LevelMeter.h"
#include "EditorTestSupport.h"

#include <atomic>
#include <thread>

using namespace zavo::test;
using zavo::meter::LevelMeter;
using zavo::meter::LevelMeterLookAndFeel;
using zavo::meter::LevelMeterSource;

namespace
{
juce::AudioBuffer<float> constantBlock(int channels, int samples, std::initializer_list<float> values)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    auto value = values.begin();
    for (int c = 0; c < channels; ++c)
    {
        buffer.getWritePointer(c);
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), *value, samples);
        if (value + 1 != values.end())
            ++value;
    }
    return buffer;
}

class LevelMeterTest : public EditorFixture
{
protected:
    LevelMeterTest()
    {
        meter.setBounds(0, 0, 103, 450);
        meter.setMeterSource(&source);
    }

    LevelMeterSource source;
    LevelMeter meter;
};
} // namespace

TEST_F(LevelMeterTest, LevelsGiveBarHeightsAndClipState)
{
    const struct
    {
        float level;
        float expectedProportion; ///< of the bar's height, on the scale from -60 to 0 dBFS
        bool clipped;
    } cases[] = {
        {0.0f, 0.0f, false},         {0.0005f, 0.0f, false}, // -66 dB, below the scale
        {0.001f, 0.0f, false},                               // -60 dB
        {0.01f, 1.0f / 3.0f, false},                         // -40 dB
        {0.1f, 2.0f / 3.0f, false},                          // -20 dB
        {0.5f, 0.89966f, false},                             // -6.02 dB
        {0.999f, 0.99986f, false},   {1.0f, 1.0f, true},     // full scale
        {2.0f, 1.0f, true},                                  // +6 dB stays at the top
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.level);
        source.resize(2, 0); // a new count: the meter forgets earlier clips
        meter.refresh();
        source.measureBlock(constantBlock(2, 256, {testCase.level, 0.0f}));
        meter.refresh();

        ASSERT_EQ(meter.getNumChannels(), 2);
        EXPECT_TRUE(meter.isActive());
        const auto& levels = meter.getChannelLevels(0);
        EXPECT_FLOAT_EQ(levels.rms, testCase.level);
        EXPECT_EQ(levels.clipped, testCase.clipped);
        EXPECT_FALSE(meter.getChannelLevels(1).clipped);

        const auto bar = LevelMeterLookAndFeel::getBarBounds(meter.getLocalBounds().toFloat(), 0, 2);
        const auto filled = LevelMeterLookAndFeel::getLevelBounds(bar, levels.rms);
        EXPECT_NEAR(filled.getHeight(), testCase.expectedProportion * bar.getHeight(), 0.01f);
        EXPECT_EQ(filled.getBottom(), bar.getBottom());
    }
}

TEST_F(LevelMeterTest, ClipStaysMarkedUntilCleared)
{
    source.resize(2, 0);
    source.measureBlock(constantBlock(2, 256, {1.5f, 0.25f}));
    meter.refresh();
    source.measureBlock(constantBlock(2, 256, {0.1f, 0.25f}));
    meter.refresh();
    EXPECT_TRUE(meter.getChannelLevels(0).clipped) << "after the level went down";
    EXPECT_FALSE(meter.getChannelLevels(1).clipped);

    meter.clearClipIndication();
    EXPECT_FALSE(meter.getChannelLevels(0).clipped);
}

TEST_F(LevelMeterTest, FallsBackToSilenceWhenAudioStops)
{
    source.resize(1, 0);
    source.measureBlock(constantBlock(1, 256, {0.5f}));
    meter.refresh();
    ASSERT_TRUE(meter.isActive());

    // The host stops processing: the source keeps its last values, the meter must not.
    juce::Thread::sleep(static_cast<int>(LevelMeter::audioStoppedAfterMs) + 50);
    float previous = meter.getChannelLevels(0).rms;
    for (int refresh = 0; refresh < 60 && previous > 0.0f; ++refresh)
    {
        meter.refresh();
        EXPECT_FALSE(meter.isActive());
        const auto now = meter.getChannelLevels(0).rms;
        EXPECT_LT(now, previous);
        previous = now;
    }
    EXPECT_EQ(meter.getChannelLevels(0).rms, 0.0f) << "within two seconds of refreshes";
    EXPECT_EQ(meter.getChannelLevels(0).peak, 0.0f);
    EXPECT_EQ(meter.getChannelLevels(0).hold, 0.0f);

    source.measureBlock(constantBlock(1, 256, {0.25f}));
    meter.refresh();
    EXPECT_TRUE(meter.isActive());
    EXPECT_FLOAT_EQ(meter.getChannelLevels(0).rms, 0.25f);
}

TEST_F(LevelMeterTest, BarsShareTheWidthWithoutOverlapping)
{
    for (const auto width : {103, 158})
        for (const auto channels : {1, 2, 8, 64})
        {
            SCOPED_TRACE(juce::String(width) + " pixels, " + juce::String(channels) + " channels");
            const juce::Rectangle<float> bounds{0.0f, 0.0f, static_cast<float>(width), 450.0f};
            float previousRight = 0.0f;
            for (int c = 0; c < channels; ++c)
            {
                const auto bar = LevelMeterLookAndFeel::getBarBounds(bounds, c, channels);
                EXPECT_GT(bar.getWidth(), 0.0f);
                EXPECT_GE(bar.getX(), previousRight);
                EXPECT_TRUE(bounds.contains(bar));
                EXPECT_GT(bar.getHeight(), 400.0f);
                previousRight = bar.getRight();
            }
        }
}

// Run once under ThreadSanitizer (README, developer notes): the audio thread resizes and feeds
// the source while the message thread reads and paints it.
TEST_F(LevelMeterTest, ChannelCountChangesWhileTheMeterPaints)
{
    std::atomic<bool> running{true};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> block(LevelMeterSource::maxChannels, 64);
            block.clear();
            for (int c = 0; c < block.getNumChannels(); ++c)
                block.setSample(c, 0, 0.5f);
            juce::Random random(7);
            while (running)
            {
                source.resize(1 + random.nextInt(LevelMeterSource::maxChannels), 2);
                for (int i = 0; i < 4; ++i)
                    source.measureBlock(block);
            }
        });

    juce::Image image(juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true);
    for (int frame = 0; frame < 300; ++frame)
    {
        meter.refresh();
        ASSERT_GE(meter.getNumChannels(), 0);
        ASSERT_LE(meter.getNumChannels(), LevelMeterSource::maxChannels);
        juce::Graphics g(image);
        meter.paintEntireComponent(g, false);
    }
    running = false;
    audio.join();

    meter.refresh();
    EXPECT_EQ(meter.getNumChannels(), source.getNumChannels());
}

namespace
{
/** The bar's colours, from its gradient's low blue to its light blue; not the hold line, the
    ticks or the background. */
bool isBarBlue(juce::Colour pixel)
{
    return pixel.getBlue() > 150 && pixel.getBlue() > pixel.getRed() + 40;
}

/** The light blue the level's bar takes from -18 dB up. */
bool isHighBarBlue(juce::Colour pixel)
{
    return near(juce::Colour(0xff88c2f9), 24)(pixel);
}

/** Where a channel's bar first shows a pixel that passes test, from the top, down its middle,
    in a picture of the meter drawn at scale; the bar's bottom when none does. */
int topOf(const juce::Image& picture, const LevelMeter& meter, int channel, float scale,
          bool (*test)(juce::Colour))
{
    const auto bar = LevelMeterLookAndFeel::getBarBounds(meter.getLocalBounds().toFloat(), channel,
                                                         meter.getNumChannels()) *
                     scale;
    const auto x = juce::roundToInt(bar.getCentreX());
    for (auto y = juce::roundToInt(bar.getY()); y < juce::roundToInt(bar.getBottom()); ++y)
        if (test(picture.getPixelAt(x, y)))
            return y;
    return juce::roundToInt(bar.getBottom());
}

/** Where a level's top lies in a channel's bar, in a picture of the meter drawn at scale. */
int topOfLevel(const LevelMeter& meter, int channel, float level, float scale)
{
    const auto bar = LevelMeterLookAndFeel::getBarBounds(meter.getLocalBounds().toFloat(), channel,
                                                         meter.getNumChannels());
    return juce::roundToInt(LevelMeterLookAndFeel::getLevelBounds(bar, level).getY() * scale);
}

/** The bar shows blue from the higher of the peak and the level down, and, where the level
    reaches the bar's light blue, light blue from the level down. */
void expectBarShowsLevels(const juce::Image& picture, const LevelMeter& meter, int channel, float scale)
{
    SCOPED_TRACE("channel " + std::to_string(channel) + " of " + std::to_string(meter.getNumChannels()));
    const auto& levels = meter.getChannelLevels(channel);
    EXPECT_NEAR(topOf(picture, meter, channel, scale, isBarBlue),
                topOfLevel(meter, channel, std::max(levels.peak, levels.rms), scale), 3);
    if (juce::Decibels::gainToDecibels(levels.rms) > -15.0f)
    {
        EXPECT_NEAR(topOf(picture, meter, channel, scale, isHighBarBlue),
                    topOfLevel(meter, channel, levels.rms, scale), 3);
    }
}
} // namespace

TEST_F(LevelMeterTest, APictureShowsEachBarUpToItsLevelAndTheClippedChannelsHeadInRed)
{
    constexpr float scale = 2.0f;
    // Left near full scale and clipped before, right quieter; then eight channels of a wide meter.
    source.resize(2, 0);
    source.measureBlock(constantBlock(2, 256, {1.2f, 0.05f}));
    meter.refresh();
    juce::AudioBuffer<float> music(2, 256);
    for (int i = 0; i < 256; ++i)
    {
        music.setSample(0, i, 0.7f * std::sin(static_cast<float>(i) * 0.3f));
        music.setSample(1, i, 0.15f * std::sin(static_cast<float>(i) * 0.2f));
    }
    source.measureBlock(music);
    meter.refresh();
    const auto picture = saveScreenshot(meter, "level-meter", {605, 30}, scale);

    const juce::Colour clippedRed{0xfffa5538};
    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const auto bar = LevelMeterLookAndFeel::getBarBounds(meter.getLocalBounds().toFloat(), channel, 2);
        const auto head = (bar.withY(3.0f).withHeight(16.0f) * scale).getSmallestIntegerContainer();
        const auto red = countPixels(picture, head, near(clippedRed));
        if (channel == 0)
            EXPECT_GT(red, head.getWidth() * head.getHeight() / 2) << "the clipped channel's head";
        else
            EXPECT_EQ(red, 0);
        expectBarShowsLevels(picture, meter, channel, scale);
    }
    EXPECT_LT(topOf(picture, meter, 0, scale, isBarBlue), topOf(picture, meter, 1, scale, isBarBlue))
        << "left is louder";

    LevelMeterSource wideSource;
    LevelMeter wide;
    wide.setBounds(0, 0, 158, 450);
    wide.setMeterSource(&wideSource);
    wideSource.resize(8, 0);
    wideSource.measureBlock(constantBlock(8, 256, {0.9f, 0.6f, 0.3f, 0.1f, 0.05f, 0.02f, 0.01f, 0.003f}));
    wide.refresh();
    const auto widePicture = saveScreenshot(wide, "level-meter-wide", {580, 30}, scale);
    int previousTop = -1;
    for (int channel = 0; channel < 8; ++channel)
    {
        expectBarShowsLevels(widePicture, wide, channel, scale);
        const auto top = topOf(widePicture, wide, channel, scale, isBarBlue);
        EXPECT_GT(top, previousTop) << "each channel quieter than the one before";
        previousTop = top;
    }
}
