/*
 * Tests loading filter sets into slot 0 of a prepared processor: `.cfg` text configurations,
 * single `.wav` files and `.zip` bundles. Each load must end in exactly one notification to a
 * RecordingListener, and any failed load must leave the previous set, latency and automatic gain
 * as they were. The fixture prepares the processor the way a host does and registers the listener
 * in SetUp, so preparation notices are never recorded. Its helpers write configuration text and
 * zip bundles into the fixture's folder. The tests cover refused file kinds, thrown reader errors,
 * rate-driven reloads, phase, folder confinement, routing, path order and per-path cost.
 */
#include "Allocations.h"
#include "CFGFileParser.h"
#include "ProcessorTestSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include <unistd.h>

using namespace zavo::test;

namespace
{
/** Loads of ".cfg" configurations and ".zip" bundles through a slot of a prepared processor. */
class FilterSetLoadingTest : public ProcessorFixture
{
protected:
    // Every helper and test reaches slot 0 through this, so `processor` must exist whenever it is
    // called; the last test replaces the processor and re-adds the listener through it.
    ConvolutionEngine& engine() { return *processor->engines[0]; }

    /** As a host does: the rate first, then the preparation; returns once the slots' reloads
        have ended. */
    void prepare(double newRate)
    {
        processor->setRateAndBufferSizeDetails(newRate, blockSize);
        processor->prepareToPlay(newRate, blockSize);
        EXPECT_TRUE(waitForLoads(*processor));
    }

    void SetUp() override
    {
        // The listener is added only after this preparation, so the tests that compare the full
        // event list start from an empty one.
        prepare(rate);
        engine().addListener(&recorder);
    }
    // After the last test swaps the processor, this removes the listener from the new instance,
    // which is the one it was added to there.
    void TearDown() override { engine().removeListener(&recorder); }

    // An empty `in` selects the fixture's folder. An existing file is replaced, which is why the
    // path-order test can rewrite `four.cfg` once per order.
    juce::File writeText(const juce::String& name, const juce::String& text, juce::File in = {})
    {
        auto file = (in == juce::File() ? folder : in).getChildFile(name);
        file.replaceWithText(text, false, false, nullptr);
        return file;
    }

    // Each entry becomes a two-channel wav of 32-sample impulses at its own rate, written next to
    // the bundle and then stored in it under the same name. The rate test relies on those
    // per-entry rates differing.
    juce::File writeBundle(const juce::String& name,
                           const std::vector<std::pair<juce::String, double>>& entries)
    {
        juce::ZipFile::Builder builder;
        for (const auto& [entryName, entryRate] : entries)
        {
            auto source = folder.getChildFile(entryName);
            writeWav(source, makeBuffer({makeImpulse(32, 1, 0.5f), makeImpulse(32, 2, 0.5f)}), entryRate);
            builder.addFile(source, 9, entryName);
        }
        auto bundle = folder.getChildFile(name);
        auto stream = bundle.createOutputStream();
        builder.writeToStream(*stream, nullptr);
        return bundle;
    }

    // Collects one string per finished load, `loaded <name>` or `failed <message>`, as the
    // expectations below show.
    RecordingListener recorder;
};
} // namespace

