/*
 * Tests for the plugin processor, driven through the fixture's processor and helpers. They cover
 * the parameter table, the accepted bus layouts and the signal path: the selected slot's
 * convolution scaled by auto gain, slot gain and master trim. They also cover plugin, host and
 * offline bypass, latency alignment across slots, selection fallback when a slot is cleared,
 * metering, logging, re-preparation, and block-size and switching accuracy. Each test calls
 * prepareToPlay before loading impulses into engines with loadAndWait, because loads are built for
 * the prepared rate and block size. It then runs blocks and compares them with references built
 * from convolve, delayed and scaled.
 */
#include "ProcessorTestSupport.h"

#include <thread>

using namespace zavo::test;

namespace
{
using ProcessorTest = ProcessorFixture;

// Length of every impulse that loadSlot writes.
constexpr int impulseLength = 128;
// Peak position used by the loadSlot callers; the processor reports the loaded impulse's peak
// position as its latency, so tests expect getLatencySamples() to equal this.
constexpr int latency = 37;

/** Loads a stereo impulse into a slot of a prepared processor and returns its paths. */
std::vector<std::vector<float>> loadSlot(ProcessorFixture& fixture, PluginProcessor& processor, size_t slot,
                                         int peakIndex, float peak, const juce::File& file)
{
    // The right path peaks at half the index with half the peak, e.g. index 18 for 37 by integer
    // division. The reported latency therefore comes from the left path's later peak.
    std::vector<std::vector<float>> paths{makeImpulse(impulseLength, peakIndex, peak),
                                          makeImpulse(impulseLength, peakIndex / 2, peak * 0.5f, 0.5f)};
    writeWav(file, makeBuffer(paths), 48000.0);
    // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(loadAndWait(*processor.engines[slot], file));
    (void)fixture;
    // Callers use the paths as the reference impulse for convolve and for expectedAutoGainDb.
    return paths;
}

// Sizes are checked first so the loop never reads past either vector; ASSERT stops at the first
// mismatching sample.
void expectNear(const std::vector<float>& actual, const std::vector<double>& expected, double tolerance,
                const char* what)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], tolerance) << what << " at sample " << i;
}

// Shifts the signal right, zero-filling the first delay samples and dropping the tail so the
// length is unchanged. E.g. delay 37 on 1024 samples gives result[37] = gain*signal[0] and
// result[1023] = gain*signal[986]; a delay at or beyond the size yields all zeros.
std::vector<double> delayed(const std::vector<float>& signal, int delay, double gain = 1.0)
{
    std::vector<double> result(signal.size(), 0.0);
    for (size_t i = static_cast<size_t>(delay); i < signal.size(); ++i)
        result[i] = gain * signal[i - static_cast<size_t>(delay)];
    return result;
}

// Takes the vector by value, so the caller's reference stays unscaled.
std::vector<double> scaled(std::vector<double> signal, double gain)
{
    for (auto& sample : signal)
        sample *= gain;
    return signal;
}
} // namespace

// Checks every parameter's ID, name, range, default and current value, by position, against the
// table below.
TEST_F(ProcessorTest, ParameterTable)
{
    struct Row
    {
        juce::String id;
        float min, max, defaultValue;
    };
    // Order matters: row i is compared with parameter i, and Bypass comes first.
    std::vector<Row> rows{{"Bypass", 0, 1, 0}};
    // Six slots times five parameters gives 30 rows; with Bypass and the six globals the total is
    // 37.
    for (int slot = 0; slot < 6; ++slot)
    {
        const auto digit = juce::String(slot);
        rows.push_back({"UseAutoGain_" + digit, 0, 1, 0});
        rows.push_back({"Gain_" + digit, -12, 12, 0});
        rows.push_back({"ReqTransBand_" + digit, 0.5f, 45, 2});
        rows.push_back({"ReqAtten_" + digit, 49, 218, 206.91f});
        rows.push_back({"ReqPhase_" + digit, 0, 1, 0});
    }
    rows.push_back({"FilterIndex", 0, 5, 0});
    rows.push_back({"MasterTrim", -12, 12, 0});
    rows.push_back({"TransitionBand", -12, 12, 0});
    rows.push_back({"StopBand", -12, 12, 0});
    rows.push_back({"LatencyUnits", 0, 1, 1});
    rows.push_back({"PerformanceUnit", 0, 1, 1});

    const auto& parameters = processor->getParameters();
    ASSERT_EQ(parameters.size(), 37);
    ASSERT_EQ(rows.size(), 37u);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE(row.id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(parameters[static_cast<int>(i)]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getParameterID(), row.id);
        // The displayed name is expected to equal the ID.
        EXPECT_EQ(parameter->getName(100), row.id);
        EXPECT_EQ(parameter->getVersionHint(), 1);
        EXPECT_TRUE(parameter->isAutomatable());
        EXPECT_EQ(parameter->getLabel(), juce::String());
        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, row.min);
        EXPECT_FLOAT_EQ(range.end, row.max);
        // The default is stored normalised, so it is mapped back through the range before the
        // comparison; the next line checks that a fresh processor still holds it.
        EXPECT_NEAR(range.convertFrom0to1(parameter->getDefaultValue()), row.defaultValue, 1.0e-4);
        EXPECT_NEAR(parameter->convertFrom0to1(parameter->getValue()), row.defaultValue, 1.0e-4);
        // Only float parameters are required to be continuous and linear; choice and bool
        // parameters have stepped ranges.
        if (dynamic_cast<juce::AudioParameterFloat*>(parameter) != nullptr)
        {
            EXPECT_EQ(range.interval, 0.0f);
            EXPECT_EQ(range.skew, 1.0f);
        }
    }
    // ReqPhase is a two-way choice; slot 3 stands for all six.
    auto* phase =
        dynamic_cast<juce::AudioParameterChoice*>(processor->valueTreeState.getParameter("ReqPhase_3"));
    ASSERT_NE(phase, nullptr);
    EXPECT_EQ(phase->choices, (juce::StringArray{"Linear", "Min"}));
    EXPECT_EQ(processor->getName(), "2.1.5");
}

