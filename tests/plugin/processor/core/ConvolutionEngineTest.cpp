/*
 * Checks ConvolutionEngine slots: how a .wav file becomes a set of paths, and how unreadable or
 * oversized files fail with a message while the loaded set stays. It also covers latency and
 * auto-gain figures, clearing, listener order, loads asked for off the message thread, output
 * against direct convolution, a build that runs out of memory, and a clear or preparation meeting
 * a load still under way. ConvolutionEngineTest reaches slot 0 of a full processor with a
 * RecordingListener attached. SlotTest builds one engine on a context of its own, and its play()
 * drives the slot's player block by block as the audio thread does.
 */
#include "Allocations.h"
#include "CheckedWavAudioFormat.h"
#include "ProcessorTestSupport.h"

#include <cstdint>
#include <thread>

using namespace zavo::test;

namespace
{
/** A slot in a processor, for what the processor does with its slots' news. */
class ConvolutionEngineTest : public ProcessorFixture
{
protected:
    // Defaults to slot 0, the slot SetUp attaches recorder to.
    ConvolutionEngine& engine(size_t slot = 0) { return *processor->engines[slot]; }

    RecordingListener recorder;

    void SetUp() override { engine().addListener(&recorder); }
    void TearDown() override { engine().removeListener(&recorder); }
};

/** A slot alone, with a context of its own in place of a processor's: the processor's formats
    for ".wav" files, a processing rate (none, until prepare() gives one), two inputs, a clock
    that play() advances as the processor's audio thread does, and a load thread. */
class SlotTest : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 256;

    SlotTest()
    {
        // The checked WAV format is the only one registered, so it decides which files the slot
        // can read.
        formats.registerFormat(new zavo::CheckedWavAudioFormat(), true);
        slot.addListener(&recorder);
    }
    ~SlotTest() override
    {
        loads.stop(); // before the slot goes, as the processor does
        slot.removeListener(&recorder);
    }

    ConvolutionEngine& engine() { return slot; }

    void prepare(double rateToUse, int blockSizeToUse)
    {
        // The rate is stored before prepareToPlay, so the slot's rate lambda already returns it
        // while the slot prepares; until then the lambda returns 0.
        processingRate = rateToUse;
        slot.prepareToPlay(rateToUse, blockSizeToUse, 2);
    }

    juce::File writeStereoWav(const juce::String& name, const std::vector<float>& left,
                              const std::vector<float>& right, double fileRate = rate)
    {
        auto file = folder.getChildFile(name);
        writeWav(file, makeBuffer({left, right}), fileRate);
        return file;
    }

    /** Runs the signal through the slot in blocks, each claimed and released as the audio
        thread does; returns the slot's output channels. */
    std::vector<std::vector<float>> play(const std::vector<std::vector<float>>& input)
    {
        // Every input channel must be as long as the first. The signal is cut into blockSize
        // pieces with a shorter last one: 4000 samples give 15 blocks of 256 and one of 160.
        const auto length = input.front().size();
        std::vector<std::vector<float>> output(input.size(), std::vector<float>(length));
        juce::AudioBuffer<float> buffer(static_cast<int>(input.size()), blockSize);
        for (size_t start = 0; start < length; start += static_cast<size_t>(blockSize))
        {
            const auto count = std::min(static_cast<size_t>(blockSize), length - start);
            const auto n = static_cast<int>(count);
            for (size_t c = 0; c < input.size(); ++c)
                buffer.copyFrom(static_cast<int>(c), 0, input[c].data() + start, n);
            auto& player = slot.getPlayer();
            // Claimed for each block and released after its output is copied; the claim must
            // succeed, since nothing else holds the player here.
            EXPECT_TRUE(player.tryClaim());
            EXPECT_TRUE(player.process(buffer, n, false, false, false));
            for (size_t c = 0; c < input.size(); ++c)
                std::copy_n(player.getOutputBuffer().getReadPointer(static_cast<int>(c)), count,
                            output[c].begin() + static_cast<long>(start));
            player.release();
            // Advances the shared clock that the slot's context reads.
            samplesProcessed += n;
        }
        return output;
    }