// One good load sets a baseline; then four failures must each produce exactly one failed event and
// change nothing.
TEST_F(FilterSetLoadingTest, EveryLoadEndsInOneNotificationAndAFailureKeepsTheSet)
{
    const auto stereo = writeStereoWav("stereo.wav", makeImpulse(64, 3, 0.5f), makeImpulse(64, 4, 0.5f));
    // The header asks for two paths, and the later check that `paths.size()` stays 2 shows this
    // set is still the one loaded after every failure.
    const auto good = writeText("room.cfg", "0 2 2\n0 0\n0 0\nstereo.wav\n0\n0\n0\nstereo.wav\n1\n1\n1\n");
    const auto missing = writeText("missing.cfg", "0 2 2\n0\n0\nnone.wav\n0\n0\n0\n");
    // Identical to the good single-path text except for the mix entry -7, which the expected
    // message reports as out of range for path 1.
    const auto hostile = writeText("hostile.cfg", "0 2 2\n0\n0\nstereo.wav\n0\n-7\n0\n");
    // A text file with a `.zip` name. Together with `gone.zip`, which is never written, it shows
    // that an unreadable zip and a missing one give the same message.
    const auto notZip = writeText("notzip.zip", "text");
    // Only the extension's case differs from `room.cfg`, so this isolates case-sensitive extension
    // matching.
    const auto upper = writeText("room.CFG", "0 2 2\n0\n0\nstereo.wav\n0\n0\n0\n");

    EXPECT_TRUE(loadAndWait(engine(), good));
    ASSERT_EQ(recorder.events, std::vector<std::string>{"loaded room.cfg"});
    // Captured so that every failure below can be shown to leave latency and automatic gain
    // untouched.
    const auto latency = engine().getLatency();
    const auto autoGain = engine().getAutoGainDb();

    const std::pair<juce::File, std::string> failures[] = {
        {missing, "failed Failed loading: file none.wav does not exist or filename spelled incorrectly - "
                  "check your .cfg"},
        {hostile, "failed Failed loading: channel -7 in the mix lists of path 1 in hostile.cfg is out of "
                  "range - check your .cfg"},
        {notZip,
         "failed Failed loading: check your zip file notzip.zip contains 32-bit float .wav files with "
         "matching sample rates"},
        {folder.getChildFile("gone.zip"),
         "failed Failed loading: check your zip file gone.zip contains 32-bit float "
         ".wav files with matching sample rates"},
    };
    for (const auto& [file, event] : failures)
    {
        recorder.events.clear();
        EXPECT_TRUE(loadAndWait(engine(), file));
        EXPECT_EQ(recorder.events, std::vector<std::string>{event});
        EXPECT_EQ(engine().getCFGFile().file, good);
        EXPECT_EQ(engine().getCFGFile().paths.size(), 2u);
        EXPECT_EQ(engine().getLatency(), latency);
        EXPECT_EQ(engine().getAutoGainDb(), autoGain);
    }

    recorder.events.clear();
    // Called directly instead of through `loadAndWait`, because no load should start and there
    // would be nothing to wait for. `pumpMessagesFor` still gives any stray asynchronous notice a
    // chance to arrive.
    engine().loadFile(upper);
    EXPECT_FALSE(engine().isLoading()) << "an upper-case extension is not ours";
    pumpMessagesFor(20);
    EXPECT_TRUE(recorder.events.empty()) << "an upper-case extension is not ours";
    EXPECT_EQ(stereo.getFileName(), "stereo.wav");
}

TEST_F(FilterSetLoadingTest, AFilterFileThatIsNotARegularFileIsRefusedWithoutBeingOpened)
{
    const auto good = writeStereoWav("good.wav", makeImpulse(64, 3, 0.5f), makeImpulse(64, 4, 0.5f));
    EXPECT_TRUE(loadAndWait(engine(), good));
    ASSERT_EQ(recorder.events, std::vector<std::string>{"loaded good.wav"});

    // Opening a FIFO to read waits for a writer, here for ever: a saved state, the file
    // browser or a configuration may name one.
    std::vector<juce::File> fifos;
    // Three FIFOs are named directly with each loadable extension. The fourth is reached only
    // through a configuration, covering the check on files a `.cfg` names.
    for (const auto* name : {"pipe.wav", "pipe.zip", "pipe.cfg", "impulse-pipe.wav"})
    {
        fifos.push_back(folder.getChildFile(name));
        // Without a real FIFO nothing here would exercise the regular-file check, so the test
        // stops early instead.
        ASSERT_TRUE(makeFifo(fifos.back())) << name;
    }
    const auto namingAPipe = writeText("names-pipe.cfg", "0 2 2\n0 0\n0 0\ngood.wav\n0\n0\n0\n"
                                                         "impulse-pipe.wav\n0\n1\n1\n");
    // A directory with a `.wav` name takes the same refusal as a FIFO.
    ASSERT_TRUE(folder.getChildFile("folder.wav").createDirectory());
    // Built after every FIFO exists and kept until the test ends, so it spans each load in the
    // loop below.
    const FifoRescue rescue(fifos, 3000);

    const std::pair<juce::File, std::string> cases[] = {
        {fifos[0], "failed Failed loading: pipe.wav is not a regular file"},
        {fifos[1], "failed Failed loading: pipe.zip is not a regular file"},
        {fifos[2], "failed Failed loading: pipe.cfg is not a regular file"},
        {namingAPipe, "failed Failed loading: file impulse-pipe.wav is not a regular file - check your .cfg"},
        {folder.getChildFile("folder.wav"), "failed Failed loading: folder.wav is not a regular file"},
    };
    for (const auto& [file, event] : cases)
    {
        recorder.events.clear();
        EXPECT_TRUE(loadAndWait(engine(), file));
        EXPECT_EQ(recorder.events, std::vector<std::string>{event});
        // After each refusal the previously loaded `good.wav` is still the slot's file.
        EXPECT_EQ(engine().getLoadedFile(), good);
    }
}

