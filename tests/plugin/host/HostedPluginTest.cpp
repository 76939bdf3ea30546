// The built VST3 bundle, loaded in process through the framework's own VST3 hosting, exactly as
// a host loads it: this program never sees the plug-in's classes, only its VST3 interface.

#include "HostSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace
{
using namespace zavo::host;

// The id the framework's VST3 wrapper gives the bypass parameter it adds itself ('byps').
constexpr juce::uint32 wrapperBypassId = 0x62797073u;

//==============================================================================
class HostedPlugin : public testing::Test
{
protected:
    // Each test gets a fresh instance from loadPlugin; when loading fails, the ASSERT returns from
    // SetUp with a fatal failure and the loader's error text, plugin stays null, and gtest skips
    // the test body.
    void SetUp() override
    {
        juce::String error;
        plugin = loadPlugin(error);
        ASSERT_NE(plugin, nullptr) << error;
    }

    // Owned by the fixture and destroyed after each test, so no state carries over from one test
    // to the next.
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// Adds a case type to the loading fixture, so that each parameterised suite below shares SetUp and
// only declares its own case struct.
template <typename Case>
class HostedPluginWith : public HostedPlugin, public testing::WithParamInterface<Case>
{
};

/** The impulse restored into slot 0, ready to play at 48 kHz. */
class HostedConvolution : public HostedPlugin
{
protected:
    // Builds on the base SetUp: every test of this fixture starts with the impulse loaded and the
    // latency already reported.
    void SetUp() override
    {
        HostedPlugin::SetUp();
        // The base ASSERT returns only from the base SetUp, so without this check a failed load
        // would go on to dereference a null plugin below.
        if (HasFatalFailure())
            return;
        // The plug-in's current state is edited so that slot 0 names a freshly written impulse
        // file, then restored and prepared at processingRate.
        restoreAndPrepare(*plugin, withFileInFirstSlot(getPluginState(*plugin), writeImpulse()),
                          processingRate);
        // The slot is ready once the latency of the impulse at the processing rate is reported.
        ASSERT_TRUE(waitForLatency(*plugin, impulsePeakIndex))
            << "reported latency " << plugin->getLatencySamples();
    }
};

//==============================================================================
// Identity and buses

TEST(HostedPluginIdentity, TheBundleHoldsOneStereoEffectFromBrenmoor)
{
    const auto types = scanBundle();
    // ASSERT, not EXPECT, so that types[0] below is only read when exactly one type was found.
    ASSERT_EQ(types.size(), 1);

    const auto& description = *types[0];
    EXPECT_EQ(description.pluginFormatName, "VST3");
    EXPECT_EQ(description.name, "ZavoConvolver");
    EXPECT_EQ(description.manufacturerName, "Brenmoor");
    EXPECT_EQ(description.version, "2.1.5");
    // The category is a delimited list, so only the presence of "Fx" is checked; the full string
    // is printed on failure.
    EXPECT_TRUE(description.category.contains("Fx")) << description.category;
    EXPECT_FALSE(description.isInstrument);
    EXPECT_EQ(description.numInputChannels, 2);
    EXPECT_EQ(description.numOutputChannels, 2);
}

TEST_F(HostedPlugin, HasOneStereoInputBusAndOneStereoOutputBus)
{
    ASSERT_EQ(plugin->getBusCount(true), 1);
    ASSERT_EQ(plugin->getBusCount(false), 1);
    EXPECT_EQ(plugin->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(plugin->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(plugin->getChannelLayoutOfBus(true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ(plugin->getChannelLayoutOfBus(false, 0), juce::AudioChannelSet::stereo());
}

// A layout is accepted only when input and output have the same channel set; any mono/stereo
// mismatch is refused.
TEST_F(HostedPlugin, AcceptsALayoutOnlyWhenTheOutputMatchesTheInput)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const struct
    {
        const char* name;
        juce::AudioChannelSet input, output;
        bool accepted;
    } cases[] = {
        {"mono to mono", mono, mono, true},
        {"stereo to stereo", stereo, stereo, true},
        {"mono to stereo", mono, stereo, false},
        {"stereo to mono", stereo, mono, false},
    };

    for (const auto& layoutCase : cases)
    {
        // Labels any failure with the case name, since all four cases run in one test body.
        SCOPED_TRACE(layoutCase.name);
        // Each case offers one input bus and one output bus, matching the plug-in's single bus on
        // each side.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(layoutCase.input);
        layout.outputBuses.add(layoutCase.output);
        EXPECT_EQ(plugin->checkBusesLayoutSupported(layout), layoutCase.accepted);
    }
}

//==============================================================================
// Parameters

struct ExpectedParameter
{
    // The parameter's identifier, which is also its expected display name.
    juce::String id;
    // The texts the parameter shows at normalised 0, at 1 and at its default.
    juce::String atMinimum, atMaximum, atDefault;
    // What getNumSteps must report: 2 for the toggles and the phase choice, the framework default
    // otherwise.
    int numSteps;
};

// Lists the parameters in the order the plug-in exposes them: the plug-in's Bypass, then five per
// slot for each of numSlots slots, then FilterIndex, the three decibel parameters and two toggles,
// 7 + 5 * numSlots in all.
std::vector<ExpectedParameter> getExpectedParameters()
{
    // The step count the framework reports for a parameter that is not discrete.
    const auto continuous = juce::AudioProcessor::getDefaultNumParameterSteps();
    // A two-step Off/On parameter whose default text follows on.
    const auto toggle = [](const juce::String& id, bool on) {
        return ExpectedParameter{id, "Off", "On", on ? "On" : "Off", 2};
    };
    // A continuous -12 to 12 dB parameter with its default at 0 dB.
    const auto decibels = [continuous](const juce::String& id) {
        return ExpectedParameter{id, "-12", "12", "0", continuous};
    };

    std::vector<ExpectedParameter> expected{toggle("Bypass", false)};
    for (int slot = 0; slot < numSlots; ++slot)
    {
        // The slot number becomes the identifier suffix: slot 0 gives "Gain_0", "ReqAtten_0" and
        // so on.
        const juce::String k(slot);
        expected.push_back(toggle("UseAutoGain_" + k, false));
        expected.push_back(decibels("Gain_" + k));
        expected.push_back({"ReqTransBand_" + k, "0.5", "45", "2", continuous});
        expected.push_back({"ReqAtten_" + k, "49", "218", "206.91", continuous});
        expected.push_back({"ReqPhase_" + k, "Linear", "Min", "Linear", 2});
    }
    // The framework does not mark an integer parameter discrete, so VST3 announces no steps for it.
    expected.push_back({"FilterIndex", "0", "5", "0", continuous});
    // MasterTrim, TransitionBand and StopBand all share the -12 to 12 dB shape.
    for (const auto* id : {"MasterTrim", "TransitionBand", "StopBand"})
        expected.push_back(decibels(id));
    expected.push_back(toggle("LatencyUnits", true));
    expected.push_back(toggle("PerformanceUnit", true));
    return expected;
}

/** Numbers compare as numbers: the plug-in writes them with a precision of its own. */
testing::AssertionResult textMatches(const juce::String& actual, const juce::String& expected)
{
    // Text is numeric when it is non-empty and uses only digits, the minus sign and the point:
    // "-12" and "206.91" qualify, "Off" does not.
    const auto numeric = [](const juce::String& text)
    { return text.isNotEmpty() && text.containsOnly("-.0123456789"); };
    // A numeric expectation passes within 0.001, so "206.9100" matches "206.91"; a numeric
    // expectation met by a word fails, and words must match exactly.
    const bool same =
        numeric(expected)
            ? numeric(actual) && std::abs(actual.getDoubleValue() - expected.getDoubleValue()) < 1.0e-3
            : actual == expected;
    if (same)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got \"" << actual << "\", expected \"" << expected << "\"";
}

TEST_F(HostedPlugin, ExposesItsParametersInOrderWithTheirRangesAndDefaults)
{
    const auto expected = getExpectedParameters();
    const auto& parameters = plugin->getParameters();
    // The wrapper's own bypass parameter comes after the plug-in's.
    ASSERT_EQ(parameters.size(), static_cast<int>(expected.size()) + 1);

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& want = expected[i];
        SCOPED_TRACE(want.id);
        // A null cast fails the ASSERT and ends the whole test, not just this iteration.
        const auto* parameter =
            dynamic_cast<juce::HostedAudioProcessorParameter*>(parameters[static_cast<int>(i)]);
        ASSERT_NE(parameter, nullptr);

        // The 100-character limit is long enough for every identifier here, so the name is
        // compared untruncated.
        EXPECT_EQ(parameter->getName(100), want.id);
        EXPECT_EQ(parameter->getParameterID(), vst3IdFor(want.id));
        EXPECT_EQ(parameter->getNumSteps(), want.numSteps);
        EXPECT_TRUE(textMatches(parameter->getText(0.0f, 100), want.atMinimum));
        EXPECT_TRUE(textMatches(parameter->getText(1.0f, 100), want.atMaximum));
        EXPECT_TRUE(textMatches(parameter->getText(parameter->getDefaultValue(), 100), want.atDefault));
        // A freshly loaded instance holds each parameter at its default.
        EXPECT_FLOAT_EQ(parameter->getValue(), parameter->getDefaultValue());
    }
}

TEST_F(HostedPlugin, TheHostBypassIsTheWrapperParameterAfterThePluginsOwn)
{
    const auto& parameters = plugin->getParameters();
    ASSERT_FALSE(parameters.isEmpty());
    // The wrapper appends its own bypass, so it is the last entry.
    auto* hostBypass = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameters.getLast());
    ASSERT_NE(hostBypass, nullptr);

    EXPECT_EQ(hostBypass->getName(100), "Bypass");
    // The wrapper's bypass ID is compared as the decimal text of wrapperBypassId.
    EXPECT_EQ(hostBypass->getParameterID(), juce::String(wrapperBypassId));
    EXPECT_EQ(hostBypass->getDefaultValue(), 0.0f);
    // The host-facing bypass is the wrapper's, not the plug-in's own parameter of the same name.
    EXPECT_EQ(plugin->getBypassParameter(), hostBypass);

    // The plug-in's own Bypass shares the name "Bypass" but must be the first entry and a
    // different object.
    const auto* ownBypass = findParameter(*plugin, "Bypass");
    EXPECT_EQ(ownBypass, parameters.getFirst());
    EXPECT_NE(ownBypass, hostBypass);
}

//==============================================================================
// Latency

struct RateCase
{
    const char* name;
    double rate;
    int latency;
};

// gtest prints a case through this overload, so failure messages show the case name instead of raw
// bytes.
void PrintTo(const RateCase& rateCase, std::ostream* stream)
{
    *stream << rateCase.name;
}

using HostedPluginLatency = HostedPluginWith<RateCase>;

TEST_P(HostedPluginLatency, IsThePeakIndexOfTheImpulseAtTheProcessingRate)
{
    const auto impulse = writeImpulse();
    restoreAndPrepare(*plugin, withFileInFirstSlot(getPluginState(*plugin), impulse), GetParam().rate);

    // The wait's result is ignored; if it times out, the next EXPECT reports the latency actually
    // reached.
    waitForLatency(*plugin, GetParam().latency);
    EXPECT_EQ(plugin->getLatencySamples(), GetParam().latency);
    // After loading, the saved state still names the impulse file that was restored.
    EXPECT_EQ(getSlotFile(getPluginState(*plugin), 0), impulse.getFullPathName());
}

// At twice the impulse's rate the peak falls twice as many samples in, so the expected latency
// doubles with it.
INSTANTIATE_TEST_SUITE_P(Rates, HostedPluginLatency,
                         testing::Values(RateCase{"SameAsTheImpulse", processingRate, impulsePeakIndex},
                                         RateCase{"TwiceTheImpulseRate", 2.0 * processingRate,
                                                  2 * impulsePeakIndex}),
                         caseName<RateCase>);

//==============================================================================
// Audio

TEST_F(HostedConvolution, OutputsEachChannelConvolvedWithItsImpulseTimesTheAutomaticGain)
{
    // 32 whole blocks, so the convolution output is checked over many block boundaries.
    constexpr int length = 32 * blockSize;
    const auto input = makeInput(length);
    juce::AudioBuffer<float> output(2, length);

    render(*plugin, zavo::test::makeBuffer(input), output, 0, length);

    // A gain factor of 1.0 adds nothing beyond what getExpectedOutput models for Heard::Convolved.
    EXPECT_TRUE(matches(output, getExpectedOutput(Heard::Convolved, input, 1.0), 0, length));
}

TEST_F(HostedConvolution, HostBypassKeepsTheInputInTimeWithTheLatency)
{
    constexpr int half = 16 * blockSize;
    const auto input = makeInput(2 * half);
    const auto inputBuffer = zavo::test::makeBuffer(input);
    juce::AudioBuffer<float> output(2, 2 * half);

    render(*plugin, inputBuffer, output, 0, half);
    auto* hostBypass = plugin->getBypassParameter();
    ASSERT_NE(hostBypass, nullptr);
    // The wrapper's bypass is switched between the two renders, so the change lands exactly on a
    // block boundary.
    hostBypass->setValue(1.0f);
    render(*plugin, inputBuffer, output, half, 2 * half);

    EXPECT_TRUE(matches(output, getExpectedOutput(Heard::Convolved, input, 1.0), 0, half));
    // The second half must be the dry input delayed by the reported latency, switched at the
    // boundary with no transition block.
    EXPECT_TRUE(matches(output, getExpectedOutput(Heard::DryDelayed, input, 1.0), half, 2 * half));
}

struct ParameterChange
{
    const char* name;
    const char* parameter;
    float normalisedValue;
    Heard heard;
    double gainDb;
    bool ramps; ///< a gain: it moves linearly across the next block; anything else switches there
};

void PrintTo(const ParameterChange& change, std::ostream* stream)
{
    *stream << change.name;
}

class HostedConvolutionChange : public HostedConvolution, public testing::WithParamInterface<ParameterChange>
{
};

TEST_P(HostedConvolutionChange, TakesEffectFromTheNextBlock)
{
    const auto& change = GetParam();
    auto* parameter = findParameter(*plugin, change.parameter);
    ASSERT_NE(parameter, nullptr);

    // 16 blocks before the change and 16 after, so the change falls on a block boundary.
    constexpr int half = 16 * blockSize;
    const auto input = makeInput(2 * half);
    const auto inputBuffer = zavo::test::makeBuffer(input);
    juce::AudioBuffer<float> output(2, 2 * half);

    render(*plugin, inputBuffer, output, 0, half);
    parameter->setValue(change.normalisedValue);
    render(*plugin, inputBuffer, output, half, 2 * half);

    const auto before = getExpectedOutput(Heard::Convolved, input, 1.0);
    // The gain is converted from dB, so +6 dB gives about 1.995 and -6 dB about 0.501.
    const auto after = getExpectedOutput(change.heard, input, juce::Decibels::decibelsToGain(change.gainDb));
    // Starts as the settled result, so cases that switch rather than ramp expect it from the first
    // sample after the change.
    auto nextBlock = after;
    if (change.ramps)
        for (size_t c = 0; c < nextBlock.size(); ++c)
            for (int k = 0; k < blockSize; ++k)
            {
                const auto i = static_cast<size_t>(half + k);
                // The fraction reaches 1 on the block's last sample: with 4-sample blocks it steps
                // 0.25, 0.5, 0.75, 1.
                const auto reached = static_cast<double>(k + 1) / blockSize;
                // Each sample lies on the line between the old and the new output, so the new
                // output is fully reached at the end of the block.
                nextBlock[c][i] = before[c][i] + (after[c][i] - before[c][i]) * reached;
            }

    // Three spans are checked: before the change, the block right after it, and the remainder.
    EXPECT_TRUE(matches(output, before, 0, half));
    EXPECT_TRUE(matches(output, nextBlock, half, half + blockSize));
    EXPECT_TRUE(matches(output, after, half + blockSize, 2 * half));
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, HostedConvolutionChange,
    testing::Values(
        // -12..12 dB ranges: 0.75 is +6 dB, 0.25 is -6 dB.
        ParameterChange{"MasterTrimUp6dB", "MasterTrim", 0.75f, Heard::Convolved, 6.0, true},
        ParameterChange{"SlotGainDown6dB", "Gain_0", 0.25f, Heard::Convolved, -6.0, true},
        // The plug-in's own bypass: the dry input, kept in time with the latency,
        // without the automatic gain.
        ParameterChange{"Bypass", "Bypass", 1.0f, Heard::DryDelayed, 0.0, false},
        // FilterIndex 0..5: 0.2 selects slot 1, which is empty.
        ParameterChange{"EmptySlotSelected", "FilterIndex", 0.2f, Heard::Nothing, 0.0, false}),
    caseName<ParameterChange>);

//==============================================================================
// Bad files named by a state

struct BadFile
{
    const char* name;
    std::function<void(const juce::File&)> write;
};

void PrintTo(const BadFile& badFile, std::ostream* stream)
{
    *stream << badFile.name;
}

using HostedPluginBadFile = HostedPluginWith<BadFile>;

TEST_P(HostedPluginBadFile, LeavesTheSlotEmptySilentAndWithoutLatency)
{
    // In the MissingFile case the writer does nothing, so the state names a file that never
    // exists.
    const auto file = zavo::test::makeTempFolder("bad").getChildFile("x.wav");
    GetParam().write(file);

    // A parameter changed in the same state shows when the plug-in has applied it.
    constexpr float marker = 3.0f;
    // The bad file and a changed MasterTrim go into the same state, so seeing the marker proves
    // that state has been applied.
    auto state = withFileInFirstSlot(getPluginState(*plugin), file);
    auto masterTrim = getParameterEntry(state, "MasterTrim");
    ASSERT_TRUE(masterTrim.isValid());
    // The marker is written as the entry's stored value and read back below in the same form.
    masterTrim.setProperty("value", marker, nullptr);
    restoreAndPrepare(*plugin, state, processingRate);

    // Rereads the state each time, since the plug-in applies the restored state asynchronously.
    const auto applied = [&]
    {
        return static_cast<float>(
                   getParameterEntry(getPluginState(*plugin), "MasterTrim").getProperty("value")) == marker;
    };
    // The ASSERT fails the test if the marker never shows up within the pump's wait.
    ASSERT_TRUE(zavo::test::pumpMessagesUntil(applied));
    // A saved state names a file the slot is still loading; the failed load names none.
    zavo::test::pumpMessagesUntil([&] { return getSlotFile(getPluginState(*plugin), 0).isEmpty(); });
    zavo::test::pumpMessagesFor(200); // time for a latency change, if any, to reach the host

    // A slot that failed to load reports no latency.
    EXPECT_EQ(plugin->getLatencySamples(), 0);
    EXPECT_EQ(getSlotFile(getPluginState(*plugin), 0), "");

    constexpr int length = 8 * blockSize;
    juce::AudioBuffer<float> output(2, length);
    render(*plugin, zavo::test::makeBuffer(makeInput(length)), output, 0, length);
    // Exact silence: with no impulse loaded, the output holds no trace of the input at all.
    EXPECT_EQ(output.getMagnitude(0, length), 0.0f);
}

// Four ways a named file can be unusable: text, zero bytes, a three-channel WAV, and a file that
// does not exist.
INSTANTIATE_TEST_SUITE_P(
    Files, HostedPluginBadFile,
    testing::Values(BadFile{"TextFile", [](const juce::File& file) { file.replaceWithText("not audio\n"); }},
                    BadFile{"EmptyFile", [](const juce::File& file) { file.create(); }},
                    BadFile{"ThreeChannels",
                            [](const juce::File& file)
                            {
                                // Three channels of two samples each, a channel count the slot
                                // refuses.
                                zavo::test::writeWav(
                                    file, zavo::test::makeBuffer({{1.0f, 0.0f}, {0.0f, 1.0f}, {0.5f, 0.5f}}),
                                    processingRate);
                            }},
                    BadFile{"MissingFile", [](const juce::File&) {}}),
    caseName<BadFile>);

} // namespace