// A layout is accepted exactly when the input set equals the output set, quadraphonic included; a
// disabled input is rejected.
TEST_F(ProcessorTest, AcceptsOnlyLayoutsWhereInputEqualsOutput)
{
    using Set = juce::AudioChannelSet;
    const struct
    {
        Set in, out;
        bool accepted;
    } cases[] = {
        {Set::stereo(), Set::stereo(), true},    {Set::mono(), Set::mono(), true},
        {Set::mono(), Set::stereo(), false},     {Set::stereo(), Set::mono(), false},
        {Set::disabled(), Set::stereo(), false}, {Set::quadraphonic(), Set::quadraphonic(), true},
    };
    for (const auto& testCase : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(testCase.in);
        layout.outputBuses.add(testCase.out);
        EXPECT_EQ(processor->checkBusesLayoutSupported(layout), testCase.accepted)
            << testCase.in.getDescription() << " -> " << testCase.out.getDescription();
    }
}

// Output must be the convolution times auto gain, then slot gain, then master trim.
TEST_F(ProcessorTest, SelectedSlotIsTheConvolutionWithAutoGainSlotGainAndMasterTrim)
{
    processor->prepareToPlay(rate, blockSize);
    const auto paths = loadSlot(*this, *processor, 0, latency, 0.9f, folder.getChildFile("a.wav"));
    EXPECT_EQ(processor->getLatencySamples(), latency);

    const std::vector<std::vector<float>> input{makeNoise(2048, 1), makeNoise(2048, 2)};
    // Both gains default to 0 dB, so the first run carries only the auto gain factor.
    const auto factor = autoGainFactor(expectedAutoGainDb(paths));

    auto output = run(input);
    for (size_t c = 0; c < 2; ++c)
        expectNear(output[c], scaled(convolve(input[c], paths[c]), factor), 1.0e-4, "plain");

    setParameter("Gain_0", -6.0f);
    setParameter("MasterTrim", 3.0f);
    // A gain change ramps over one block, so a silent block lets both ramps finish before the
    // compared run.
    run({std::vector<float>(blockSize, 0.0f), std::vector<float>(blockSize, 0.0f)}); // the gains ramp
    // Reloading restarts the convolution with empty state, so the next run matches a fresh
    // convolution without the tail of the first run's noise.
    EXPECT_TRUE(
        loadAndWait(*processor->engines[0], processor->engines[0]->getLoadedFile())); // restart from silence
    output = run(input);
    // -6 dB is about 0.501 and +3 dB about 1.413, so the expected scale is about 0.708 times the
    // auto gain factor.
    const auto gains = factor * std::pow(10.0, -6.0 / 20.0) * std::pow(10.0, 3.0 / 20.0);
    for (size_t c = 0; c < 2; ++c)
        expectNear(output[c], scaled(convolve(input[c], paths[c]), gains), 1.0e-4, "gained");
}