TEST_F(FilterSetLoadingTest, AReaderThatThrowsEndsAsOneFailedLoadThatKeepsTheSet)
{
    // The format captures this by reference, so each row can assign a different thrower after the
    // format is registered.
    std::function<void()> throwSomething;
    // The format manager takes ownership of the new format; `false` keeps it from becoming the
    // default format.
    processor->formatManager.registerFormat(new ThrowingFormat([&] { throwSomething(); }), false);

    const auto good = writeStereoWav("good.wav", makeImpulse(64, 3, 0.5f), makeImpulse(64, 4, 0.5f));
    EXPECT_TRUE(loadAndWait(engine(), good));
    ASSERT_EQ(recorder.events, std::vector<std::string>{"loaded good.wav"});
    const auto latency = engine().getLatency();
    const auto autoGain = engine().getAutoGainDb();

    const auto throwing =
        writeText("throwing.wav", juce::String(ThrowingFormat::marker) + " and then nonsense");
    const auto configuration = writeText("throwing.cfg", "0 2 2\n0\n0\nthrowing.wav\n0\n0\n0\n");
    const auto bundle = folder.getChildFile("throwing.zip");
    {
        // The temporary output stream dies at the end of the `writeToStream` statement, so the
        // bundle is complete on disk before any load opens it.
        juce::ZipFile::Builder builder;
        builder.addFile(throwing, 9, "throwing.wav");
        builder.writeToStream(*bundle.createOutputStream(), nullptr);
    }

    // The three thrown kinds map to different messages. `std::bad_alloc` gives the memory message,
    // a standard exception puts its `what()` after the file name, and anything else gives "unknown
    // error".
    const struct
    {
        juce::File file;
        std::function<void()> thrower;
        std::string event;
    } cases[] = {
        {throwing, [] { throw std::bad_alloc(); },
         "failed Failed loading: throwing.wav needs more memory than is available"},
        {configuration, [] { throw std::runtime_error("chunk size overflows"); },
         "failed Failed loading: throwing.cfg: chunk size overflows"},
        {bundle, [] { throw 42; }, "failed Failed loading: throwing.zip: unknown error"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.file.getFileName());
        recorder.events.clear();
        // Assigned before the load because the reader calls whatever this holds at the moment it
        // reads.
        throwSomething = row.thrower;
        EXPECT_TRUE(loadAndWait(engine(), row.file));
        EXPECT_EQ(recorder.events, std::vector<std::string>{row.event});
        EXPECT_EQ(engine().getLoadedFile(), good);
        EXPECT_EQ(engine().getCFGFile().paths.size(), 2u);
        EXPECT_EQ(engine().getLatency(), latency);
        EXPECT_EQ(engine().getAutoGainDb(), autoGain);
        // A successful claim shows the failed load gave the player back. Releasing it at once
        // keeps the next row's load from finding it held.
        ASSERT_TRUE(engine().getPlayer().tryClaim()) << "the slot is still held by the failed load";
        engine().getPlayer().release();
    }

    recorder.events.clear();
    // Checks that a slot which has absorbed three thrown failures still completes an ordinary
    // load.
    const auto next = writeStereoWav("next.wav", makeImpulse(64, 5, 0.5f), makeImpulse(64, 5, 0.5f));
    EXPECT_TRUE(loadAndWait(engine(), next));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"loaded next.wav"});
}

