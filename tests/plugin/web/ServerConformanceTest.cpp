// Walks the route table over loopback with a real HTTP client: status, exact body and
// headers of every route, the preflight answers, the origin header and the access log.
#include "AccessLog.h"
#include "WebTestSupport.h"

#include <nlohmann/json.hpp>

#include <map>

using namespace zavo::test;
using zavo::web::json_ex::tryParse;

namespace
{
// Expected body from every audio-settings route while the harness has no audio backend.
const std::string noAudioBackend =
    R"({"message":"No audio backend set; cannot get nor set audio settings."})";

/** The JSON library's own text for a body it cannot parse. */
std::string parseErrorOf(const std::string& body)
{
    return tryParse(body).error().message;
}

// Built with the server's own dumpJson so the expected body is escaped and laid out exactly as the
// answer is.
std::string messageBody(const std::string& message)
{
    return zavo::web::dumpJson(nlohmann::json{{"message", message}});
}

// Slot 0 holds a.wav at -3.5 dB and slot 1 a name with a UTF-8 ü; the other slots start empty at 0
// dB. There are six slots unless told otherwise.
std::shared_ptr<FakeConvolverBackend> makeBank(int slots = 6)
{
    auto bank = std::make_shared<FakeConvolverBackend>(slots);
    bank->files[0] = juce::File("/filters/a.wav");
    bank->files[1] = juce::File(juce::String::fromUTF8("/filters/Raum \xc3\xbc.cfg"));
    bank->gains[0] = -3.5f;
    return bank;
}
} // namespace

// Rows run in order against one bank, so later rows see state set by earlier ones: once select 1
// succeeds, every audio-parameters answer reports index 1. Routes match loosely, so
// audio-parametersX, /api/v1x/audio-parameters and a trailing %FF still reach the parameters
// handler, while /api/v1 alone, v2 and unknown pages get an empty 404.
TEST(ServerConformanceTest, PluginRoutesWithoutAudioBackend)
{
    ServerHarness harness(makeBank());
    harness.start();

    // The parameters as makeBank leaves them. Later rows show that isBypassed must be a real
    // boolean and that either member alone changes only itself, while an object with neither is
    // refused naming isBypassed. Each preflight lists the route's one write method with OPTIONS;
    // select, stop and index 6 have no preflight and get 404.
    const std::string parametersAt0 =
        R"({"isBypassChangeEnabled":true,"isBypassed":false,"masterTrim":0.0,"selectedFilterbank":{"selectedFilterbankIndex":0}})";
    const std::string empty;

    // Filter indices 6 and 7 get an empty 404 from routing, while 5 reaches the handler. Without
    // an audio backend the audio-settings routes answer 500 whatever the body, even not json.
    // Selecting an empty slot is refused and the index stays 0, and selecting slot 1 twice gives
    // the same answer. A gain PUT on an empty slot is refused before its body is parsed.
    // masterTrim 0.1 comes back as 0.10000000149011612, the float nearest 0.1 printed as a double,
    // and -2 is kept as sent.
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
            // One member alone leaves the other as it is.
            {"PUT", "/api/v1/audio-parameters", R"({"masterTrim":3})", 200,
             R"({"isBypassChangeEnabled":true,"isBypassed":false,"masterTrim":3.0,"selectedFilterbank":{"selectedFilterbankIndex":1}})"},
            {"PUT", "/api/v1/audio-parameters", R"({"isBypassed":true})", 200,
             R"({"isBypassChangeEnabled":true,"isBypassed":true,"masterTrim":3.0,"selectedFilterbank":{"selectedFilterbankIndex":1}})"},
            {"PUT", "/api/v1/audio-parameters", "{}", 400,
             R"({"message":"Failed to parse AudioParameters: [json.exception.out_of_range.403] key 'isBypassed' not found"})"},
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

// With a fake audio backend, the audio routes answer with the full settings as one JSON object,
// keys in alphabetical order. A refused change still returns those settings, with a message added.
TEST(ServerConformanceTest, AudioSettingsRoutesWithAnAudioBackend)
{
    auto audio = std::make_shared<FakeAudioBackend>();
    ServerHarness harness(makeBank(), audio, true);
    harness.start();

    // Builds the expected settings for a device type and sample rate; the fake's other fields stay
    // fixed. A message, when given, sits between isInputMuted and outputChannels, where
    // alphabetical order puts it.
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

    // The PATCH with 44100.7 leaves 44100, so the fraction is dropped, and the string bufferSize
    // is ignored, leaving 256. The switch to JACK keeps that rate, and an unknown type is refused
    // with the settings unchanged. An object without audioDeviceTypeName, or an array, gives
    // missing property; a name of the wrong type gives the library's type error.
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
        // Each pass sets the error the fake reports for the next PATCH; the answer still carries
        // the current JACK settings, with the error text as its message.
        audio->settingsError = zavo::web::AudioSettingsError{static_cast<std::uint8_t>(kind), "rate refused"};
        runCases(harness, {{"PATCH", "/api/v1/audio-settings", R"({"sampleRate":1})", status,
                            merged("JACK", 44100, "rate refused")}});
    }
    EXPECT_TRUE(harness.log->waitFor("Error when setting audio settings: rate refused"));
}