// While bypassed, the output is the dry input delayed by the latency and scaled only by the master
// trim; the slot gain and the auto gain are left out.
TEST_F(ProcessorTest, BypassGivesTheDrySignalAlignedToTheLatencyWithMasterTrimOnly)
{
    processor->prepareToPlay(rate, blockSize);
    loadSlot(*this, *processor, 0, latency, 0.9f, folder.getChildFile("a.wav"));
    setParameter("Gain_0", 6.0f);
    setParameter("MasterTrim", -6.0f);
    processor->bypassState.setBypass(true);

    const std::vector<std::vector<float>> input{makeNoise(1024, 5), makeNoise(1024, 6)};
    const auto output = run(input);
    // -6 dB, about 0.501.
    const auto trim = std::pow(10.0, -6.0 / 20.0);
    for (size_t c = 0; c < 2; ++c)
        expectNear(output[c], delayed(input[c], latency, trim), 1.0e-6, "bypassed");
}

// The host's bypass must output the input delayed by the reported latency, bit for bit, with no
// master trim.
TEST_F(ProcessorTest, HostBypassKeepsTheInputInTimeWithTheReportedLatency)
{
    processor->prepareToPlay(rate, blockSize);
    loadSlot(*this, *processor, 0, latency, 0.9f, folder.getChildFile("a.wav"));
    setParameter("MasterTrim", -6.0f); // the host's bypass passes the input untouched

    const std::vector<float> left = makeNoise(2048, 15), right = makeNoise(2048, 16);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    std::vector<std::vector<float>> output(2, std::vector<float>(left.size()));
    // With 256-sample blocks these are 8 blocks: 4 processed, then 4 bypassed.
    for (int start = 0; start < 2048; start += blockSize)
    {
        buffer.copyFrom(0, 0, left.data() + start, blockSize);
        buffer.copyFrom(1, 0, right.data() + start, blockSize);
        // Switched in the middle: the delayed input continues without a gap.
        if (start < 1024)
            processor->processBlock(buffer, midi);
        else
            processor->processBlockBypassed(buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy_n(buffer.getReadPointer(c), blockSize, output[static_cast<size_t>(c)].begin() + start);
    }

    // At sample 1024 the expected value is input sample 987, which went in through processBlock;
    // so the check proves the delay line carries over the switch.
    const auto expectedLeft = delayed(left, latency), expectedRight = delayed(right, latency);
    for (size_t i = 1024; i < left.size(); ++i)
    {
        ASSERT_EQ(output[0][i], expectedLeft[i]) << i;
        ASSERT_EQ(output[1][i], expectedRight[i]) << i;
    }
}

// Offline rendering outputs the input delayed by the latency times the auto gain; gains are at 0
// dB, and no convolution is applied.
TEST_F(ProcessorTest, OfflineRenderingTakesTheDryBranchWithAllGains)
{
    processor->prepareToPlay(rate, blockSize);
    const auto paths = loadSlot(*this, *processor, 0, latency, 0.9f, folder.getChildFile("a.wav"));
    processor->setNonRealtime(true);

    const std::vector<std::vector<float>> input{makeNoise(1024, 7), makeNoise(1024, 8)};
    const auto output = run(input);
    const auto factor = autoGainFactor(expectedAutoGainDb(paths));
    for (size_t c = 0; c < 2; ++c)
        expectNear(output[c], delayed(input[c], latency, factor), 1.0e-5, "offline");
}

TEST_F(ProcessorTest, SlotGainAndMasterTrimChangesRampAcrossOneBlock)
{
    processor->prepareToPlay(rate, blockSize);
    // A unit impulse at index 0 gives zero latency and makes the convolution an identity, so the
    // output is the input times the gains.
    std::vector<float> unit(16, 0.0f);
    unit[0] = 1.0f;
    EXPECT_TRUE(loadAndWait(*processor->engines[0], writeStereoWav("unit.wav", unit, unit)));
    const auto autoGain = autoGainFactor(expectedAutoGainDb({unit, unit}));

    // A constant input through a unit impulse: every output sample shows the gain applied to it.
    constexpr float level = 0.25f;
    const std::vector<std::vector<float>> input(2, std::vector<float>(blockSize, level));
    const auto decibels = [](double db) { return std::pow(10.0, db / 20.0); };

    const struct
    {
        const char* parameter;
        float from, to;
        bool bypassed;
        bool heard; ///< false: this gain is not applied at all
    } cases[] = {
        {"Gain_0", 0.0f, -6.0f, false, true},
        {"Gain_0", 6.0f, -12.0f, false, true},
        {"MasterTrim", 0.0f, 6.0f, false, true},
        {"MasterTrim", 3.0f, -12.0f, true, true}, // the master trim applies also while bypassed
        {"Gain_0", 0.0f, 6.0f, true, false},      // bypassed, the slot gain is not applied
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(std::string(row.parameter) + " " + std::to_string(row.from) + " -> " +
                     std::to_string(row.to) + (row.bypassed ? " bypassed" : ""));
        processor->bypassState.setBypass(row.bypassed);
        // Two runs at the start value let any ramp finish, so the measured ramp starts from a
        // steady gain.
        setParameter(row.parameter, row.from);
        run(input);
        run(input);

        // Bypassed output carries no auto gain.
        const auto base = level * (row.bypassed ? 1.0 : autoGain);
        // A gain that is not heard stays at unity on both sides of the change.
        const auto from = row.heard ? decibels(row.from) : 1.0;
        const auto to = row.heard ? decibels(row.to) : 1.0;
        setParameter(row.parameter, row.to);
        const auto ramp = run(input);
        const auto after = run(input);
        // Setting the value it already holds must not start a new ramp.
        setParameter(row.parameter, row.to); // the same value again: still no ramp
        const auto again = run(input);
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < static_cast<size_t>(blockSize); ++i)
            {
                // A linear ramp that reaches the target on the last sample. E.g. 1 to 0.501 over
                // 256 samples gives about 0.998 at i = 0 and exactly 0.501 at i = 255.
                const auto ramped = from + (to - from) * static_cast<double>(i + 1) / blockSize;
                ASSERT_NEAR(ramp[c][i], base * ramped, 1.0e-6) << "ramp, channel " << c << " sample " << i;
                ASSERT_NEAR(after[c][i], base * to, 1.0e-6) << "after, channel " << c << " sample " << i;
                ASSERT_NEAR(again[c][i], base * to, 1.0e-6) << "again, channel " << c << " sample " << i;
            }
        // Back to 0 dB, with one block to settle, so the next case starts from unity.
        setParameter(row.parameter, 0.0f);
        run(input);
    }

    // A new automatic gain still applies at once, from the first sample after the load.
    processor->bypassState.setBypass(false);
    // A half-height impulse: the output is level*0.5 times its own auto gain.
    std::vector<float> half(16, 0.0f);
    half[0] = 0.5f;
    EXPECT_TRUE(loadAndWait(*processor->engines[0], writeStereoWav("half.wav", half, half)));
    const auto output = run(input);
    const auto halfAutoGain = autoGainFactor(expectedAutoGainDb({half, half}));
    // Guarantees the check can tell the new auto gain from the old one.
    ASSERT_NE(halfAutoGain, autoGain);
    for (size_t i = 0; i < static_cast<size_t>(blockSize); ++i)
        ASSERT_NEAR(output[0][i], level * 0.5 * halfAutoGain, 1.0e-6) << "sample " << i;
}