TEST_F(FilterSetLoadingTest, AChangeOfRateReloadsTheMatchingSiblingAndBundleEntry)
{
    writeStereoWav("ir.wav", makeImpulse(64, 3, 0.5f), makeImpulse(64, 4, 0.5f));
    const auto text = juce::String("0 2 2\n0 0\n0 0\nir.wav\n0\n0\n0\nir.wav\n1\n1\n1\n");
    // The three siblings share one text and differ only in the rate suffix of their names, so
    // which one gets loaded shows how the name is chosen.
    const auto reverb441 = writeText("reverb_441.cfg", text);
    writeText("reverb_48.cfg", text);
    writeText("reverb_96.cfg", text);

    // Asking for the 44.1 kHz name ends with the `_48` sibling loaded at 48000, as the next two
    // checks require.
    EXPECT_TRUE(loadAndWait(engine(), reverb441));
    EXPECT_EQ(engine().getCFGFile().file.getFileName(), "reverb_48.cfg");
    EXPECT_EQ(engine().getCFGFile().sampleRate, 48000.0);

    // No file is loaded here: the new rate alone makes the slot switch to the `_96` sibling, and
    // that reload is the second event in the final list.
    prepare(96000.0);
    EXPECT_EQ(engine().getCFGFile().file.getFileName(), "reverb_96.cfg");
    EXPECT_EQ(engine().getCFGFile().sampleRate, 96000.0) << "the 48 kHz impulse resampled";

    // One bundle holds a 48 kHz entry and a 96 kHz entry. The reload at 48 kHz below keeps the
    // same zip as the loaded file but picks the entry that matches the rate.
    const auto bundle = writeBundle("ir.zip", {{"ir_48k.wav", 48000.0}, {"ir_96k.wav", 96000.0}});
    EXPECT_TRUE(loadAndWait(engine(), bundle));
    EXPECT_EQ(engine().getCFGFile().sampleRate, 96000.0);
    prepare(48000.0);
    EXPECT_EQ(engine().getCFGFile().file, bundle);
    EXPECT_EQ(engine().getCFGFile().sampleRate, 48000.0);
    // Four events: two come from explicit loads and two from the preparations that reloaded.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"loaded reverb_48.cfg", "loaded reverb_96.cfg",
                                                         "loaded ir.zip", "loaded ir.zip"}));
}

TEST_F(FilterSetLoadingTest, TheSlotsPhaseSettingShapesTheResampledImpulses)
{
    // A single unit sample in the middle of a 96 kHz impulse. Halving the rate moves index 2000 to
    // about 1000, and the window below stops 32 samples before that.
    std::vector<float> dirac(4000, 0.0f);
    dirac[2000] = 1.0f;
    writeStereoWav("dirac.wav", dirac, dirac, 96000.0);
    const auto cfg = writeText("dirac.cfg", "0 1 1\n0\n0\ndirac.wav\n0\n0\n0\n");

    const auto energyBefore = [this](int end)
    {
        // Channel 0 of the first path's impulse, after whatever resampling the load applied.
        const auto& impulse = engine().getCFGFile().paths.front().impulse;
        double energy = 0.0;
        for (int i = 0; i < end; ++i)
            energy += static_cast<double>(impulse.getSample(0, i)) * impulse.getSample(0, i);
        return energy;
    };

    EXPECT_TRUE(loadAndWait(engine(), cfg));
    EXPECT_GT(energyBefore(1000 - 32), 1.0e-6) << "linear phase rings before the impulse";

    // The phase setting changes the resampled impulse, so the same configuration is loaded again
    // for it to take effect. The energy bound drops from above 1e-6 to below 1e-12.
    setParameter("ReqPhase_0", 1.0f);
    EXPECT_TRUE(loadAndWait(engine(), cfg));
    EXPECT_LT(energyBefore(1000 - 32), 1.0e-12) << "minimum phase does not";
}

