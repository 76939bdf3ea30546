/*
 * Tests the adapter that lets HTTP worker threads read and change the processor's parameters and
 * load filter files into engine slots, with each change served by the message thread. onWorker
 * runs a call on a worker while this thread pumps messages. withShortWaits builds an adapter whose
 * waits for the message thread end after 300 ms, so tests can keep the loop still and watch loads
 * and writes time out. ChangeRecorder logs each parameter change with whether it came on the
 * message thread, which shows that writes are applied there and in request order. A parameterised
 * suite then checks that whichever of three roads asks last decides what slot 0 holds, whatever
 * the earlier load had reached.
 */
#include "ProcessorConvolverBackend.h"
#include "ProcessorTestSupport.h"

#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace zavo::test;
using Kind = zavo::web::LoadFilterError::Kind;

namespace
{
class ProcessorConvolverBackendTest : public ProcessorFixture
{
protected:
    /** Runs work on a worker thread, as the HTTP server does, while this (message) thread
        keeps its loop running; returns work's result. */
    template <typename Work> auto onWorker(Work&& work)
    {
        // std::launch::async forces a real thread; a deferred task would run inside get() on this
        // thread and wait on a message loop nobody is running.
        auto future = std::async(std::launch::async, std::forward<Work>(work));
        pumpMessagesUntil(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
        // If the pump's bound ran out, get() still blocks until the work ends, and it rethrows
        // what the work threw.
        return future.get();
    }

    /** An adapter whose loads and writes wait shortWait for the message thread. */
    std::shared_ptr<zavo::ProcessorConvolverBackend> withShortWaits() const
    {
        // Both waits are 300 ms, per the MessageThreadTimeouts pair, so a timeout comes soon while
        // the test holds the message thread.
        return std::make_shared<zavo::ProcessorConvolverBackend>(
            *processor, *processor->masterTrimParam, *processor->filterIndexParam,
            zavo::MessageThreadTimeouts{shortWait, shortWait});
    }

    static constexpr std::chrono::milliseconds shortWait{300};

    // Built after the fixture base has made processor. It is shared so workers can hold their own
    // copies; some tests replace it with withShortWaits().
    std::shared_ptr<zavo::ProcessorConvolverBackend> backend =
        std::make_shared<zavo::ProcessorConvolverBackend>(*processor, *processor->masterTrimParam,
                                                          *processor->filterIndexParam);
};

struct NotificationCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged(int, float) override { ++changes; }
    void parameterGestureChanged(int, bool) override { ++gestures; }
    std::atomic<int> changes{0}, gestures{0};
};

/** One parameter change: the parameter, its new normalised value and whether it was made on
    the message thread. */
struct Change
{
    int parameterIndex = 0;
    float value = 0.0f;
    bool onMessageThread = false;

    // The float values are compared exactly; the expected ones come from the parameter's own
    // convertTo0to1.
    bool operator==(const Change& other) const
    {
        return parameterIndex == other.parameterIndex && value == other.value &&
               onMessageThread == other.onMessageThread;
    }
};

// Google Test finds this overload to print a Change in failure messages.
void PrintTo(const Change& change, std::ostream* stream)
{
    *stream << "{parameter " << change.parameterIndex << ", value " << change.value
            << (change.onMessageThread ? ", message thread}" : ", other thread}");
}

/** Listens to parameters and records their changes in arrival order. */
class ChangeRecorder : public juce::AudioProcessorParameter::Listener
{
public:
    // Registers with every watched parameter; the destructor unregisters, so the recorder must not
    // outlive them.
    explicit ChangeRecorder(std::vector<juce::AudioProcessorParameter*> parametersToWatch)
        : parameters(std::move(parametersToWatch))
    {
        for (auto* parameter : parameters)
            parameter->addListener(this);
    }

    ~ChangeRecorder() override
    {
        for (auto* parameter : parameters)
            parameter->removeListener(this);
    }

    void parameterValueChanged(int index, float value) override
    {
        // Changes may arrive on several threads at once, so the vector is guarded.
        const std::scoped_lock lock(mutex);
        // Records whether the change was made on the message thread, which the write-order test
        // expects of every change.
        changes.push_back({index, value, juce::MessageManager::existsAndIsCurrentThread()});
    }