// Slot 1 is loaded but FilterIndex stays at its default 0, an empty slot; output and meter are
// silent both with and without bypass.
TEST_F(ProcessorTest, EmptySelectedSlotIsSilentAlsoWhenBypassed)
{
    processor->prepareToPlay(rate, blockSize);
    loadSlot(*this, *processor, 1, latency, 0.9f, folder.getChildFile("b.wav"));
    const std::vector<std::vector<float>> input{makeNoise(512, 9), makeNoise(512, 10)};

    for (bool bypassed : {false, true})
    {
        processor->bypassState.setBypass(bypassed);
        for (const auto& channel : run(input))
            for (auto sample : channel)
                ASSERT_EQ(sample, 0.0f) << "bypassed " << bypassed;
        EXPECT_EQ(processor->meterSource.getPeakLevel(0), 0.0f);
    }
}

// Slots are delayed to the largest peak position: slot 0's peak at 10 gets 20 samples of
// compensation, so every slot's output lines up at 30.
TEST_F(ProcessorTest, AllSlotsAreTimeAlignedToTheLargestLatency)
{
    processor->prepareToPlay(rate, blockSize);
    std::vector<float> early(64, 0.0f), late(64, 0.0f);
    early[10] = 0.5f;
    late[30] = 0.5f;
    EXPECT_TRUE(loadAndWait(*processor->engines[0], writeStereoWav("early.wav", early, early)));
    EXPECT_EQ(processor->getLatencySamples(), 10);
    EXPECT_TRUE(loadAndWait(*processor->engines[2], writeStereoWav("late.wav", late, late)));
    EXPECT_EQ(processor->getLatencySamples(), 30);
    EXPECT_EQ(processor->totalLatency.load(), 30.0f);
    EXPECT_EQ(processor->engines[0]->getCompensation(), 20.0f);
    EXPECT_EQ(processor->engines[2]->getCompensation(), 0.0f);

    std::vector<float> click(512, 0.0f);
    click[0] = 1.0f;
    // Checks slots 0 and 2, each with and without bypass; the click's largest absolute output
    // sample must land at index 30.
    for (float filterIndex : {0.0f, 2.0f})
    {
        setParameter("FilterIndex", filterIndex);
        for (bool bypassed : {false, true})
        {
            processor->bypassState.setBypass(bypassed);
            const auto output = run({click, click});
            const auto peak = std::max_element(output[0].begin(), output[0].end(),
                                               [](float a, float b) { return std::abs(a) < std::abs(b); });
            EXPECT_EQ(peak - output[0].begin(), 30) << "slot " << filterIndex << " bypassed " << bypassed;
        }
    }

    // Clearing the later slot returns the latency to 10 and removes slot 0's compensation.
    processor->engines[2]->clearLoadedImpulse();
    EXPECT_EQ(processor->getLatencySamples(), 10);
    EXPECT_EQ(processor->engines[0]->getCompensation(), 0.0f);
}

