/*
 * Exercises the adapter that lets HTTP worker threads read and change the processor's parameters
 * and load filter files into its engines' slots. Parameter reads and writes are called straight
 * from the test thread, while loads and slot reads run on a worker through onWorker and wait for
 * this thread, the message thread, to serve them. The tests cover clamping, refusals for slots
 * outside the bank, and each load outcome. They also cover a timeout while the message loop is not
 * running, and closing the adapter while a host thread holds the message-thread lock.
 */
#include "ProcessorConvolverBackend.h"
#include "ProcessorTestSupport.h"

#include <future>
#include <stdexcept>
#include <thread>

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
        // thread and wait on a message loop that nobody is running.
        auto future = std::async(std::launch::async, std::forward<Work>(work));
        // The bound is passed on to pumpMessagesUntil; if it runs out, future.get() below still
        // blocks until the work ends.
        pumpMessagesUntil(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
        // get() rethrows anything the work threw, so a failure on the worker surfaces in the test.
        return future.get();
    }

    // Built per test after the fixture base has made processor, since base members are initialised
    // first. Held in a shared_ptr so worker lambdas can keep their own copy, as the closing test
    // does.
    std::shared_ptr<zavo::ProcessorConvolverBackend> backend =
        std::make_shared<zavo::ProcessorConvolverBackend>(*processor, *processor->masterTrimParam,
                                                          *processor->filterIndexParam);
};

struct NotificationCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged(int, float) override { ++changes; }
    void parameterGestureChanged(int, bool) override { ++gestures; }
    // Atomic so the counts can be read safely even when a parameter notifies from another thread.
    std::atomic<int> changes{0}, gestures{0};
};
} // namespace

TEST_F(ProcessorConvolverBackendTest, ReadsAndSetsParameters)
{
    EXPECT_EQ(backend->filterCount(), 6);
    // A trim of 20 is asked for, while the test below shows the range ends at 12.
    backend->setAudioParameters({true, 20.0f});
    auto parameters = backend->audioParameters();
    EXPECT_TRUE(parameters.isBypassed);
    // Nothing is loaded yet, so the bypass may be changed.
    EXPECT_TRUE(parameters.isBypassChangeEnabled);
    EXPECT_EQ(parameters.masterTrim, 12.0f) << "limited to the parameter's range";

    // The gain is given in dB and lands as the plain value of that slot's Gain_4 parameter, as the
    // raw-value check shows.
    backend->setGainByFilterId(4, -7.5f);
    const auto gain = backend->filterGainInfo(4);
    EXPECT_EQ(gain.gainDb, -7.5f);
    EXPECT_EQ(gain.minimumGainDb, -12.0f);
    EXPECT_EQ(gain.maximumGainDb, 12.0f);
    EXPECT_EQ(processor->valueTreeState.getRawParameterValue("Gain_4")->load(), -7.5f);

    NotificationCounter counter;
    processor->filterIndexParam->addListener(&counter);
    // The selection goes through filterIndexParam: exactly one value notification and no begin or
    // end gesture.
    backend->setSelectedFilter(3);
    EXPECT_EQ(backend->selectedFilterIndex(), 3);
    EXPECT_EQ(backend->audioParameters().selectedFilterbank.selectedFilterbankIndex, 3);
    EXPECT_EQ(counter.changes, 1);
    EXPECT_EQ(counter.gestures, 0) << "no change gesture";
    backend->setSelectedFilter(3); // already selected: the host hears nothing
    // 6 is one past the last of the six slots and -1 is below the first, so both are ignored and
    // the index stays at 3 with no notification.
    backend->setSelectedFilter(6);
    backend->setSelectedFilter(-1);
    EXPECT_EQ(counter.changes, 1);
    EXPECT_EQ(backend->selectedFilterIndex(), 3);
    processor->filterIndexParam->removeListener(&counter);
}

TEST_F(ProcessorConvolverBackendTest, BypassRequestsWhileLockedAreDroppedButTrimApplies)
{
    // Bypass is switched on first so the test can see the loaded set force it off.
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

    // The bypass half of the request is dropped while the trim half still applies.
    backend->setAudioParameters({true, -4.0f});
    parameters = backend->audioParameters();
    EXPECT_FALSE(parameters.isBypassed);
    EXPECT_EQ(parameters.masterTrim, -4.0f);
}

TEST_F(ProcessorConvolverBackendTest, SlotsOutsideTheBankAreRefused)
{
    // The ids are one below the first slot, one past the last of six, and far out of range.
    for (int filterId : {-1, 6, 1000})
    {
        SCOPED_TRACE(filterId);
        // The gain write is ignored, and the info for a missing slot reports 0 dB.
        backend->setGainByFilterId(filterId, 3.0f);
        EXPECT_EQ(backend->filterGainInfo(filterId).gainDb, 0.0f);
        EXPECT_FALSE(onWorker([&] { return backend->loadedFilter(filterId); }).has_value());
        // a.wav is never written in this test; the refusal names the slot, not the file.
        const auto result =
            onWorker([&] { return backend->loadFilterFile(filterId, folder.getChildFile("a.wav")); });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, Kind::LoadFailed);
        EXPECT_EQ(result.error().message, "There is no filter slot " + std::to_string(filterId));
    }
    // No slot's gain was touched by any of the refused writes.
    for (size_t slot = 0; slot < 6; ++slot)
        EXPECT_EQ(processor->valueTreeState.getRawParameterValue("Gain_" + juce::String(slot))->load(), 0.0f);
}

