// Walks the route table over loopback with a real HTTP client: status, exact body and
// headers of every route, the preflight answers, the origin header and the access log.
#include "WebTestSupport.h"

#include <nlohmann/json.hpp>

#include <map>

using namespace zavo::test;
using zavo::web::json_ex::tryParse;

namespace
{
const std::string noAudioBackend =
    R"({"message":"No audio backend set; cannot get nor set audio settings."})";

/** The JSON library's own text for a body it cannot parse. */
std::string parseErrorOf(const std::string& body)
{
    return tryParse(body).error().message;
}

std::string messageBody(const std::string& message)
{
    return zavo::web::dumpJson(nlohmann::json{{"message", message}});
}

std::shared_ptr<FakeConvolverBackend> makeBank(int slots = 6)
{
    auto bank = std::make_shared<FakeConvolverBackend>(slots);
    bank->files[0] = juce::File("/filters/a.wav");
    bank->files[1] = juce::File(juce::String::fromUTF8("/filters/Raum \xc3\xbc.cfg"));
    bank->gains[0] = -3.5f;
    return bank;
}
} // namespace

TEST(ServerConformanceTest, PluginRoutesWithoutAudioBackend)
{
    ServerHarness harness(makeBank());
    harness.start();

    const std::string parametersAt0 =
        R"({"isBypassChangeEnabled":true,"isBypassed":false,"masterTrim":0.0,"selectedFilterbank":{"selectedFilterbankIndex":0}})";
    const std::string empty;

    runCases(
        harness,
        {
            {"GET", "/api/v1/is-standalone-app", empty, 200, R"({"isStandaloneApp":false})"},
            {"GET", "/api/v1/audio-parameters", empty, 200, parametersAt0},
            {"GET", "/api/v1/audio-parametersX", empty, 200, parametersAt0},
            {"HEAD", "/api/v1/audio-parameters", empty, 200, empty},
            {"GET", "/api/v1/filter/0/gain", empty, 200,
             R"({"gainDb":-3.5,"maximumGainDb":12.0,"minimumGainDb":-12.0})"},
            {"GET", "/api/v1/filter/5/gain", empty, 200,
             R"({"gainDb":0.0,"maximumGainDb":12.0,"minimumGainDb":-12.0})"},
            {"GET", "/api/v1/filter/7/gain", empty, 404, empty},
            {"GET", "/api/v1/filter/0/files", empty, 200, R"({"loadedFilterFile":"a.wav"})"},
            {"GET", "/api/v1/filter/1/files", empty, 200, "{\"loadedFilterFile\":\"Raum \xc3\xbc.cfg\"}"},
            {"GET", "/api/v1/filter/2/files", empty, 200, R"({"loadedFilterFile":null})"},
            {"GET", "/api/v1", empty, 404, empty},
            {"GET", "/api/v2/audio-parameters", empty, 404, empty},
            {"GET", "/api/v1x/audio-parameters", empty, 200, parametersAt0},
            {"GET", "/apiary.png", empty, 404, empty},
            {"GET", "/index.html", empty, 404, empty},
            {"GET", "/%FF", empty, 404, empty},
            {"GET", "/api/v1/filter/0/gain%FF", empty, 404, empty},
            {"GET", "/api/v1/audio-parameters%FF", empty, 200, parametersAt0},
            {"GET", "/api/v1/audio-settings", empty, 500, noAudioBackend},
            {"PATCH", "/api/v1/audio-settings", "{}", 500, noAudioBackend},
            {"PATCH", "/api/v1/audio-settings", "not json", 500, noAudioBackend},
            {"PUT", "/api/v1/audio-device-type", R"({"audioDeviceTypeName":"ALSA"})", 500, noAudioBackend},
            {"PUT", "/api/v1/filter/2/select", empty, 400,
             R"j({"message":"cannot select a filterbank without loaded filter file(s)","selectedFilterbankIndex":0,"statusCode":400})j"},
            {"PUT", "/api/v1/filter/1/select", empty, 200, R"({"selectedFilterbankIndex":1})"},
            {"PUT", "/api/v1/filter/1/select", empty, 200, R"({"selectedFilterbankIndex":1})"},
            {"PUT", "/api/v1/filter/6/select", empty, 404, empty},
            {"PUT", "/api/v1/filter/2/gain", "not json", 400,
             R"({"message":"setting parameters of a filterbank without a loaded filter is not allowed"})"},
            {"PUT", "/api/v1/filter/0/gain", R"({"gain":1})", 400,
             R"({"message":"Failed to parse Filterbank Gain: [json.exception.out_of_range.403] key 'gainDb' not found"})"},
            {"PUT", "/api/v1/filter/0/gain", "{", 400, messageBody(parseErrorOf("{"))},
            {"PUT", "/api/v1/filter/0/gain", R"({"gainDb":6})", 200,
             R"({"gainDb":6.0,"maximumGainDb":12.0,"minimumGainDb":-12.0})"},
            {"PUT", "/api/v1/filter/6/gain", R"({"gainDb":6})", 404, empty},
            {"PUT", "/api/v1/audio-parameters", R"({"isBypassed":true,"masterTrim":0.1})", 200,
             R"({"isBypassChangeEnabled":true,"isBypassed":true,"masterTrim":0.10000000149011612,"selectedFilterbank":{"selectedFilterbankIndex":1}})"},
            {"PUT", "/api/v1/audio-parameters", R"({"isBypassed":1,"masterTrim":0})", 400,
             R"({"message":"Failed to parse AudioParameters: [json.exception.type_error.302] type must be boolean, but is number"})"},
            {"PUT", "/api/v1/audio-parameters", R"({"isBypassed":false,"masterTrim":-2})", 200,
             R"({"isBypassChangeEnabled":true,"isBypassed":false,"masterTrim":-2.0,"selectedFilterbank":{"selectedFilterbankIndex":1}})"},
            {"PUT", "/api/v1/audio-parameters", empty, 400, messageBody(parseErrorOf(""))},
            {"DELETE", "/api/v1/audio-parameters", empty, 404, empty},
            {"OPTIONS", "/api/v1/audio-parameters", empty, 200, empty, preflight("PUT, OPTIONS")},
            {"OPTIONS", "/api/v1/audio-device-type", empty, 200, empty, preflight("PUT, OPTIONS")},
            {"OPTIONS", "/api/v1/audio-settings", empty, 200, empty, preflight("PATCH, OPTIONS")},
            {"OPTIONS", "/api/v1/filter/3/gain", empty, 200, empty, preflight("PUT, OPTIONS")},
            {"OPTIONS", "/api/v1/filter/3/files", empty, 200, empty, preflight("POST, OPTIONS")},
            {"OPTIONS", "/api/v1/filter/6/files", empty, 404, empty},
            {"OPTIONS", "/api/v1/filter/3/select", empty, 404, empty},
            {"OPTIONS", "/api/v1/stop", empty, 404, empty},
        });
}