// Slots 2, 4 and 5 hold impulses; each step clears one slot while a given slot is selected.
TEST_F(ProcessorTest, ClearingTheSelectedSlotMovesTheSelectionToTheFirstLoadedSlot)
{
    processor->prepareToPlay(rate, blockSize);
    const auto impulse = makeImpulse(16, 1, 0.5f);
    for (size_t slot : {2u, 4u, 5u})
        EXPECT_TRUE(loadAndWait(*processor->engines[slot],
                                writeStereoWav("s" + juce::String(slot) + ".wav", impulse, impulse)));

    // Counts value changes and gesture starts on FilterIndex; only the gesture starts are checked.
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float) override { ++changes; }
        void parameterGestureChanged(int, bool starting) override { gestures += starting ? 1 : 0; }
        int changes = 0, gestures = 0;
    } counter;
    processor->filterIndexParam->addListener(&counter);

    const struct
    {
        int selected;
        size_t cleared;
        int expected;
    } steps[] = {
        {4, 2, 4}, // not the selected slot: the selection stays
        {4, 4, 5}, // the lowest loaded slot is now 5
        {5, 5, 0}, // nothing loaded: back to 0
        {0, 0, 0}, // gesture happens also when the value stays
    };
    for (const auto& step : steps)
    {
        setParameter("FilterIndex", static_cast<float>(step.selected));
        // Reset after setParameter, so only the effects of the clear are counted.
        counter = {};
        processor->engines[step.cleared]->clearLoadedImpulse();
        EXPECT_EQ(processor->filterIndexParam->get(), step.expected) << "clearing slot " << step.cleared;
        // A gesture starts exactly when the cleared slot is the selected one.
        EXPECT_EQ(counter.gestures,
                  static_cast<int>(step.selected) == static_cast<int>(step.cleared) ? 1 : 0);
    }
    processor->filterIndexParam->removeListener(&counter);
}

// Even a mono layout gives the meter two channels, and the meter reads the block after processing.
TEST_F(ProcessorTest, MeterMeasuresTheFinishedBlockWithAtLeastTwoChannels)
{
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(processor->setBusesLayout(mono));
    processor->prepareToPlay(rate, blockSize);
    EXPECT_EQ(processor->meterSource.getNumChannels(), 2);

    std::vector<float> unit(16, 0.0f);
    unit[0] = 1.0f;
    EXPECT_TRUE(loadAndWait(*processor->engines[0], writeStereoWav("unit.wav", unit, unit)));
    std::vector<float> input(blockSize, 0.0f);
    input[3] = 0.25f;
    // A single input channel, since the layout is mono.
    run({input});
    const auto factor = autoGainFactor(expectedAutoGainDb({unit, unit}));
    // The unit impulse passes the 0.25 sample, scaled by the auto gain, as the peak.
    EXPECT_NEAR(processor->meterSource.getPeakLevel(0), 0.25 * factor, 1.0e-5);
}

TEST_F(ProcessorTest, LogHasThePreparationAndLatencyLines)
{
    ASSERT_NE(processor->processorLog, nullptr);
    const auto logFile = processor->processorLog->getLogFile();
    // The log sits in a fixed folder under the test home, with a timestamped file name.
    EXPECT_EQ(logFile.getParentDirectory(), getTestHome().getChildFile(".config/Zavoc_Logger"));
    EXPECT_TRUE(
        logFile.getFileName().matchesWildcard("Zavoc_log\?\?\?\?-\?\?-\?\?_\?\?-\?\?-\?\?*.txt", false))
        << logFile.getFileName();

    processor->prepareToPlay(rate, blockSize);
    std::vector<float> impulse(64, 0.0f);
    impulse[37] = 1.0f;
    EXPECT_TRUE(loadAndWait(*processor->engines[1], writeStereoWav("l.wav", impulse, impulse)));
    EXPECT_TRUE(loadAndWait(*processor->engines[1], folder.getChildFile("nothing.wav")));
    processor->engines[1]->clearLoadedImpulse();

    const auto text = logFile.loadFileAsString();
    EXPECT_TRUE(text.contains("Zavoc_Logger"));
    // Only the text after the start marker is compared; blank lines and lines starting with ":"
    // are skipped.
    const auto lines = juce::StringArray::fromLines(text.fromFirstOccurrenceOf("Log started", false, false));
    // Four preparation lines, then one latency line for each load or clear. A load of a file that
    // does not exist still completes and logs 37 again, and the clear logs 0.
    const juce::StringArray expected{"AudioProcessor::prepareToPlay sampleRate: 48000.000000",
                                     "AudioProcessor::prepareToPlay samplesPerBlock: 256",
                                     "AudioProcessor::prepareToPlay num inputs: 2",
                                     "AudioProcessor::prepareToPlay num outputs: 2",
                                     "FIR filter latency in samples: 37.000000",
                                     "FIR filter latency in samples: 37.000000",
                                     "FIR filter latency in samples: 0.000000"};
    juce::StringArray logged;
    for (const auto& line : lines)
        if (line.trim().isNotEmpty() && !line.startsWith(":"))
            logged.add(line.trim());
    EXPECT_EQ(logged, expected) << text;
}