    void parameterGestureChanged(int, bool) override { ++gestures; }

    // Returns a copy taken under the lock, so callers can compare it while other threads may still
    // add changes.
    std::vector<Change> getChanges() const
    {
        const std::scoped_lock lock(mutex);
        return changes;
    }

    std::atomic<int> gestures{0};

private:
    std::vector<juce::AudioProcessorParameter*> parameters;
    mutable std::mutex mutex;
    std::vector<Change> changes;
};
} // namespace

TEST_F(ProcessorConvolverBackendTest, ReadsAndSetsParameters)
{
    EXPECT_EQ(backend->filterCount(), 6);
    // A trim of 20 lands at 12, the top of the trim's range.
    backend->setAudioParameters({true, 20.0f});
    auto parameters = backend->audioParameters();
    EXPECT_TRUE(parameters.isBypassed);
    EXPECT_TRUE(parameters.isBypassChangeEnabled);
    EXPECT_EQ(parameters.masterTrim, 12.0f) << "limited to the parameter's range";

    // A request holding one of the two leaves the other as it is.
    backend->setAudioParameters({std::nullopt, -6.0f});
    parameters = backend->audioParameters();
    EXPECT_TRUE(parameters.isBypassed);
    EXPECT_EQ(parameters.masterTrim, -6.0f);
    backend->setAudioParameters({false, std::nullopt});
    parameters = backend->audioParameters();
    EXPECT_FALSE(parameters.isBypassed);
    EXPECT_EQ(parameters.masterTrim, -6.0f);

    backend->setGainByFilterId(4, -7.5f);
    const auto gain = backend->filterGainInfo(4);
    EXPECT_EQ(gain.gainDb, -7.5f);
    EXPECT_EQ(gain.minimumGainDb, -12.0f);
    EXPECT_EQ(gain.maximumGainDb, 12.0f);
    EXPECT_EQ(processor->valueTreeState.getRawParameterValue("Gain_4")->load(), -7.5f);

    NotificationCounter counter;
    processor->filterIndexParam->addListener(&counter);
    // Goes through filterIndexParam: exactly one value notification, no gesture.
    backend->setSelectedFilter(3);
    EXPECT_EQ(backend->selectedFilterIndex(), 3);
    EXPECT_EQ(backend->audioParameters().selectedFilterbank.selectedFilterbankIndex, 3);
    EXPECT_EQ(counter.changes, 1);
    EXPECT_EQ(counter.gestures, 0) << "no change gesture";
    backend->setSelectedFilter(3); // already selected: the host hears nothing
    // 6 is one past the last of six slots and -1 is below the first; both are ignored without a
    // notification.
    backend->setSelectedFilter(6);
    backend->setSelectedFilter(-1);
    EXPECT_EQ(counter.changes, 1);
    EXPECT_EQ(backend->selectedFilterIndex(), 3);
    processor->filterIndexParam->removeListener(&counter);
}

TEST_F(ProcessorConvolverBackendTest, BypassRequestsWhileLockedAreDroppedButTrimApplies)
{
    // Bypass goes on first so the test can see the loaded set force it off.
    backend->setAudioParameters({true, 0.0f});
    CFGFile set;
    set.sampleRate = rate;
    for (int p = 0; p < 3; ++p)
    {
        CFGAudioFile path;
        path.impulse = makeBuffer({{1.0f}});
        set.paths.push_back(std::move(path));
    }
    // With this three-path set in engine 2, the adapter reports bypass off and not changeable.
    processor->engines[2]->loadFromConfigFile(std::move(set));

    auto parameters = backend->audioParameters();
    EXPECT_FALSE(parameters.isBypassed);
    EXPECT_FALSE(parameters.isBypassChangeEnabled);

    // The bypass half is dropped; the trim half still applies.
    backend->setAudioParameters({true, -4.0f});
    parameters = backend->audioParameters();
    EXPECT_FALSE(parameters.isBypassed);
    EXPECT_EQ(parameters.masterTrim, -4.0f);
}