// In a four-slot bank, indices 4 and 5 pass routing and reach the bank. A gain read for 4 is
// refused as out of range with 400, the files read for 5 reports null, and select for 4 gives 404
// with a JSON body.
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
    // With a null backend every plugin route answers 500 naming the missing backend, and select
    // adds its statusCode as it does in its other answers.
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
    // With this flag the parameters read throws and the client gets only a generic 500; the gain
    // read after it still succeeds, so the server keeps serving.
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
    // waitFor only shows that an entry came; this pass checks that no filepath entry was ever
    // written for is-standalone-app.
    for (const auto& entry : log.snapshot())
        EXPECT_NE(entry, "Requested filepath: api/v1/is-standalone-app");

    ASSERT_TRUE(client->Put("/api/v1/filter/2/gain", "{}", "application/json"));
    EXPECT_TRUE(log.waitFor("Request: PUT/api/v1/filter/2/gain\nBody: {}"));

    ASSERT_TRUE(client->Put("/api/v1/filter/0/gain", R"({"gain":1})", "application/json"));
    // A parse failure logs the handler's prefix and the error text run together, with nothing
    // between them.
    EXPECT_TRUE(log.waitFor(
        "ApiHandler: exception while parsing JSON file"
        "Failed to parse Filterbank Gain: [json.exception.out_of_range.403] key 'gainDb' not found"));

    ASSERT_TRUE(client->Options("/api/v1/filter/3/select"));
    EXPECT_TRUE(log.waitFor("Request: OPTIONS/api/v1/filter/3/select\nBody: "));
}

// Sends targets and bodies holding control bytes over a raw socket, byte for byte, and checks that
// the log writes each such byte as a backslash, x and two lowercase hex digits, so client text
// never starts a line of its own.
TEST(ServerConformanceTest, ClientTextInTheLogCannotForgeAnEntry)
{
    ServerHarness harness(makeBank());
    harness.start();

    const std::string forged = "Request: POST/api/v1/stop";
    const std::string forgedInTarget = "Request:%20POST/api/v1/stop";
    // longPrefix is 29 bytes: CR, LF, the 25 of forged, CR, LF; with 5000 x the body is 5029
    // bytes. The cut takes 4096 raw bytes, the 29 of the prefix and 4067 x, before escaping widens
    // CR and LF, and the note reads 4096 of 5029.
    const std::string longPrefix = "\r\n" + forged + "\r\n";
    const std::string longBody = longPrefix + std::string(5000, 'x');
    const std::string delBody = "\x7f";
    // DEL is not valid JSON, and the library's message quotes it raw; the log line must carry it
    // escaped as \x7f.
    const auto parseError = parseErrorOf(delBody);
    ASSERT_NE(parseError.find(delBody), std::string::npos) << "the library's text no longer quotes the byte";
    auto escapedParseError = parseError;
    escapedParseError.replace(escapedParseError.find(delBody), 1, "\\x7f");

    const struct
    {
        std::string method;
        std::string target; // as sent on the request line
        std::string body;
        int status;
        // The exact log entries the row must produce. Percent-escapes in the target are decoded
        // before escaping, so %0A shows as \x0a and %20 as a space; the three-byte body is built
        // with an explicit length so its NUL is kept.
        std::vector<std::string> entries;
    } cases[] = {
        {"PUT",
         "/api/v1/audio-parameters%0A" + forgedInTarget,
         "{}\n" + forged,
         404,
         {"Request: PUT/api/v1/audio-parameters\\x0a" + forged + "\nBody: {}\\x0a" + forged}},
        {"PUT",
         "/api/v1/filter/0/gain%0D%00",
         std::string("\r\n\0", 3),
         404,
         {"Request: PUT/api/v1/filter/0/gain\\x0d\\x00\nBody: \\x0d\\x0a\\x00"}},
        {"GET",
         "/x%1B[2J%7F%09%0B%0C%00y",
         "",
         404,
         {"Requested filepath: x\\x1b[2J\\x7f\\x09\\x0b\\x0c\\x00y",
          "Request: GET/x\\x1b[2J\\x7f\\x09\\x0b\\x0c\\x00y\nBody: "}},
        // A line break keeps a path off the page route: the library answers 404 itself.
        {"GET", "/x%0A" + forgedInTarget, "", 404, {"Request: GET/x\\x0a" + forged + "\nBody: "}},
        {"PUT",
         "/api/v1/audio-parameters",
         delBody,
         400,
         {"ApiHandler: exception while parsing JSON file" + escapedParseError,
          "Request: PUT/api/v1/audio-parameters\nBody: \\x7f"}},
        {"PUT",
         "/api/v1/audio-parameters",
         longBody,
         400,
         {"Request: PUT/api/v1/audio-parameters\nBody: \\x0d\\x0a" + forged + "\\x0d\\x0a" +
          std::string(zavo::web::maxLoggedBodyBytes - longPrefix.size(), 'x') +
          "\n(body truncated: 4096 of " + std::to_string(longBody.size()) + " bytes)"}},
    };

    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.method + " " + row.target);
        RawSocket connection;
        ASSERT_TRUE(connection.connect(harness.server.port()));
        ASSERT_TRUE(connection.send(row.method + " " + row.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                    "Content-Length: " + std::to_string(row.body.size()) + "\r\n\r\n" +
                                    row.body));
        const auto answer = connection.readAnswer();
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(row.status)) << answer;
        for (const auto& entry : row.entries)
            EXPECT_TRUE(harness.log->waitFor(entry)) << entry;
    }

    // Every line of every entry is one the server wrote itself: none was made by a client.
    for (const auto& entry : harness.log->snapshot())
        for (const auto& line : juce::StringArray::fromLines(juce::String::fromUTF8(entry.c_str())))
            EXPECT_FALSE(line.startsWith(forged)) << entry;
}