TEST_F(ProcessorConvolverBackendTest, LoadOutcomesFromAWorkerThread)
{
    const auto impulse = makeImpulse(32, 2, 0.5f);
    const auto good = writeStereoWav("good.wav", impulse, impulse);
    const auto bad = folder.getChildFile("bad.wav");
    // Text content under a .wav name fails as a load rather than being rejected up front.
    bad.replaceWithText("not audio");
    const auto text = folder.getChildFile("notes.txt");
    text.replaceWithText("not a filter");
    // A reader that throws on the message thread makes a failed load like any other.
    processor->formatManager.registerFormat(
        new ThrowingFormat([] { throw std::runtime_error("chunk size overflows"); }), false);
    const auto throwing = folder.getChildFile("throwing.wav");
    // The file starts with the format's marker, so this format's reader is the one used, and its
    // exception becomes the message checked below.
    throwing.replaceWithText(juce::String(ThrowingFormat::marker) + " and then nonsense");

    const struct
    {
        juce::File file;
        std::optional<Kind> kind; ///< empty: loaded
        std::string text;         ///< the file name, or the error message
    } cases[] = {
        {good, std::nullopt, "good.wav"},
        {bad, Kind::LoadFailed, "Failed loading: check your wav file bad.wav is 32-bit float"},
        {throwing, Kind::LoadFailed, "Failed loading: throwing.wav: chunk size overflows"},
        {text, Kind::ResultUnknown, "File loading failed: please, contact the vendor with the issue"},
    };

    // The order matters: good loads first, so each later failure can be checked against slot 1
    // still holding good.wav.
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
        // After every case, including the failures, engine 1 keeps the file it held.
        EXPECT_EQ(processor->engines[1]->getLoadedFile(), good) << "a failed load keeps the loaded set";
        EXPECT_EQ(onWorker([&] { return backend->loadedFilter(1); }), std::optional<juce::File>(good));
    }
    // Slot 0 was never loaded, so its read gives an empty optional.
    EXPECT_EQ(onWorker([&] { return backend->loadedFilter(0); }), std::nullopt);
}

TEST_F(ProcessorConvolverBackendTest, LoadTimesOutWhileTheMessageThreadIsBusyAndCompletesLater)
{
    const auto impulse = makeImpulse(32, 2, 0.5f);
    const auto file = writeStereoWav("late.wav", impulse, impulse);

    // This thread is the message thread; not running its loop keeps it busy.
    const auto start = std::chrono::steady_clock::now();
    // get() blocks this thread without pumping messages, so the load can never be served and must
    // give up after loadTimeoutMs.
    auto result = std::async(std::launch::async, [&] { return backend->loadFilterFile(0, file); }).get();
    const auto waited = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::Timeout);
    // A timeout carries no message; only the kind tells it apart.
    EXPECT_EQ(result.error().message, "");
    EXPECT_GE(waited, std::chrono::milliseconds(zavo::ProcessorConvolverBackend::loadTimeoutMs));

    // Once the loop runs, the load queued before the timeout still reaches engine 0.
    EXPECT_TRUE(pumpMessagesUntil([&] { return processor->engines[0]->hasFileLoaded(); }))
        << "the queued load still runs";
}

TEST_F(ProcessorConvolverBackendTest, ClosingReleasesWorkersWhileTheHostHoldsTheMessageThreadLock)
{
    const auto impulse = makeImpulse(32, 2, 0.5f);
    const auto file = writeStereoWav("a.wav", impulse, impulse);
    // Slot 0 holds a file before the test, so the empty result read later comes from closing
    // rather than from an empty slot.
    processor->engines[0]->loadFile(file);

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
                // JUCE grants this lock only while the message thread services it, which is why
                // the test thread pumps messages below.
                const juce::MessageManagerLock hostLock;
                // Workers hold the adapter as the server's handlers do, so it outlives them.
                std::thread reader([&, adapter = backend] { loaded = adapter->loadedFilter(0); });
                std::thread loader([&, adapter = backend] { loadResult = adapter->loadFilterFile(0, file); });
                // The pause lets both worker calls reach the point where they wait for the message
                // thread.
                std::this_thread::sleep_for(std::chrono::milliseconds(200)); // both are waiting now

                const auto start = std::chrono::steady_clock::now();
                // close() releases the waiting workers; reset() drops only the fixture's
                // reference, and the workers' copies keep the adapter alive until they return.
                backend->close();
                backend.reset();
                reader.join();
                loader.join();
                // The processor is destroyed while the lock is still held, after both workers have
                // returned.
                processor.reset();
                shutdown = std::chrono::steady_clock::now() - start;
            }
            hostDone = true;
        });

    // Pumping lets the host thread obtain its MessageManagerLock and then finish.
    ASSERT_TRUE(pumpMessagesUntil([&] { return hostDone.load(); }, 10000));
    host.join();
    pumpMessagesFor(50); // the queued load meets a closed adapter and a deleted processor

    EXPECT_LT(shutdown, std::chrono::seconds(1));
    // Although slot 0 holds a file, the read released by closing reports nothing.
    EXPECT_EQ(loaded, std::nullopt);
    ASSERT_FALSE(loadResult.has_value());
    EXPECT_EQ(loadResult.error().kind, Kind::Timeout);
}