TEST_F(ProcessorConvolverBackendTest, SlotsOutsideTheBankAreRefused)
{
    // One below the first slot, one past the last of six, and far out of range.
    for (int filterId : {-1, 6, 1000})
    {
        SCOPED_TRACE(filterId);
        backend->setGainByFilterId(filterId, 3.0f);
        EXPECT_EQ(backend->filterGainInfo(filterId).gainDb, 0.0f);
        EXPECT_FALSE(onWorker([&] { return backend->loadedFilter(filterId); }).has_value());
        // a.wav is never written here; the refusal names the slot before any file is read.
        const auto result =
            onWorker([&] { return backend->loadFilterFile(filterId, folder.getChildFile("a.wav")); });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, Kind::LoadFailed);
        EXPECT_EQ(result.error().message, "There is no filter slot " + std::to_string(filterId));
    }
    // None of the refused gain writes reached any slot's parameter.
    for (size_t slot = 0; slot < 6; ++slot)
        EXPECT_EQ(processor->valueTreeState.getRawParameterValue("Gain_" + juce::String(slot))->load(), 0.0f);
}

TEST_F(ProcessorConvolverBackendTest, LoadOutcomesFromAWorkerThread)
{
    const auto impulse = makeImpulse(32, 2, 0.5f);
    const auto good = writeStereoWav("good.wav", impulse, impulse);
    const auto bad = folder.getChildFile("bad.wav");
    bad.replaceWithText("not audio");
    const auto text = folder.getChildFile("notes.txt");
    text.replaceWithText("not a filter");
    // A reader that throws on the message thread makes a failed load like any other.
    processor->formatManager.registerFormat(
        new ThrowingFormat([] { throw std::runtime_error("chunk size overflows"); }), false);
    const auto throwing = folder.getChildFile("throwing.wav");
    throwing.replaceWithText(juce::String(ThrowingFormat::marker) + " and then nonsense");

    const struct
    {
        juce::File file;
        std::optional<Kind> kind; ///< empty: loaded
        std::string text;         ///< the file name, or the error message
    } cases[] = {
        {good, std::nullopt, "good.wav"},
        {bad, Kind::LoadFailed, "Failed loading: bad.wav is not a readable WAV file"},
        {throwing, Kind::LoadFailed, "Failed loading: throwing.wav: chunk size overflows"},
        {text, Kind::ResultUnknown, "File loading failed: please, contact the vendor with the issue"},
    };

    // good.wav comes first, so each failing case can show slot 1 still holds it.
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.file.getFileName());
        const auto result = onWorker([&] { return backend->loadFilterFile(1, testCase.file); });
        if (testCase.kind)
        {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, *testCase.kind);
            EXPECT_EQ(result.error().message, testCase.text);
        }
        else
        {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(*result, testCase.text);
        }
        // Every failure leaves engine 1 with the file it held.
        EXPECT_EQ(processor->engines[1]->getLoadedFile(), good) << "a failed load keeps the loaded set";
        EXPECT_EQ(onWorker([&] { return backend->loadedFilter(1); }), std::optional<juce::File>(good));
    }
    // Slot 0 was never loaded, so its read is empty.
    EXPECT_EQ(onWorker([&] { return backend->loadedFilter(0); }), std::nullopt);
}

TEST_F(ProcessorConvolverBackendTest, LoadTimesOutWhileTheMessageThreadIsBusyAndCompletesLater)
{
    // Short waits keep the test near 300 ms instead of the default wait.
    backend = withShortWaits();
    const auto impulse = makeImpulse(32, 2, 0.5f);
    const auto file = writeStereoWav("late.wav", impulse, impulse);

    // This thread is the message thread; not running its loop keeps it busy.
    const auto start = std::chrono::steady_clock::now();
    // get() blocks this thread without pumping messages, so the load cannot be served and times
    // out.
    auto result = std::async(std::launch::async, [&] { return backend->loadFilterFile(0, file); }).get();
    const auto waited = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::Timeout);
    EXPECT_EQ(result.error().message, "");
    EXPECT_GE(waited, shortWait);

    // When the loop runs again, the load queued before the timeout still reaches engine 0.
    EXPECT_TRUE(pumpMessagesUntil([&] { return processor->engines[0]->hasFileLoaded(); }))
        << "the queued load still runs";
}

