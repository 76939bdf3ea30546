// The server over the real processor, through the plug-in's own backend adapter. Requests go
// out from a worker thread while the test's main thread runs the message loop, which the
// adapter needs for reading slots and loading files.
#include "ProcessorConvolverBackend.h"
#include "ProcessorTestSupport.h"
#include "WebTestSupport.h"

#include <future>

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