TEST(ServerConformanceTest, AudioSettingsRoutesWithAnAudioBackend)
{
    auto audio = std::make_shared<FakeAudioBackend>();
    ServerHarness harness(makeBank(), audio, true);
    harness.start();

    const auto merged = [](const std::string& deviceType, int sampleRate, const std::string& message = {})
    {
        return std::string(R"({"availableBufferSizes":[128,256],"availableSampleRates":[44100,48000],)") +
               R"("bufferSize":256,"deviceTypeName":")" + deviceType +
               R"(","deviceTypeNames":["ALSA","JACK"],)" +
               R"("inputChannels":[{"isActive":true,"name":"L"}],"inputDeviceName":"in","inputDeviceNames":[],)" +
               R"("isInputMuted":false,)" + (message.empty() ? "" : R"("message":")" + message + R"(",)") +
               R"("outputChannels":[],"outputDeviceName":"out","outputDeviceNames":[],"sampleRate":)" +
               std::to_string(sampleRate) + "}";
    };
    const std::string empty;

    runCases(
        harness,
        {
            {"GET", "/api/v1/is-standalone-app", empty, 200, R"({"isStandaloneApp":true})"},
            {"GET", "/api/v1/audio-settings", empty, 200, merged("ALSA", 48000)},
            {"GET", "/api/v1/audio-settingsX", empty, 200, merged("ALSA", 48000)},
            {"PATCH", "/api/v1/audio-settings", R"({"sampleRate":44100.7,"bufferSize":"x"})", 200,
             merged("ALSA", 44100)},
            {"PATCH", "/api/v1/audio-settings", "[", 400, messageBody(parseErrorOf("["))},
            {"PUT", "/api/v1/audio-device-type", R"({"audioDeviceTypeName":"JACK"})", 200,
             merged("JACK", 44100)},
            {"PUT", "/api/v1/audio-device-type", R"({"audioDeviceTypeName":"CoreAudio"})", 400,
             merged("JACK", 44100, "Failed to change audio device type: no such type: CoreAudio")},
            {"PUT", "/api/v1/audio-device-type", "{}", 400, R"({"message":"missing property"})"},
            {"PUT", "/api/v1/audio-device-type", "[1]", 400, R"({"message":"missing property"})"},
            {"PUT", "/api/v1/audio-device-type", R"({"audioDeviceTypeName":3})", 400,
             R"({"message":"Failed to parse audio device type: [json.exception.type_error.302] type must be string, but is number"})"},
        });

    // The device side's failures: codes below 4 blame the request, the others the device.
    for (const auto& [kind, status] : {std::pair{3, 400}, std::pair{4, 500}})
    {
        audio->settingsError = zavo::web::AudioSettingsError{static_cast<std::uint8_t>(kind), "rate refused"};
        runCases(harness, {{"PATCH", "/api/v1/audio-settings", R"({"sampleRate":1})", status,
                            merged("JACK", 44100, "rate refused")}});
    }
    EXPECT_TRUE(harness.log->waitFor("Error when setting audio settings: rate refused"));
}