TEST_F(FilterSetLoadingTest, ConfigurationsInsideTheConfinedFolderStayInTheirOwnFolder)
{
    const auto store = folder.getChildFile("store");
    const auto upload = store.getChildFile("upload1");
    upload.createDirectory();
    const auto outside = writeStereoWav("outside.wav", makeImpulse(64, 3, 0.5f), makeImpulse(64, 4, 0.5f));
    // `upload/ir.wav` is a symlink to `outside.wav` in the fixture's folder, which lies outside
    // `store`.
    std::filesystem::create_symlink(outside.getFullPathName().toStdString(),
                                    upload.getChildFile("ir.wav").getFullPathName().toStdString());
    const auto text = juce::String("0 2 2\n0\n0\nir.wav\n0\n0\n0\n");
    const auto uploaded = writeText("up.cfg", text, upload);
    // `elsewhere` is a sibling of `store`, so the configuration written there is not inside the
    // confined folder.
    const auto elsewhere = store.getSiblingFile("elsewhere");
    elsewhere.createDirectory();
    const auto opened = writeText("open.cfg", text, elsewhere);
    std::filesystem::create_symlink(outside.getFullPathName().toStdString(),
                                    opened.getSiblingFile("ir.wav").getFullPathName().toStdString());

    const auto linked = upload.getChildFile("linked.cfg");
    // A link inside `upload` whose target is `open.cfg` outside the store. The expected message
    // shows the configuration itself is resolved before the rule is applied.
    std::filesystem::create_symlink(opened.getFullPathName().toStdString(),
                                    linked.getFullPathName().toStdString());

    // The events below show that only configurations found inside `store` are held to their own
    // folder. `open.cfg` names the same outside file through a symlink and still loads.
    engine().confineConfigurationsInside(store);
    EXPECT_TRUE(loadAndWait(engine(), uploaded));
    EXPECT_TRUE(loadAndWait(engine(), linked));
    EXPECT_TRUE(loadAndWait(engine(), opened));

    EXPECT_EQ(
        recorder.events,
        (std::vector<std::string>{
            "failed Failed loading: file ir.wav lies outside the folder of the .cfg - check your .cfg",
            "failed Failed loading: file linked.cfg lies outside the folder of the .cfg - check your .cfg",
            "loaded open.cfg"}));
}

TEST_F(FilterSetLoadingTest, RoutesEachPathFromItsInputsToItsOutputs)
{
    std::vector<float> unit(16, 0.0f);
    unit[0] = 1.0f;
    const auto file = folder.getChildFile("unit.wav");
    // A 16-sample unit impulse, so each path's output is its routed input scaled, with no smearing
    // in time.
    writeWav(file, makeBuffer({unit}), rate);
    // Path 1 takes half of the left input to the right output; path 2 a quarter of the right
    // input to the left output.
    EXPECT_TRUE(loadAndWait(
        engine(), writeText("cross.cfg", "0 2 2\n0 0\n0 0\nunit.wav\n0\n0.5\n1\nunit.wav\n0\n1.25\n0\n")));
    ASSERT_EQ(recorder.events, std::vector<std::string>{"loaded cross.cfg"});

    const auto left = makeNoise(2048, 1);
    const auto right = makeNoise(2048, 2);
    const auto output = run({left, right});

    // Every output sample must be the automatic gain times the mix factor times the input at the
    // same index, within 1e-4.
    const auto gain = static_cast<float>(autoGainFactor(engine().getAutoGainDb()));
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_NEAR(output[1][i], gain * 0.5f * left[i], 1.0e-4f) << i;
        ASSERT_NEAR(output[0][i], gain * 0.25f * right[i], 1.0e-4f) << i;
    }
}