    juce::File folder = makeTempFolder("filters");
    juce::AudioFormatManager formats;
    double processingRate = 0.0;
    std::int64_t samplesProcessed = 0;
    zavo::LoadThread loads;
    // Declared after formats, samplesProcessed and loads, which its context refers to, so they
    // exist before the slot is built; the destructor stops loads before any member goes.
    ConvolutionEngine slot{
        {formats, [this] { return processingRate; }, [] { return 2; }, samplesProcessed, loads}, 0};
    RecordingListener recorder;
};

/** Rewrites the data chunk's size of a WAV file so that it claims far more than the file holds. */
void makeDataChunkLie(const juce::File& file)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    auto* data = static_cast<char*>(bytes.getData());
    // Searches past the 12-byte RIFF header for the "data" tag and overwrites the four size bytes
    // after it. The file's length stays the same, so the chunk claims far more than follows.
    for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
        if (std::memcmp(data + i, "data", 4) == 0)
        {
            const juce::uint32 huge = 0x7ffffff0;
            std::memcpy(data + i + 4, &huge, 4);
            ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
            return;
        }
    // Reached only when no "data" tag was found.
    FAIL() << "no data chunk";
}
} // namespace

TEST_F(SlotTest, StereoWavBecomesTwoStraightPaths)
{
    const auto left = makeImpulse(64, 3, 0.5f);
    const auto right = makeImpulse(64, 9, 0.25f);
    // Written at 44100 Hz, so the set's sampleRate shows it keeps the file's rate; no processing
    // rate has been given here.
    const auto file = writeStereoWav("stereo.wav", left, right, 44100.0);

    EXPECT_TRUE(loadAndWait(engine(), file));

    ASSERT_EQ(recorder.events, std::vector<std::string>{"loaded stereo.wav"});
    const auto& set = engine().getCFGFile();
    EXPECT_EQ(set.file, file);
    EXPECT_EQ(set.sampleRate, 44100.0);
    EXPECT_EQ(set.bitsPerSample, 32);
    EXPECT_EQ(set.numInputs, 2);
    EXPECT_EQ(set.numOutputs, 2);
    EXPECT_EQ(set.numFileChannels, 2);
    EXPECT_EQ(set.inputDelays, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(set.outputDelays, (std::vector<double>{0.0, 0.0}));
    // A stereo file gives two paths, each reading one file channel into the matching input and
    // output at gain 1. Sample 3 of path 0 and sample 9 of path 1 hold the peaks written.
    ASSERT_EQ(set.paths.size(), 2u);
    for (int p = 0; p < 2; ++p)
    {
        const auto& path = set.paths[static_cast<size_t>(p)];
        EXPECT_EQ(path.file, file);
        EXPECT_EQ(path.channelIndex, p);
        EXPECT_EQ(path.inputs, (std::vector<ChannelGain>{{p, 1.0f}}));
        EXPECT_EQ(path.outputs, (std::vector<ChannelGain>{{p, 1.0f}}));
        EXPECT_EQ(path.impulse.getNumChannels(), 1);
        EXPECT_EQ(path.impulse.getSample(0, p == 0 ? 3 : 9), p == 0 ? 0.5f : 0.25f);
    }
    EXPECT_TRUE(engine().hasFileLoaded());
    EXPECT_EQ(engine().getLoadedFile(), file);
}

TEST_F(SlotTest, MonoWavFeedsBothPathsWithTheSameImpulse)
{
    const auto mono = makeImpulse(32, 4, 0.5f);
    const auto file = folder.getChildFile("mono.wav");
    // Written at 24 bits, which the set reports as its bitsPerSample.
    writeWav(file, makeBuffer({mono}), rate, 24);

    EXPECT_TRUE(loadAndWait(engine(), file));

    const auto& set = engine().getCFGFile();
    // One file channel still gives two paths, while the counts of inputs, outputs and delays stay
    // at one. Path 1 maps channel 1 to itself with the same impulse as path 0.
    ASSERT_EQ(set.paths.size(), 2u);
    EXPECT_EQ(set.numInputs, 1);
    EXPECT_EQ(set.numOutputs, 1);
    EXPECT_EQ(set.numFileChannels, 1);
    EXPECT_EQ(set.bitsPerSample, 24);
    EXPECT_EQ(set.inputDelays.size(), 1u);
    EXPECT_EQ(set.outputDelays.size(), 1u);
    EXPECT_EQ(set.paths[1].inputs, (std::vector<ChannelGain>{{1, 1.0f}}));
    EXPECT_EQ(set.paths[1].outputs, (std::vector<ChannelGain>{{1, 1.0f}}));
    for (int i = 0; i < 32; ++i)
        EXPECT_NEAR(set.paths[1].impulse.getSample(0, i), mono[static_cast<size_t>(i)], 1.0e-6f);
}

TEST_F(SlotTest, BadWavFilesFailWithTheirMessageAndKeepTheLoadedSet)
{
    const auto good = writeStereoWav("good.wav", makeImpulse(64, 5, 0.5f), makeImpulse(64, 5, 0.5f));
    EXPECT_TRUE(loadAndWait(engine(), good));
    const auto latencyBefore = engine().getLatency();
    const auto autoGainBefore = engine().getAutoGainDb();

    const auto threeChannels = folder.getChildFile("three.wav");
    writeWav(threeChannels, makeBuffer({{1.0f, 0.0f}, {0.0f, 1.0f}, {0.5f, 0.5f}}), rate);

    const auto headerOnly = folder.getChildFile("empty.wav");
    writeWav(headerOnly, juce::AudioBuffer<float>(2, 0), rate);

    const auto text = folder.getChildFile("notes.wav");
    text.replaceWithText("this is not audio, whatever its name says\n");

    const auto lying = folder.getChildFile("lying.wav");
    writeWav(lying, makeBuffer({makeImpulse(16, 1, 0.5f)}), rate);
    makeDataChunkLie(lying);

    const auto missing = folder.getChildFile("missing.wav");

    // As long as the longest impulse once resampled to 48 kHz, but twice too long to be read.
    const auto long96 = folder.getChildFile("long96.wav");
    // 8388608 samples at 96 kHz resample to 4194304 at 48 kHz, exactly the longest impulse
    // allowed, yet the file holds twice that many samples and is refused.
    juce::AudioBuffer<float> longSamples(1, 1 << 23);
    juce::FloatVectorOperations::fill(longSamples.getWritePointer(0), 0.01f, longSamples.getNumSamples());
    writeWav(long96, longSamples, 96000.0);

    const struct
    {
        juce::File file;
        std::string message;
    } cases[] = {
        {threeChannels,
         "Failed loading: wav file three.wav is multichannel. For multichannel operation use a .cfg file"},
        {headerOnly, "Failed loading: check your wav file empty.wav is 32-bit float"},
        {text, "Failed loading: notes.wav is not a readable WAV file"},
        {lying, "Failed loading: lying.wav is not a readable WAV file"},
        {missing, "Failed loading: missing.wav is not a readable WAV file"},
        {long96, "Failed loading: wav file long96.wav is too long: it holds more than 4194304 samples"},
    };

    // Each failure still completes the load, so loadAndWait returns true. Only the message
    // differs, and the file, path count, latency and auto-gain from good.wav all stay.
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.file.getFileName());
        recorder.events.clear();
        EXPECT_TRUE(loadAndWait(engine(), testCase.file));
        EXPECT_EQ(recorder.events, std::vector<std::string>{"failed " + testCase.message});
        EXPECT_EQ(engine().getLoadedFile(), good);
        EXPECT_EQ(engine().getCFGFile().paths.size(), 2u);
        EXPECT_EQ(engine().getLatency(), latencyBefore);
        EXPECT_EQ(engine().getAutoGainDb(), autoGainBefore);
    }
}