TEST_F(ProcessorConvolverBackendTest, ClosingReleasesWorkersWhileTheHostHoldsTheMessageThreadLock)
{
    const auto impulse = makeImpulse(32, 2, 0.5f);
    const auto file = writeStereoWav("a.wav", impulse, impulse);
    // Slot 0 holds a file first, so the empty read later comes from closing, not from an empty
    // slot.
    EXPECT_TRUE(loadAndWait(*processor->engines[0], file));

    std::atomic<bool> hostDone{false};
    std::chrono::steady_clock::duration shutdown{};
    // Both start as values the workers never produce, so the checks prove each worker stored its
    // own result.
    std::optional<juce::File> loaded = juce::File("/not/read");
    tl::expected<std::string, zavo::web::LoadFilterError> loadResult = "not returned";

    // The host destroys the plug-in on its own thread while it holds the message-thread lock.
    std::thread host(
        [&]
        {
            {
                // JUCE grants this lock only while the message thread services it, which the test
                // thread's pumping below allows.
                const juce::MessageManagerLock hostLock;
                // Workers hold the adapter as the server's handlers do, so it outlives them. The
                // load cannot be put in place while the host holds the lock, so the slot read
                // waits for it.
                std::thread loader([&, adapter = backend] { loadResult = adapter->loadFilterFile(0, file); });
                // The reader must start only after the load is pending, so it is the slot read
                // that waits behind the load.
                while (!processor->engines[0]->isLoading())
                    std::this_thread::yield();
                std::thread reader([&, adapter = backend] { loaded = adapter->loadedFilter(0); });
                // The writer covers all three kinds of write, each of which also waits for the
                // message thread.
                std::thread writer(
                    [adapter = backend]
                    {
                        adapter->setGainByFilterId(0, 6.0f);
                        adapter->setAudioParameters({true, 3.0f});
                        adapter->setSelectedFilter(1);
                    });
                std::this_thread::sleep_for(std::chrono::milliseconds(200)); // all are waiting now

                const auto start = std::chrono::steady_clock::now();
                // close() releases the loader, the reader and the writer; reset() drops only the
                // fixture's reference while the workers' copies keep the adapter alive.
                backend->close();
                backend.reset();
                reader.join();
                loader.join();
                writer.join();
                // The processor goes while the host still holds the lock, after every worker has
                // returned.
                processor.reset();
                shutdown = std::chrono::steady_clock::now() - start;
            }
            hostDone = true;
        });

    // Pumping lets the host obtain its lock and finish.
    ASSERT_TRUE(pumpMessagesUntil([&] { return hostDone.load(); }, 10000));
    host.join();
    pumpMessagesFor(50); // the queued load meets a closed adapter and a deleted processor

    // Not after the 4 seconds the workers would wait for the message thread.
    EXPECT_LT(shutdown, std::chrono::seconds(3));
    // The read released by closing reports nothing, though slot 0 holds a file.
    EXPECT_EQ(loaded, std::nullopt);
    ASSERT_FALSE(loadResult.has_value());
    EXPECT_EQ(loadResult.error().kind, Kind::Timeout);
}