TEST_F(FilterSetLoadingTest, EveryPathPlaysItsWholeImpulseWhateverThePathOrder)
{
    // Impulses of different lengths whose tails still carry energy: a path cut to a shorter
    // path's length would lose it. Quiet enough that the automatic gain is not at its limit.
    const auto decayingNoise = [](int length, juce::int64 seed)
    {
        auto impulse = makeNoise(length, seed);
        for (int i = 0; i < length; ++i)
            impulse[static_cast<size_t>(i)] *=
                0.05f * std::exp(-2.0f * static_cast<float>(i) / static_cast<float>(length));
        return impulse;
    };
    struct Path
    {
        const char* name;
        std::vector<float> impulse;
        const char* inputs;
        const char* outputs;
    };
    const Path leftToLeft{"a.wav", decayingNoise(256, 31), "0", "0"};
    const Path rightToRight{"b.wav", decayingNoise(4096, 32), "1", "1"};
    const Path leftToRight{"c.wav", decayingNoise(1024, 33), "0.5", "1"};
    const Path rightToLeft{"d.wav", decayingNoise(2048, 34), "1.25", "0"};
    for (const auto* path : {&leftToLeft, &rightToRight, &leftToRight, &rightToLeft})
        writeWav(folder.getChildFile(path->name), makeBuffer({path->impulse}), rate);

    const auto configuration = [](const std::vector<const Path*>& paths)
    {
        // The two lines after the header hold four entries, one per path, in the same way the
        // two-path configurations above hold two.
        juce::String text = "0 2 2\n0 0 0 0\n0 0 0 0\n";
        for (const auto* path : paths)
            text << path->name << "\n0\n" << path->inputs << "\n" << path->outputs << "\n";
        return text;
    };

    const auto left = makeNoise(8192, 35);
    const auto right = makeNoise(8192, 36);
    // The reference is computed in double precision from plain convolutions with the same factor
    // the engine should apply.
    const auto factor = autoGainFactor(expectedAutoGainDb(
        {leftToLeft.impulse, rightToRight.impulse, leftToRight.impulse, rightToLeft.impulse}));
    const auto fromLeft = convolve(left, leftToLeft.impulse),
               fromRight = convolve(right, rightToRight.impulse);
    const auto crossRight = convolve(left, leftToRight.impulse),
               crossLeft = convolve(right, rightToLeft.impulse);
    std::vector<std::vector<double>> reference(2, std::vector<double>(left.size()));
    for (size_t i = 0; i < left.size(); ++i)
    {
        // Left out = a⊗left + ¼·(d⊗right); right out = b⊗right + ½·(c⊗left), following the `1.25`
        // and `0.5` input entries.
        reference[0][i] = factor * (fromLeft[i] + 0.25 * crossLeft[i]);
        reference[1][i] = factor * (fromRight[i] + 0.5 * crossRight[i]);
    }

    const auto errorDb = [](const std::vector<float>& actual, const std::vector<double>& expected)
    {
        double error = 0.0, energy = 0.0;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            error += (actual[i] - expected[i]) * (actual[i] - expected[i]);
            energy += expected[i] * expected[i];
        }
        // Error energy relative to reference energy in decibels; −100 dB means the error power is
        // 1e-10 of the signal.
        return 10.0 * std::log10(error / energy);
    };

    const std::pair<const char*, std::vector<const Path*>> orders[] = {
        {"longest first", {&rightToRight, &leftToLeft, &leftToRight, &rightToLeft}},
        {"shortest first", {&leftToLeft, &rightToRight, &leftToRight, &rightToLeft}},
        {"longest last", {&leftToLeft, &leftToRight, &rightToLeft, &rightToRight}},
    };
    std::vector<std::vector<std::vector<float>>> outputs;
    for (const auto& [order, paths] : orders)
    {
        SCOPED_TRACE(order);
        recorder.events.clear();
        EXPECT_TRUE(loadAndWait(engine(), writeText("four.cfg", configuration(paths))));
        ASSERT_EQ(recorder.events, std::vector<std::string>{"loaded four.cfg"});
        // The automatic gain must match to 1e-4 dB in every order, so reordering paths leaves the
        // gain unchanged.
        EXPECT_NEAR(engine().getAutoGainDb(), 20.0 * std::log10(1.0 / (factor - 1.0)), 1.0e-4);

        outputs.push_back(run({left, right}));
        for (size_t c = 0; c < 2; ++c)
            EXPECT_LT(errorDb(outputs.back()[c], reference[c]), -100.0) << "channel " << c;
    }
    // Shortest-first output must equal longest-first sample by sample. The third order is checked
    // only against the reference.
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_NEAR(outputs[1][c][i], outputs[0][c][i], 1.0e-5f) << "channel " << c << ", sample " << i;
}