TEST_F(SlotTest, OtherExtensionsAreIgnoredWithoutNotification)
{
    const auto impulse = makeImpulse(16, 1, 0.5f);
    // Only a lowercase .wav extension is taken: .WAV, .Wav, .aiff and a name with no extension
    // start no load, send no event and leave the slot empty.
    for (const auto* name : {"upper.WAV", "mixed.Wav", "sound.aiff", "noextension"})
    {
        SCOPED_TRACE(name);
        const auto file = folder.getChildFile(name);
        writeWav(file, makeBuffer({impulse, impulse}), rate);
        engine().loadFile(file);
        EXPECT_FALSE(engine().isLoading());
        // Gives a queued load time to show up; nothing may arrive.
        pumpMessagesFor(20);
        EXPECT_TRUE(recorder.events.empty());
        EXPECT_FALSE(engine().hasFileLoaded());
    }
}

TEST_F(SlotTest, LatencyIsTheFirstStrictPeakOverAllPaths)
{
    prepare(rate, blockSize);
    std::vector<float> left(400, 0.0f);
    left[100] = 0.8f;
    left[300] = 0.8f; // equal, not greater: the earlier peak stays
    std::vector<float> right(400, 0.0f);
    right[50] = -0.5f;

    // Path 0 peaks at 0.8 at sample 100, and path 1's magnitude of 0.5 at sample 50 is smaller, so
    // the latency is 100 samples.
    EXPECT_TRUE(loadAndWait(engine(), writeStereoWav("peaks.wav", left, right)));
    EXPECT_EQ(engine().getLatency(), 100.0f);

    right[250] = -0.9f; // beats path 0's peak
    // The peak is judged by magnitude, since -0.9 counts as larger than 0.8.
    EXPECT_TRUE(loadAndWait(engine(), writeStereoWav("later.wav", left, right)));
    EXPECT_EQ(engine().getLatency(), 250.0f);
}