// A re-preparation at a new rate from another thread silences the slot until its impulse is
// rebuilt for the new settings.
TEST_F(ProcessorTest, PreparationFromAHostThreadSilencesTheSlotUntilItsReload)
{
    processor->prepareToPlay(rate, blockSize);
    loadSlot(*this, *processor, 0, latency, 0.9f, folder.getChildFile("a.wav"));
    const std::vector<std::vector<float>> input{makeNoise(512, 11), makeNoise(512, 12)};

    // Joined before any processing, so preparation and processBlock never overlap.
    std::thread host([&] { processor->prepareToPlay(44100.0, 512); });
    host.join();

    for (const auto& channel : run(input, 512))
        for (auto sample : channel)
            ASSERT_EQ(sample, 0.0f) << "the set built for the old rate must not play";

    // Once the reload triggered by the preparation finishes, the slot plays again.
    ASSERT_TRUE(waitForLoads(*processor));
    const auto output = run(input, 512);
    EXPECT_GT(*std::max_element(output[0].begin(), output[0].end()), 0.01f);
}

// When a reload fails, the slot keeps buffers sized for 256 samples. Blocks larger than that are
// silenced, while blocks that still fit are processed.
TEST_F(ProcessorTest, ASlotWithBuffersSmallerThanTheBlockIsSkipped)
{
    processor->prepareToPlay(rate, blockSize);
    const auto file = folder.getChildFile("a.wav");
    loadSlot(*this, *processor, 0, latency, 0.9f, file);

    // The reload that follows the next preparation fails, so the slot keeps buffers for 256.
    file.replaceWithText("no longer audio");
    processor->prepareToPlay(rate, 1024);
    ASSERT_TRUE(waitForLoads(*processor));

    const std::vector<std::vector<float>> input{makeNoise(1024, 13), makeNoise(1024, 14)};
    for (const auto& channel : run(input, 1024))
        for (auto sample : channel)
            ASSERT_EQ(sample, 0.0f);
    // Smaller blocks still fit and play.
    const auto output = run(input, 256);
    EXPECT_GT(*std::max_element(output[0].begin(), output[0].end()), 0.01f);
}