TEST_F(ProcessorConvolverBackendTest, WritesFromWorkersAreAppliedOnTheMessageThreadInOrder)
{
    auto& parameters = processor->valueTreeState;
    // The plain parameter ids the adapter's writes reach: slot 1's gain, the trim, the bypass and
    // the filter index.
    auto* gain = parameters.getParameter("Gain_1");
    auto* masterTrim = parameters.getParameter("MasterTrim");
    auto* bypass = parameters.getParameter("Bypass");
    auto* filterIndex = parameters.getParameter("FilterIndex");
    ChangeRecorder recorder({gain, masterTrim, bypass, filterIndex});
    using Backend = zavo::ProcessorConvolverBackend;

    // The change a write should cause: the parameter's index, its normalised value and true, since
    // every change must come on the message thread.
    const auto changeOf = [](juce::RangedAudioParameter* parameter, float plainValue) {
        return Change{parameter->getParameterIndex(), parameter->convertTo0to1(plainValue), true};
    };
    // The repeated rows expect no change: writing the value a parameter already has notifies
    // nothing. Bypass is expected to change before the trim.
    const struct
    {
        const char* name;
        std::function<void(Backend&)> write;
        std::vector<Change> changes; ///< what the write changes; none when it repeats a value
    } writes[] = {
        {"gain 3", [](Backend& b) { b.setGainByFilterId(1, 3.0f); }, {changeOf(gain, 3.0f)}},
        {"bypass, trim -4",
         [](Backend& b) {
             b.setAudioParameters({true, -4.0f});
         },
         {changeOf(bypass, 1.0f), changeOf(masterTrim, -4.0f)}},
        {"select 2", [](Backend& b) { b.setSelectedFilter(2); }, {changeOf(filterIndex, 2.0f)}},
        {"gain 3 again", [](Backend& b) { b.setGainByFilterId(1, 3.0f); }, {}},
        {"bypass, trim -4 again",
         [](Backend& b) {
             b.setAudioParameters({true, -4.0f});
         },
         {}},
        {"select 2 again", [](Backend& b) { b.setSelectedFilter(2); }, {}},
        {"gain -6", [](Backend& b) { b.setGainByFilterId(1, -6.0f); }, {changeOf(gain, -6.0f)}},
        {"no bypass, trim 5",
         [](Backend& b) {
             b.setAudioParameters({false, 5.0f});
         },
         {changeOf(bypass, 0.0f), changeOf(masterTrim, 5.0f)}},
        {"select 0", [](Backend& b) { b.setSelectedFilter(0); }, {changeOf(filterIndex, 0.0f)}},
    };

    // Each write from a worker thread of its own, one after the other, as requests come.
    std::vector<Change> expected;
    for (const auto& write : writes)
    {
        SCOPED_TRACE(write.name);
        // Each write runs on its own worker while this thread pumps, and onWorker returns only
        // after the write does.
        onWorker([&] { write.write(*backend); });
        expected.insert(expected.end(), write.changes.begin(), write.changes.end());
        // The log is compared as a whole each time, so both the order and the absence of extra
        // changes are checked.
        EXPECT_EQ(recorder.getChanges(), expected) << "applied when the write returns";
    }
    // Writes from the adapter never open or close a gesture.
    EXPECT_EQ(recorder.gestures, 0) << "no change gesture";
}

TEST_F(ProcessorConvolverBackendTest, AWriteTheMessageThreadDoesNotRunInTimeIsAppliedWhenItRuns)
{
    // Short waits let each write give up after 300 ms while this thread refuses to pump.
    backend = withShortWaits();
    // This thread is the message thread; not running its loop keeps it busy. Every kind of write
    // waits at once, each on its own worker.
    const auto start = std::chrono::steady_clock::now();
    // The three workers wait at the same time; each reads back right after its write has timed
    // out.
    auto gain = std::async(std::launch::async,
                           [&]
                           {
                               backend->setGainByFilterId(3, 6.0f);
                               return backend->filterGainInfo(3).gainDb;
                           });
    auto audioParameters = std::async(std::launch::async,
                                      [&]
                                      {
                                          backend->setAudioParameters({true, -3.0f});
                                          return backend->audioParameters();
                                      });
    auto selected = std::async(std::launch::async,
                               [&]
                               {
                                   backend->setSelectedFilter(4);
                                   return backend->selectedFilterIndex();
                               });

    // What the workers read back right after their writes: the values as they still are.
    EXPECT_EQ(gain.get(), 0.0f);
    const auto parameters = audioParameters.get();
    EXPECT_FALSE(parameters.isBypassed);
    EXPECT_EQ(parameters.masterTrim, 0.0f);
    EXPECT_EQ(selected.get(), 0);
    // At least one short wait has passed, so the writes did time out instead of failing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, shortWait);

    // Once messages are pumped, all three queued writes take effect.
    EXPECT_TRUE(pumpMessagesUntil(
        [&]
        {
            const auto now = backend->audioParameters();
            return backend->filterGainInfo(3).gainDb == 6.0f && now.isBypassed && now.masterTrim == -3.0f &&
                   now.selectedFilterbank.selectedFilterbankIndex == 4;
        }))
        << "the queued writes still run";
}