TEST_F(ConvolutionEngineTest, LatencyCountsProcessingRateSamples)
{
    // A 96 kHz impulse played at 48 kHz is resampled by the convolution, so its peak at sample
    // 200 arrives after 100 processing-rate samples.
    processor->prepareToPlay(48000.0, 256);
    std::vector<float> impulse(512, 0.0f);
    impulse[200] = 1.0f;
    EXPECT_TRUE(loadAndWait(engine(), writeStereoWav("hires.wav", impulse, impulse, 96000.0)));
    EXPECT_FLOAT_EQ(engine().getLatency(), 100.0f);
    // The processor reports the slot's 100.0f as an integer latency of 100 samples.
    EXPECT_EQ(processor->getLatencySamples(), 100);
}

TEST_F(SlotTest, AutoGainFigures)
{
    // Traced on the last case: 12.04 dB is the unit case's 18.06 dB less 6.02 dB for half the
    // amplitude. So right's second sample, 4.0, lying beyond left's single sample, plays no part.
    // The silent and quiet sets both report 0 dB.
    const struct
    {
        const char* name;
        std::vector<float> left, right;
        float expectedDb;
    } cases[] = {
        {"unit", {1.0f}, {1.0f}, 18.0618f},
        {"energy 1 and 4", {1.0f, 0.0f}, {2.0f, 0.0f}, 24.0f},
        {"silent", {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f},
        {"quiet", {0.1f, 0.05f}, {0.02f, 0.0f}, 0.0f},
        {"right cut to left's length", {0.5f}, {0.5f, 4.0f}, static_cast<float>(-20.0 * std::log10(0.25))},
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        EXPECT_TRUE(loadAndWait(
            engine(), writeStereoWav(juce::String(testCase.name) + ".wav", testCase.left, testCase.right)));
        // Each case writes a file named after it, so every load installs a fresh set.
        EXPECT_NEAR(engine().getAutoGainDb(), testCase.expectedDb, 1.0e-3);
    }
}

TEST_F(SlotTest, ClearEmptiesTheSlotButKeepsTheAutoGain)
{
    EXPECT_TRUE(
        loadAndWait(engine(), writeStereoWav("a.wav", makeImpulse(64, 7, 1.0f), makeImpulse(64, 7, 1.0f))));
    const auto autoGain = engine().getAutoGainDb();
    // A compensation is set only to show that clearing resets it to 0.
    engine().setCompensation(12.0f);
    recorder.events.clear();

    engine().clearLoadedImpulse();

    EXPECT_FALSE(engine().hasFileLoaded());
    EXPECT_EQ(engine().getLatency(), 0.0f);
    EXPECT_EQ(engine().getCompensation(), 0.0f);
    // Auto-gain is the one figure that survives the clear.
    EXPECT_EQ(engine().getAutoGainDb(), autoGain);
    EXPECT_EQ(engine().getLoadedFile(), juce::File());
    EXPECT_EQ(engine().getPathCount(), 0);

    engine().clearLoadedImpulse(); // an empty slot still notifies
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"cleared 0", "cleared 0"}));
}