TEST_F(ProcessorTest, SlotsMatchADoublePrecisionConvolutionWithBlocksOfAnySize)
{
    // Up to the prepared size, as hosts send them: single samples, odd sizes, the largest.
    const int largest = 1024;
    processor->prepareToPlay(rate, largest);
    // 65536 taps of noise under an envelope falling from 2 to 0.002, i.e. 60 dB over the impulse.
    const int taps = 65536;
    std::vector<std::vector<float>> impulses;
    for (juce::int64 seed : {31, 32})
    {
        auto impulse = makeNoise(taps, seed);
        for (size_t i = 0; i < impulse.size(); ++i)
            impulse[i] *=
                static_cast<float>(2.0 * std::exp(-std::log(1000.0) * static_cast<double>(i) / taps));
        impulses.push_back(std::move(impulse));
    }
    EXPECT_TRUE(loadAndWait(*processor->engines[0], writeStereoWav("room.wav", impulses[0], impulses[1])));
    // The factor is read from the engine rather than recomputed.
    const auto factor = autoGainFactor(processor->engines[0]->getAutoGainDb());

    const size_t burst = 1500;
    // 1500 + 65536 + 2048 = 69084 samples, past the last nonzero output at index 67034.
    const size_t length = burst + taps + 2048; // past the impulse's end
    std::vector<std::vector<float>> input{makeNoise(burst, 33), makeNoise(burst, 34)};
    for (auto& channel : input)
        channel.resize(length, 0.0f);

    // Ten sizes used in turn, each cut to what input remains.
    const int sizes[] = {1, 7, largest, 333, 64, 1000, 2, 511, 63, 129};
    std::vector<std::vector<float>> output(2, std::vector<float>(length));
    juce::AudioBuffer<float> buffer(2, largest);
    juce::MidiBuffer midi;
    for (size_t done = 0, block = 0; done < length; ++block)
    {
        const auto size = static_cast<int>(std::min(length - done, static_cast<size_t>(sizes[block % 10])));
        // avoidReallocating keeps the 1024-sample storage while the buffer reports the smaller
        // size.
        buffer.setSize(2, size, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input[static_cast<size_t>(c)].data() + done, size);
        processor->processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy_n(buffer.getReadPointer(c), size,
                        output[static_cast<size_t>(c)].begin() + static_cast<long>(done));
        done += static_cast<size_t>(size);
    }

    for (size_t c = 0; c < 2; ++c)
    {
        // The reference: the same float impulse and input, convolved in double precision.
        std::vector<double> expected(length, 0.0);
        // Direct convolution in double precision, limited to the burst since the rest of the input
        // is zero.
        for (size_t j = 0; j < burst; ++j)
            for (size_t k = 0; k < impulses[c].size() && j + k < length; ++k)
                expected[j + k] += factor * input[c][j] * impulses[c][k];

        double signal = 0.0, difference = 0.0, peak = 0.0;
        for (size_t i = 0; i < length; ++i)
        {
            signal += expected[i] * expected[i];
            difference += (output[c][i] - expected[i]) * (output[c][i] - expected[i]);
            peak = std::max(peak, std::abs(output[c][i] - expected[i]));
        }
        // The RMS is taken over the nonzero response length, 1500 + 65536 - 1 = 67035 samples.
        const double responseRms = std::sqrt(signal / static_cast<double>(burst + taps - 1));
        // Error energy must be 120 dB below signal energy; the worst single-sample error must be
        // 108 dB below the response RMS.
        EXPECT_LT(10.0 * std::log10(difference / signal), -120.0) << "channel " << c;
        EXPECT_LT(20.0 * std::log10(peak / responseRms), -108.0) << "channel " << c;
    }
}

// In the performance mode a newly selected slot plays its unconvolved input for one block, then
// fades over 0.05 s into its convolution, which resumes from where it stopped when the slot
// was switched off.
TEST_F(ProcessorTest, PerformanceModeFadesANewlySelectedSlotIntoItsConvolution)
{
    processor->prepareToPlay(rate, blockSize);
    // Both impulses peak at index 0, so neither slot is delayed for alignment.
    const auto impulseA = makeImpulse(48, 0, 0.9f);
    const auto impulseB = makeImpulse(40, 0, 0.6f, -0.8f);
    EXPECT_TRUE(loadAndWait(*processor->engines[0], writeStereoWav("a.wav", impulseA, impulseA)));
    EXPECT_TRUE(loadAndWait(*processor->engines[1], writeStereoWav("b.wav", impulseB, impulseB)));
    processor->performanceMode = true;
    const auto factor = autoGainFactor(processor->engines[1]->getAutoGainDb());

    // 0.05 s at 48000 Hz is 2400 samples.
    const int fade = static_cast<int>(0.05 * rate); // samples
    const int blocksBefore = 20;                    // slot 1 has faded out and stopped
    const int blocksAfter = 16;
    const auto total = static_cast<size_t>((blocksBefore + blocksAfter) * blockSize);
    const auto noise = makeNoise(static_cast<int>(total), 35);

    std::vector<float> heard(total);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < blocksBefore + blocksAfter; ++block)
    {
        if (block == blocksBefore)
            setParameter("FilterIndex", 1.0f);
        const auto start = static_cast<size_t>(block * blockSize);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, noise.data() + start, blockSize);
        processor->processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), blockSize, heard.begin() + static_cast<long>(start));
    }

    // What slot 1's convolution was fed: its first block and the blocks of its fade-out (it
    // was installed switched on), then, once selected, everything after the pass-through block.
    const int fadeOutBlocks = 1 + (fade + blockSize - 1) / blockSize;
    std::vector<float> fed(noise.begin(), noise.begin() + fadeOutBlocks * blockSize);
    // Block 20 passes through, so convolution resumes at block 21, sample 5376.
    const auto resumeAt = static_cast<size_t>((blocksBefore + 1) * blockSize);
    fed.insert(fed.end(), noise.begin() + static_cast<long>(resumeAt), noise.end());
    const auto wet = convolve(fed, impulseB);
    // Maps a heard sample to the concatenated feed: sample 5376 maps to index 2816, the first
    // sample after the fade-out blocks.
    const auto wetAt = [&](size_t i)
    { return wet[i - resumeAt + static_cast<size_t>(fadeOutBlocks * blockSize)]; };

    const auto switchAt = static_cast<size_t>(blocksBefore * blockSize);
    // Block 20 is the unconvolved input times slot 1's auto gain.
    for (size_t i = switchAt; i < resumeAt; ++i)
        ASSERT_NEAR(heard[i], factor * noise[i], 1.0e-5) << "pass-through at sample " << i;
    for (size_t i = resumeAt; i < total; ++i)
    {
        // The wet share grows by 1/2400 per sample, reaching 1 after 2400 samples and staying
        // there.
        const double step = std::min(1.0, static_cast<double>(i - resumeAt + 1) / fade);
        const double expected = factor * (wetAt(i) * step + noise[i] * (1.0 - step));
        ASSERT_NEAR(heard[i], expected, 6.0e-5) << "sample " << i - resumeAt << " of the fade";
    }
}