TEST(ServerConformanceTest, SmallerBankAndMissingOrFailingBackend)
{
    ServerHarness smallBank(makeBank(4));
    smallBank.start();
    runCases(smallBank,
             {
                 {"GET", "/api/v1/filter/4/gain", "", 400, R"({"message":"Filter ID is out of range!"})"},
                 {"GET", "/api/v1/filter/3/gain", "", 200,
                  R"({"gainDb":0.0,"maximumGainDb":12.0,"minimumGainDb":-12.0})"},
                 {"GET", "/api/v1/filter/5/files", "", 200, R"({"loadedFilterFile":null})"},
                 {"PUT", "/api/v1/filter/4/select", "", 404,
                  R"({"message":"invalid filter index","selectedFilterbankIndex":0,"statusCode":404})"},
             });

    const std::string noBackend = R"({"message":"No plugin processor backend"})";
    ServerHarness noConvolver(nullptr);
    noConvolver.start();
    runCases(noConvolver,
             {
                 {"GET", "/api/v1/audio-parameters", "", 500, noBackend},
                 {"PUT", "/api/v1/audio-parameters", R"({"isBypassed":true,"masterTrim":0})", 500, noBackend},
                 {"GET", "/api/v1/filter/0/gain", "", 500, noBackend},
                 {"PUT", "/api/v1/filter/0/gain", R"({"gainDb":1})", 500, noBackend},
                 {"GET", "/api/v1/filter/0/files", "", 500, noBackend},
                 {"PUT", "/api/v1/filter/0/select", "", 500,
                  R"({"message":"No plugin processor backend","statusCode":500})"},
             });

    // A backend that throws must not take the server down nor show its text to the client.
    auto failing = makeBank();
    failing->throwOnRead = true;
    ServerHarness throwing(failing);
    throwing.start();
    runCases(throwing,
             {{"GET", "/api/v1/audio-parameters", "", 500, R"({"message":"Internal server error"})"},
              {"GET", "/api/v1/filter/0/gain", "", 200,
               R"({"gainDb":-3.5,"maximumGainDb":12.0,"minimumGainDb":-12.0})"}});
}

TEST(ServerConformanceTest, ServerLogLines)
{
    ServerHarness harness(makeBank());
    harness.start();
    auto client = harness.client();
    const auto& log = *harness.log;

    EXPECT_TRUE(
        log.contains("Initialized server at http://0.0.0.0:" + std::to_string(harness.server.port())));

    ASSERT_TRUE(client->Get("/api/v1/is-standalone-app"));
    EXPECT_TRUE(log.waitFor("Request: GET/api/v1/is-standalone-app\nBody: "));
    ASSERT_TRUE(client->Get("/api/v1/audio-parameters?x=1"));
    EXPECT_TRUE(log.waitFor("Requested filepath: api/v1/audio-parameters"));
    EXPECT_TRUE(log.waitFor("Request: GET/api/v1/audio-parameters\nBody: "));
    for (const auto& entry : log.snapshot())
        EXPECT_NE(entry, "Requested filepath: api/v1/is-standalone-app");

    ASSERT_TRUE(client->Put("/api/v1/filter/2/gain", "{}", "application/json"));
    EXPECT_TRUE(log.waitFor("Request: PUT/api/v1/filter/2/gain\nBody: {}"));

    ASSERT_TRUE(client->Put("/api/v1/filter/0/gain", R"({"gain":1})", "application/json"));
    EXPECT_TRUE(log.waitFor(
        "ApiHandler: exception while parsing JSON file"
        "Failed to parse Filterbank Gain: [json.exception.out_of_range.403] key 'gainDb' not found"));

    ASSERT_TRUE(client->Options("/api/v1/filter/3/select"));
    EXPECT_TRUE(log.waitFor("Request: OPTIONS/api/v1/filter/3/select\nBody: "));
}
