// The server over the real processor, through the plug-in's own backend adapter. Requests go
// out from a worker thread while the test's main thread runs the message loop, which the
// adapter needs for reading slots and loading files.
#include "ProcessorConvolverBackend.h"
#include "ProcessorTestSupport.h"
#include "WebTestSupport.h"

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

using namespace zavo::test;

namespace
{
class ProcessorServerTest : public ProcessorFixture
{
protected:
    template <typename Work> void onWorker(Work&& work)
    {
        auto future = std::async(std::launch::async, std::forward<Work>(work));
        ASSERT_TRUE(pumpMessagesUntil(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
        future.get();
    }

    std::shared_ptr<zavo::ProcessorConvolverBackend> backend =
        std::make_shared<zavo::ProcessorConvolverBackend>(*processor, *processor->masterTrimParam,
                                                          *processor->filterIndexParam);
};
} // namespace

TEST_F(ProcessorServerTest, RoutesDriveTheProcessor)
{
    const auto impulse = makeImpulse(32, 2, 0.5f);
    const auto filter = writeStereoWav("room.wav", impulse, impulse);
    onWorker([&] { ASSERT_EQ(backend->loadFilterFile(1, filter), std::string("room.wav")); });

    std::atomic<int> stopped{0};
    ServerHarness harness(backend, nullptr, false, [&] { ++stopped; });
    harness.start();

    const auto parameters = [](bool bypassed, const std::string& trim, int selected)
    {
        return std::string(R"({"isBypassChangeEnabled":true,"isBypassed":)") + (bypassed ? "true" : "false") +
               R"(,"masterTrim":)" + trim + R"(,"selectedFilterbank":{"selectedFilterbankIndex":)" +
               std::to_string(selected) + "}}";
    };
    const auto gain = [](const std::string& value)
    { return R"({"gainDb":)" + value + R"(,"maximumGainDb":12.0,"minimumGainDb":-12.0})"; };
    const std::string empty;

    onWorker(
        [&]
        {
            runCases(
                harness,
                {
                    {"GET", "/api/v1/is-standalone-app", empty, 200, R"({"isStandaloneApp":false})"},
                    {"GET", "/api/v1/audio-parameters", empty, 200, parameters(false, "0.0", 0)},
                    {"GET", "/api/v1/filter/1/files", empty, 200, R"({"loadedFilterFile":"room.wav"})"},
                    {"GET", "/api/v1/filter/0/files", empty, 200, R"({"loadedFilterFile":null})"},
                    {"PUT", "/api/v1/filter/2/select", empty, 400,
                     R"j({"message":"cannot select a filterbank without loaded filter file(s)","selectedFilterbankIndex":0,"statusCode":400})j"},
                    {"PUT", "/api/v1/filter/1/select", empty, 200, R"({"selectedFilterbankIndex":1})"},
                    {"PUT", "/api/v1/filter/1/select", empty, 200, R"({"selectedFilterbankIndex":1})"},
                    {"GET", "/api/v1/filter/1/gain", empty, 200, gain("0.0")},
                    {"PUT", "/api/v1/filter/1/gain", R"({"gainDb":20})", 200, gain("12.0")},
                    {"PUT", "/api/v1/filter/1/gain", R"({"gainDb":-6.5})", 200, gain("-6.5")},
                    {"PUT", "/api/v1/filter/0/gain", R"({"gainDb":3})", 400,
                     R"({"message":"setting parameters of a filterbank without a loaded filter is not allowed"})"},
                    {"PUT", "/api/v1/audio-parameters", R"({"isBypassed":true,"masterTrim":-3})", 200,
                     parameters(true, "-3.0", 1)},
                    {"PUT", "/api/v1/audio-parameters", R"({"isBypassed":false,"masterTrim":20})", 200,
                     parameters(false, "12.0", 1)},
                    {"GET", "/api/v1/audio-settings", empty, 500,
                     R"({"message":"No audio backend set; cannot get nor set audio settings."})"},
                });
        });

    EXPECT_EQ(processor->filterIndexParam->get(), 1);
    EXPECT_EQ(processor->valueTreeState.getRawParameterValue("Gain_1")->load(), -6.5f);
    EXPECT_EQ(processor->masterTrimParam->get(), 12.0f);

    onWorker([&] { runCases(harness, {{"POST", "/api/v1/stop", empty, 200, empty}}); });
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(harness.server.isRunning());
    backend->close(); // as the plug-in does before its server goes
}

TEST_F(ProcessorServerTest, WhileThePlugInIsBusyItsRoutesAnswerWithinTheirTimeOutAndLeaveWorkersFree)
{
    // Writes and slot reads wait 3 seconds for the message thread: long enough that a request
    // kept waiting for one of them stands out from one a loaded machine answers late.
    const zavo::MessageThreadTimeouts timeouts{std::chrono::seconds(4), std::chrono::seconds(3)};
    backend = std::make_shared<zavo::ProcessorConvolverBackend>(*processor, *processor->masterTrimParam,
                                                                *processor->filterIndexParam, timeouts);
    const auto impulse = makeImpulse(32, 2, 0.5f);
    const auto filter = writeStereoWav("room.wav", impulse, impulse);
    onWorker([&] { ASSERT_EQ(backend->loadFilterFile(1, filter), std::string("room.wav")); });
    ServerHarness harness(backend);
    harness.start();
    // As the plug-in does before its server goes, also when the test ends early.
    const juce::ScopeGuard closeFirst{[this] { backend->close(); }};

    using Clock = std::chrono::steady_clock;
    struct Answer
    {
        int status = 0;
        std::string body;
        Clock::duration took{};
    };
    const auto send = [&harness](const std::string& method, const std::string& path, const std::string& body)
    {
        const auto start = Clock::now();
        auto client = harness.client();
        client->set_read_timeout(30);
        httplib::Request request;
        request.method = method;
        request.path = path;
        request.body = body;
        const auto result = client->send(request);
        return Answer{result ? result->status : 0, result ? result->body : httplib::to_string(result.error()),
                      Clock::now() - start};
    };
    const auto gainNow = R"({"gainDb":0.0,"maximumGainDb":12.0,"minimumGainDb":-12.0})";
    const auto timeOut = timeouts.write;

    // From here on this thread, the plug-in's message thread, runs no loop: the plug-in is busy,
    // as while it loads a large filter set. A burst of gain writes, each on a connection of its own.
    std::vector<std::shared_future<Answer>> writes;
    for (int i = 0; i < 8; ++i)
        writes.push_back(
            std::async(std::launch::async, send, "PUT", "/api/v1/filter/1/gain", R"({"gainDb":-3})"));

    // Only some of them wait long for the plug-in; the first of the others to answer...
    const auto someAnswered = [&]
    {
        return std::any_of(writes.begin(), writes.end(),
                           [](const std::shared_future<Answer>& write)
                           { return write.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    };
    const auto deadline = Clock::now() + timeOut / 2;
    while (!someAnswered() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(someAnswered()) << "every write still waits";
    // ...has left a worker free for a request that needs nothing of the plug-in.
    const auto standalone = send("GET", "/api/v1/is-standalone-app", "");
    EXPECT_EQ(standalone.status, 200) << standalone.body;
    EXPECT_LT(standalone.took, std::chrono::seconds(2));

    int waitedLong = 0;
    for (auto& write : writes)
    {
        ASSERT_EQ(write.wait_for(timeOut + std::chrono::seconds(3)), std::future_status::ready)
            << "a write waits longer than its time-out";
        // The slot's file and the gain as they still are; the write waits in the queue.
        const auto& answer = write.get();
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body, gainNow);
        EXPECT_LT(answer.took, timeOut + std::chrono::seconds(2));
        // A long wait lasts the whole time-out; a short one ends after the grace time, however
        // late a loaded machine lets it answer, well before that.
        waitedLong += answer.took >= timeOut ? 1 : 0;
    }
    EXPECT_EQ(waitedLong, zavo::ProcessorConvolverBackend::maxLongWaits);

    // The plug-in has been busy for longer than the time-out: requests that need it now answer
    // at once with what it holds, as long as the jobs before theirs have not run.
    const Answer atOnce[] = {
        send("GET", "/api/v1/filter/1/files", ""),
        send("PUT", "/api/v1/filter/1/gain", R"({"gainDb":-3})"),
        send("PUT", "/api/v1/audio-parameters", R"({"isBypassed":false,"masterTrim":-2})"),
        send("PUT", "/api/v1/filter/1/select", ""),
    };
    const std::string expected[] = {
        R"({"loadedFilterFile":"room.wav"})",
        gainNow,
        R"({"isBypassChangeEnabled":true,"isBypassed":false,"masterTrim":0.0,)"
        R"("selectedFilterbank":{"selectedFilterbankIndex":0}})",
        R"({"selectedFilterbankIndex":0})",
    };
    for (size_t i = 0; i < std::size(atOnce); ++i)
    {
        EXPECT_EQ(atOnce[i].status, 200) << atOnce[i].body;
        EXPECT_EQ(atOnce[i].body, expected[i]);
        EXPECT_LT(atOnce[i].took, std::chrono::seconds(2)) << expected[i];
    }

    // Once the plug-in is free, the queued changes are applied.
    EXPECT_TRUE(pumpMessagesUntil(
        [&]
        {
            return processor->valueTreeState.getRawParameterValue("Gain_1")->load() == -3.0f &&
                   processor->masterTrimParam->get() == -2.0f && processor->filterIndexParam->get() == 1;
        }));
}