// In the instant-switching mode every loaded slot convolves all along, so the moment the
// selection moves, the output is the newly selected slot's own, to the last bit: the same as a
// processor that had that slot selected from the start. Blocks of every size up to the
// prepared one, with impulses long enough to have partitions of every kind.
TEST_F(ProcessorTest, InstantSwitchingGivesTheSelectedSlotsOutputToTheBit)
{
    // A processor that switches between two slots must give, block by block, exactly the output of
    // one that always has the current slot selected.
    const int prepared = 1024;
    const int taps = 40000;
    const std::vector<float> first[] = {makeNoise(taps, 41), makeNoise(taps, 42)};
    auto second = std::vector<std::vector<float>>{makeNoise(taps / 2, 43), makeNoise(taps / 2, 44)};
    second[0][300] = 3.0f; // a later peak, so that the slots' latencies differ
    const auto firstFile = writeStereoWav("first.wav", first[0], first[1]);
    const auto secondFile = writeStereoWav("second.wav", second[0], second[1]);

    const auto makeProcessor = [&](float selected)
    {
        auto made = std::make_unique<PluginProcessor>();
        made->setRateAndBufferSizeDetails(rate, prepared);
        made->prepareToPlay(rate, prepared);
        EXPECT_TRUE(loadAndWait(*made->engines[0], firstFile));
        EXPECT_TRUE(loadAndWait(*made->engines[1], secondFile));
        auto* parameter = made->valueTreeState.getParameter("FilterIndex");
        parameter->setValueNotifyingHost(parameter->convertTo0to1(selected));
        return made;
    };
    const std::unique_ptr<PluginProcessor> alwaysSelected[] = {makeProcessor(0.0f), makeProcessor(1.0f)};
    // The fixture's processor is replaced by one built the same way; it is the one switched below.
    processor = makeProcessor(0.0f);

    // Five seconds at 48000 Hz, 240000 samples per channel.
    const auto input = std::vector<std::vector<float>>{makeNoise(5 * 48000, 45), makeNoise(5 * 48000, 46)};
    // A fixed seed keeps the block sizes the same on every run.
    juce::Random sizes(47);
    juce::AudioBuffer<float> buffer(2, prepared);
    juce::MidiBuffer midi;
    const auto processOne = [&](PluginProcessor& target, size_t start, int size)
    {
        buffer.setSize(2, size, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input[static_cast<size_t>(c)].data() + start, size);
        target.processBlock(buffer, midi);
        return std::vector<std::vector<float>>{{buffer.getReadPointer(0), buffer.getReadPointer(0) + size},
                                               {buffer.getReadPointer(1), buffer.getReadPointer(1) + size}};
    };

    int selected = 0;
    int switches = 0;
    for (size_t start = 0, block = 0; start < input[0].size(); ++block)
    {
        // Sizes from 1 to 1024, cut to what remains; about 512 on average, so about 468 blocks.
        const int size = static_cast<int>(
            std::min<size_t>(1 + static_cast<size_t>(sizes.nextInt(prepared)), input[0].size() - start));
        // Every 37th block flips the selection, about 12 times over the input.
        if (block % 37 == 36)
        {
            selected = 1 - selected;
            ++switches;
            setParameter("FilterIndex", static_cast<float>(selected));
        }
        const auto heard = processOne(*processor, start, size);
        std::vector<std::vector<float>> expected;
        // Both references process every block so their state follows the whole input, whichever
        // slot is selected.
        for (int slot = 0; slot < 2; ++slot)
        {
            auto output = processOne(*alwaysSelected[slot], start, size);
            if (slot == selected)
                expected = std::move(output);
        }
        // Vector equality: every sample must match exactly.
        ASSERT_EQ(heard, expected) << "block " << block << " at sample " << start << ", slot " << selected;
        start += static_cast<size_t>(size);
    }
    EXPECT_GT(switches, 10);
}
