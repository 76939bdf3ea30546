// A host may pass on a NaN or an infinity from another plug-in. Such samples must count as
// silence on the way in: no convolution, delay line or meter may keep them.
#include "ProcessorTestSupport.h"

#include <limits>

using namespace zavo::test;

namespace
{
constexpr int impulseLength = 512;
constexpr int signalLength = 8192;
constexpr int switchAt = signalLength / 2;

enum class Mode
{
    instantSwitching,
    performance,
    bypassed,
    offline,
    hostBypassThenProcessing
};

struct ModeCase
{
    const char* name;
    Mode mode;
};

const ModeCase modes[] = {
    {"instant switching", Mode::instantSwitching},
    {"performance mode", Mode::performance},
    {"bypass on", Mode::bypassed},
    {"offline rendering", Mode::offline},
    {"host bypass, then processing", Mode::hostBypassThenProcessing},
};

/** Where bad samples go: a channel, a sample position and a value. */
struct BadSample
{
    size_t channel;
    size_t position;
    float value;
};

constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
constexpr auto inf = std::numeric_limits<float>::infinity();

// At the start, at block edges for every block size used, in a run, on both channels, and one
// after the selection moves to the other slot.
const BadSample badSamples[] = {
    {0, 0, nan},     {1, 0, inf},    {0, 63, -inf},  {1, 64, nan},
    {0, 99, inf},    {1, 255, nan},  {0, 256, -inf}, {0, 700, nan},
    {0, 701, inf},   {0, 702, -inf}, {1, 701, nan},  {0, 1500, inf},
    {1, 1500, -inf}, {0, 2047, nan}, {1, 3000, nan}, {0, switchAt + 10, inf},
};

class NonFiniteInputTest : public ProcessorFixture
{
protected:
    /** A fresh processor with slot 0 (selected) and slot 1 loaded, run through the signal in
        the given mode; the selection moves to slot 1 half-way through. */
    std::vector<std::vector<float>> render(const std::vector<std::vector<float>>& input, Mode mode, int block)
    {
        processor = std::make_unique<PluginProcessor>();
        processor->setRateAndBufferSizeDetails(rate, block);
        processor->prepareToPlay(rate, block);
        EXPECT_TRUE(loadAndWait(*processor->engines[0], slot0));
        EXPECT_TRUE(loadAndWait(*processor->engines[1], slot1));
        processor->performanceMode = mode == Mode::performance;
        processor->setNonRealtime(mode == Mode::offline);
        processor->bypassState.setBypass(mode == Mode::bypassed);

        std::vector<std::vector<float>> output(2, std::vector<float>(signalLength));
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        for (int start = 0; start < signalLength; start += block)
        {
            const int count = std::min(block, signalLength - start);
            if (start >= switchAt && processor->filterIndexParam->get() == 0)
                setParameter("FilterIndex", 1.0f);
            buffer.setSize(2, count, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom(c, 0, input[static_cast<size_t>(c)].data() + start, count);
            if (mode == Mode::hostBypassThenProcessing && start < switchAt)
                processor->processBlockBypassed(buffer, midi);
            else
                processor->processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                std::copy_n(buffer.getReadPointer(c), count, output[static_cast<size_t>(c)].begin() + start);
        }
        return output;
    }

    juce::File slot0 = writeStereoWav("zero.wav", makeImpulse(impulseLength, 37, 0.9f),
                                      makeImpulse(impulseLength, 20, 0.7f, 0.9f));
    juce::File slot1 = writeStereoWav("one.wav", makeImpulse(impulseLength, 90, 0.6f, 0.95f),
                                      makeImpulse(impulseLength, 5, 0.8f));
};
} // namespace

TEST_F(NonFiniteInputTest, BadInputSamplesCountAsSilenceInEveryMode)
{
    std::vector<std::vector<float>> clean{makeNoise(signalLength, 21), makeNoise(signalLength, 22)};
    for (const auto& bad : badSamples)
        clean[bad.channel][bad.position] = 0.0f;
    auto hostile = clean;
    for (const auto& bad : badSamples)
        hostile[bad.channel][bad.position] = bad.value;

    for (const auto& modeCase : modes)
        for (const int block : {64, 100, 256})
        {
            SCOPED_TRACE(std::string(modeCase.name) + ", blocks of " + std::to_string(block));
            const auto expected = render(clean, modeCase.mode, block);
            const auto output = render(hostile, modeCase.mode, block);

            bool audible = false;
            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < signalLength; ++i)
                {
                    ASSERT_TRUE(std::isfinite(output[c][i])) << "channel " << c << ", sample " << i;
                    ASSERT_EQ(output[c][i], expected[c][i]) << "channel " << c << ", sample " << i;
                    audible = audible || std::abs(output[c][i]) > 0.01f;
                }
            EXPECT_TRUE(audible);
            EXPECT_TRUE(std::isfinite(processor->meterSource.getPeakLevel(0)));
        }
}