TEST_F(ProcessorConvolverBackendTest, AWriteStillQueuedWhenTheAdapterClosesReturnsAtOnceAndNeverApplies)
{
    // Not running the loop holds the message thread, as a host does while it destroys the plug-in.
    std::thread writer([adapter = backend] { adapter->setGainByFilterId(2, 6.0f); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the writer is waiting now

    const auto start = std::chrono::steady_clock::now();
    // close() releases the waiting writer well before its own wait would end.
    backend->close();
    writer.join();
    // Not after the 4 seconds the write would wait for the message thread.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    // The write is still queued; when it finally runs, it meets a closed adapter and is dropped.
    pumpMessagesFor(50); // the queued write meets a closed adapter
    EXPECT_EQ(processor->valueTreeState.getRawParameterValue("Gain_2")->load(), 0.0f);
}

//==============================================================================
// The newest request for a slot wins, whichever road each came by: a saved state the host
// restores, the editor's file browser (the slot's loadFile, as its panel calls it) and an upload
// (this adapter, from a web worker), and whatever the older load has reached meanwhile.

namespace
{
// The three ways a load can reach slot 0: a restored state, the editor's loadFile and an upload
// through the adapter.
enum class Road
{
    restore,
    editor,
    upload
};

struct NewestCase
{
    const char* name;
    Road older;
    Road newer;
    /** The older load has been built and waits for the message thread to install it. */
    bool olderBuilt;
};

void PrintTo(const NewestCase& newestCase, std::ostream* stream)
{
    *stream << newestCase.name;
}

// Runs each NewestCase against slot 0, recording engine 0's events and keeping each upload's
// future for its result.
class NewestRequestTest : public ProcessorConvolverBackendTest, public testing::WithParamInterface<NewestCase>
{
protected:
    void SetUp() override
    {
        // The engines get a rate and block size so loads can be prepared at the test rate, which
        // the heavy set must be resampled to.
        processor->setRateAndBufferSizeDetails(rate, blockSize);
        processor->prepareToPlay(rate, blockSize);
        engine().addListener(&recorder);
    }
    void TearDown() override { engine().removeListener(&recorder); }

    ConvolutionEngine& engine() { return *processor->engines[0]; }

    /** Asks slot 0 for file by road; an upload answers later, into uploaded. */
    void ask(Road road, const juce::File& file)
    {
        switch (road)
        {
        case Road::restore:
        {
            // The current state is saved, slot 0's LoadedFile property set to file, and written
            // back, as a host restoring a session would do.
            juce::MemoryBlock state;
            processor->getStateInformation(state);
            auto tree = juce::ValueTree::readFromData(state.getData(), state.getSize());
            tree.getChildWithName("Engines").getChild(0).setProperty("LoadedFile", file.getFullPathName(),
                                                                     nullptr);
            juce::MemoryOutputStream stream;
            tree.writeToStream(stream);
            processor->setStateInformation(stream.getData(), static_cast<int>(stream.getDataSize()));
            // The restore runs on the message thread.
            ASSERT_TRUE(pumpMessagesUntil([&] { return engine().getRequestedFile() == file; }));
            return;
        }
        case Road::editor:
            // This thread is the message thread, so the editor's request is made directly.
            engine().loadFile(file);
            return;
        case Road::upload:
            // The upload runs on its own thread and waits there for the message thread.
            uploads.push_back(
                std::async(std::launch::async, [this, file] { return backend->loadFilterFile(0, file); }));
            // The engine shows the upload as requested even while the message loop is not running.
            while (engine().getRequestedFile() != file)
                std::this_thread::yield();
            return;
        }
    }

    /** Four paths of a long 96 kHz impulse: resampled and transformed for a while. */
    juce::File writeHeavySet()
    {
        // 1 << 18 is 262144 noise samples, about 2.7 seconds at 96 kHz, so resampling and
        // transforming four paths of it keeps the older load busy.
        writeWav(folder.getChildFile("long.wav"), makeBuffer({makeNoise(1 << 18, 5)}), 96000.0);
        const auto file = folder.getChildFile("heavy.cfg");
        file.replaceWithText("0 2 2\n0 0\n0 0\nlong.wav\n0\n0\n0\nlong.wav\n0\n1\n1\n"
                             "long.wav\n0\n0\n1\nlong.wav\n0\n1\n0\n");
        return file;
    }

    RecordingListener recorder;
    std::vector<std::future<tl::expected<std::string, zavo::web::LoadFilterError>>> uploads;
};
} // namespace

TEST_P(NewestRequestTest, IsWhatTheSlotHoldsAndTheOlderEndsAsReplaced)
{
    const auto& newestCase = GetParam();
    // A built older load needs a small file that is ready within the pause below; an unbuilt one
    // needs the heavy set.
    const auto older = newestCase.olderBuilt
                           ? writeStereoWav("older.wav", makeImpulse(64, 9, 0.5f), makeImpulse(64, 9, 0.5f))
                           : writeHeavySet();
    // The newer impulse uses 3 where the older uses 9, and the final latency check of 3 tells
    // which file won.
    const auto newer = writeStereoWav("newer.wav", makeImpulse(64, 3, 0.5f), makeImpulse(64, 3, 0.5f));

    ask(newestCase.older, older);
    // The pause lets the small older load finish building, but installing it still waits for the
    // message thread.
    if (newestCase.olderBuilt)
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // built, not installed yet
    ask(newestCase.newer, newer);

    // Done when every upload has answered and the engine has stopped loading. The wide bound
    // leaves room for the heavy set.
    ASSERT_TRUE(pumpMessagesUntil(
        [&]
        {
            for (const auto& upload : uploads)
                if (upload.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                    return false;
            return !engine().isLoading();
        },
        30000));
    pumpMessagesFor(50); // anything the older load might still post

    const auto replaced =
        "Not loaded: " + older.getFileName().toStdString() + " - a newer load into this slot came first";
    // Exactly one failure, the older load reported as replaced, then the newer load, in that
    // order.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"failed " + replaced, "loaded newer.wav"}));
    EXPECT_EQ(engine().getLoadedFile(), newer);
    EXPECT_EQ(engine().getLatency(), 3.0f);
    // Each case has one upload or none. When the older request was the upload, it must end as
    // Replaced; any other upload is the newer request and must load newer.wav.
    for (auto& upload : uploads)
    {
        const auto result = upload.get();
        if (newestCase.older == Road::upload && !result)
        {
            EXPECT_EQ(result.error().kind, Kind::Replaced);
            EXPECT_EQ(result.error().message, replaced);
        }
        else
        {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, "newer.wav");
        }
    }
}

// Each case is named by its name field. Only editor and upload appear as the older road when the
// older load is already built.
INSTANTIATE_TEST_SUITE_P(
    Roads, NewestRequestTest,
    testing::Values(NewestCase{"RestoreThenEditor", Road::restore, Road::editor, false},
                    NewestCase{"RestoreThenUpload", Road::restore, Road::upload, false},
                    NewestCase{"EditorThenRestore", Road::editor, Road::restore, false},
                    NewestCase{"UploadThenRestore", Road::upload, Road::restore, false},
                    NewestCase{"UploadThenEditor", Road::upload, Road::editor, false},
                    NewestCase{"EditorThenUpload", Road::editor, Road::upload, false},
                    NewestCase{"UploadThenEditorOnceBuilt", Road::upload, Road::editor, true},
                    NewestCase{"EditorThenEditorOnceBuilt", Road::editor, Road::editor, true},
                    NewestCase{"EditorThenUploadOnceBuilt", Road::editor, Road::upload, true}),
    [](const testing::TestParamInfo<NewestCase>& testInfo) { return std::string(testInfo.param.name); });