TEST_F(ConvolutionEngineTest, ListenersAreCalledInRegistrationOrderProcessorFirst)
{
    std::vector<std::string> order;
    // Each entry records its name and whether the processor already holds the new total latency
    // when the listener is called.
    struct OrderListener : ConvolutionEngine::Listener
    {
        OrderListener(std::vector<std::string>& log, std::string nameToUse, PluginProcessor& p)
            : order(log), name(std::move(nameToUse)), processor(p)
        {
        }
        void fileLoaded(const CFGFile&) override
        {
            // The processor, registered first, has already taken the new latency.
            order.push_back(name + (processor.totalLatency.load() == 7.0f ? " after processor" : ""));
        }
        void fileLoadFailed(juce::String) override {}
        void fileCleared(unsigned long) override {}
        std::vector<std::string>& order;
        std::string name;
        PluginProcessor& processor;
    };
    // Prepared so that the processor works out totalLatency from the load.
    processor->prepareToPlay(rate, blockSize);
    OrderListener first(order, "first", *processor), second(order, "second", *processor),
        third(order, "third", *processor);
    engine().addListener(&first);
    engine().addListener(&second);
    engine().addListener(&third);
    engine().addListener(&first); // already there: not added twice

    EXPECT_TRUE(loadAndWait(engine(),
                            writeStereoWav("order.wav", makeImpulse(32, 7, 1.0f), makeImpulse(32, 2, 0.5f))));

    // Three entries, not four, in adding order, each seeing 7: left peaks at sample 7 with 1.0,
    // which beats right's 0.5 at sample 2.
    EXPECT_EQ(order, (std::vector<std::string>{"first after processor", "second after processor",
                                               "third after processor"}));
    for (auto* listener : {&first, &second, &third})
        engine().removeListener(listener);
}

TEST_F(SlotTest, LoadFromAnotherThreadIsQueuedToTheMessageThread)
{
    const auto file = writeStereoWav("queued.wav", makeImpulse(32, 1, 0.5f), makeImpulse(32, 1, 0.5f));

    // loadFile returns on the worker without loading; the join ensures the call is over before the
    // check.
    std::thread worker([&] { engine().loadFile(file); });
    worker.join();

    EXPECT_TRUE(recorder.events.empty()) << "the load must wait for the message thread";
    // The load completes only once the message loop runs.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !recorder.events.empty(); }));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"loaded queued.wav"});
}

TEST_F(ConvolutionEngineTest, ClearBeforeTheFirstPreparationLeavesAWorkingSlot)
{
    const auto impulse = makeImpulse(32, 3, 0.5f);
    const auto file = writeStereoWav("early.wav", impulse, impulse, 44100.0);
    // Loaded before any preparation, at 44100 Hz, then cleared while no rate is known.
    EXPECT_TRUE(loadAndWait(engine(), file));
    engine().clearLoadedImpulse(); // the host has given no rate yet

    processor->prepareToPlay(rate, blockSize);
    EXPECT_TRUE(loadAndWait(engine(), writeStereoWav("later.wav", impulse, impulse)));
    // Channel 1 carries noise through an impulse peaking at sample 3, so sample 100 of its output
    // is expected to be non-zero once the slot plays.
    const auto output = run({std::vector<float>(512, 0.0f), makeNoise(512, 3)});
    EXPECT_GT(std::abs(output[1][100]), 0.0f);
    for (const auto& channel : output)
        for (auto sample : channel)
            ASSERT_TRUE(std::isfinite(sample));
}

TEST_F(SlotTest, PlaysItsSetAloneBlockByBlock)
{
    prepare(rate, blockSize);
    samplesProcessed = 12345; // a slot loaded while others play counts on from their clock
    const auto left = makeImpulse(3000, 10, 0.5f, 0.99f);
    const auto right = makeImpulse(3000, 3, 0.25f, 0.9f);
    EXPECT_TRUE(loadAndWait(engine(), writeStereoWav("alone.wav", left, right)));
    ASSERT_EQ(recorder.events, std::vector<std::string>{"loaded alone.wav"});

    const std::vector<std::vector<float>> input{makeNoise(4000, 1), makeNoise(4000, 2)};
    // 4000 samples run as 15 full blocks and one of 160.
    const auto output = play(input);

    const std::vector<float>* impulses[] = {&left, &right};
    for (size_t c = 0; c < 2; ++c)
    {
        // Each output channel must match the direct convolution of its input with that channel's
        // impulse to within 1e-4.
        const auto expected = convolve(input[c], *impulses[c]);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(output[c][i], expected[i], 1.0e-4) << "channel " << c << ", sample " << i;
    }
}