TEST_F(FilterSetLoadingTest, TheLargestSetInEverySlotAddsNoThreadPerPath)
{
    const auto countThreads = []
    {
        // Each entry under `/proc/self/task` is one thread of this process.
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    const auto residentBytes = []
    {
        long sizePages = 0;
        long residentPages = 0;
        // The second field of `statm` is the resident size in pages, converted to bytes with the
        // page size.
        std::ifstream("/proc/self/statm") >> sizePages >> residentPages;
        return residentPages * sysconf(_SC_PAGESIZE);
    };

    // A fresh instance, so that the threads it starts for itself are counted too.
    engine().removeListener(&recorder);
    // The old instance is destroyed before the baseline is taken, so every thread the new one
    // starts shows up in the difference.
    processor.reset();
    const auto threadsBefore = countThreads();
    processor = std::make_unique<PluginProcessor>();
    engine().addListener(&recorder);
    // At a low rate the two seconds of dry signal that every path keeps take little memory,
    // so what each path costs besides shows.
    constexpr double lowRate = 8000.0;
    prepare(lowRate);

    std::vector<float> unit(16, 0.0f);
    unit[0] = 1.0f;
    writeWav(folder.getChildFile("unit.wav"), makeBuffer({unit}), lowRate);
    juce::String text = "0 2 2\n0\n0\n";
    // Alternates paths between channel 0 and channel 1 (p = 0 → "0", p = 1 → "1") up to the path
    // limit.
    for (size_t p = 0; p < zavo::configurationLimits::maxPaths; ++p)
    {
        const juce::String channel(static_cast<int>(p % 2));
        text << "unit.wav\n0\n" << channel << "\n" << channel << "\n";
    }
    const auto largest = writeText("largest.cfg", text);

    // Resident growth is measured only across loading the largest set into every slot.
    const auto residentBefore = residentBytes();
    for (auto& slot : processor->engines)
        EXPECT_TRUE(loadAndWait(*slot, largest));
    const auto residentGrowth = residentBytes() - residentBefore;

    for (const auto& slot : processor->engines)
        ASSERT_EQ(slot->getPathCount(), static_cast<int>(zavo::configurationLimits::maxPaths));
    // Up to two new threads are allowed for the whole fresh instance, however many paths there
    // are.
    EXPECT_LE(countThreads() - threadsBefore, 2) << "one loader for the instance, not one per path";

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Sanitizers keep shadow memory and freed blocks of their own: the growth says nothing here.
    static_cast<void>(residentGrowth);
#else
    const auto paths = static_cast<long>(Params::numSlots * zavo::configurationLimits::maxPaths);
    // Two seconds at 8000 Hz is 16000 floats, 64000 bytes per path. That amount is subtracted
    // before dividing the growth among all paths.
    const auto dryBufferBytes = static_cast<long>(2.0 * lowRate) * static_cast<long>(sizeof(float));
    const auto perPath = (residentGrowth - paths * dryBufferBytes) / paths;
    // A loader of its own cost each path about 400 KB.
    EXPECT_LT(perPath, 128 * 1024) << "bytes per path besides its dry signal";
#endif
}