TEST_F(SlotTest, ASetThatRunsOutOfMemoryWhileItIsBuiltLeavesThePreviousSetPlaying)
{
    if (!allocationsAreControlled())
        GTEST_SKIP() << "allocations cannot be made to fail under a sanitizer";

    prepare(rate, blockSize);
    // Short impulses, kept as vectors so the later output can be checked against them.
    const std::vector<std::vector<float>> paths{makeImpulse(64, 3, 0.5f), makeImpulse(64, 4, 0.25f)};
    const auto previous = writeStereoWav("previous.wav", paths[0], paths[1]);
    EXPECT_TRUE(loadAndWait(engine(), previous));
    const auto latency = engine().getLatency();
    const auto autoGain = engine().getAutoGainDb();

    // Reading keeps sample data in the framework's own heap blocks; building the convolution of
    // a long impulse allocates its partition lists beyond the limit, so the load fails while the
    // new set is being built on the load thread, whose own jobs set and lift the limit.
    const auto next =
        writeStereoWav("next.wav", makeImpulse(1 << 19, 9, 0.9f), makeImpulse(1 << 19, 9, 0.9f));
    recorder.events.clear();
    // Load thread jobs run in order, so this limit is in force while next.wav's set is built. The
    // job queued behind the load lifts it right after. 512 KiB is less than the build of two
    // 524288-sample paths asks for.
    loads.add([] { limitAllocationsTo(512 * 1024); });
    EXPECT_TRUE(loadAndWait(engine(), next));
    loads.add([] { allowAllAllocations(); });

    // The failure names the memory shortage, and file, latency and auto-gain stay those of
    // previous.wav.
    EXPECT_EQ(recorder.events, std::vector<std::string>{
                                   "failed Failed loading: next.wav needs more memory than is available"});
    EXPECT_EQ(engine().getLoadedFile(), previous);
    EXPECT_EQ(engine().getLatency(), latency);
    EXPECT_EQ(engine().getAutoGainDb(), autoGain);

    // The slot plays its previous set as before.
    const std::vector<std::vector<float>> input{makeNoise(1024, 3), makeNoise(1024, 4)};
    const auto output = play(input);
    for (size_t c = 0; c < 2; ++c)
    {
        const auto expected = convolve(input[c], paths[c]);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(output[c][i], expected[i], 1.0e-4) << "channel " << c << " sample " << i;
    }
}

TEST_F(SlotTest, AClearReplacesALoadNotInstalledYet)
{
    prepare(rate, blockSize);
    const auto file = writeStereoWav("late.wav", makeImpulse(64, 3, 0.5f), makeImpulse(64, 3, 0.5f));
    engine().loadFile(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // built, waiting to be installed
    // The clear comes while the built set waits for the message thread, so it wins: the pending
    // load reports that the slot was cleared first, then the clear is announced.
    engine().clearLoadedImpulse();

    pumpMessagesFor(100);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                   "failed Not loaded: late.wav - the slot was cleared first", "cleared 0"}));
    EXPECT_FALSE(engine().hasFileLoaded()) << "the user cleared the slot after asking for the file";
    EXPECT_FALSE(engine().isLoading());
    // The requested file is dropped too, so nothing is left to install later.
    EXPECT_EQ(engine().getRequestedFile(), juce::File());
}

TEST_F(SlotTest, APreparationWhileALoadIsUnderWayBuildsItForTheNewSetupOnce)
{
    // Asked for before the host's first preparation, as a restored state is.
    std::vector<float> impulse(400, 0.0f);
    impulse[200] = 1.0f;
    // Asked for while the processing rate is still 0.
    engine().loadFile(writeStereoWav("hires.wav", impulse, impulse, 96000.0));
    // Preparing now must rebuild the pending load for 48 kHz and deliver it once, so the events
    // hold a single loaded entry.
    prepare(rate, blockSize);

    ASSERT_TRUE(pumpMessagesUntil([&] { return !engine().isLoading(); }));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"loaded hires.wav"});
    EXPECT_FLOAT_EQ(engine().getLatency(), 100.0f) << "counted at the processing rate";
    // One block of silence per channel is enough to run the player.
    const auto output = play({std::vector<float>(blockSize, 0.0f), std::vector<float>(blockSize, 0.0f)});
    EXPECT_EQ(output.size(), 2u) << "the slot plays, with buffers for the prepared block size";
}
