/*
 * Checks the web API's JSON records and helpers against exact expected text. Records are turned
 * into json and written by dumpJson, which sorts keys, writes floats as their widened double and
 * writes empty lists as []. The readers for settable audio parameters, gain and device type name
 * give either a value or an error holding the JSON library's exception message. The audio settings
 * options reader drops each ill-typed member instead of failing. The Utils cases cover strict
 * parsing through json_ex::tryParse, JSON error bodies from ApiErrorHandler::setMessage and the
 * escaped log entry for an uploaded file.
 */
#include "RecordsJson.h"
#include "Utils.h"

#include <gtest/gtest.h>

using namespace zavo::web;
using nlohmann::json;

// Keys come out sorted, so isBypassChangeEnabled precedes isBypassed whatever the member order. A
// float is written as the double it widens to: 0.1f gives 0.10000000149011612, while -12.0f keeps
// its fraction as -12.0 rather than -12. The UTF-8 file name is written unescaped.
TEST(RecordsJsonTest, RecordsHaveTheirExactText)
{
    AudioSettings settings;
    settings.deviceTypeName = "ALSA";
    settings.inputDeviceName = "in";
    settings.outputDeviceName = "out";
    settings.isInputMuted = true;
    settings.sampleRate = 48000;
    settings.bufferSize = 256;
    // Output channels and the device name lists are left empty, so the expected text shows them as
    // [] rather than leaving them out.
    settings.inputChannels = {{"L", true}, {"R", false}};

    SupportedAudioSettings supported;
    supported.deviceTypeNames = {"ALSA"};
    supported.availableSampleRates = {44100, 48000};
    supported.availableBufferSizes = {64};

    const struct
    {
        const char* name;
        json value;
        const char* text;
    } cases[] = {
        {"audio parameters", AudioParameters{true, false, 0.1f, {3}},
         R"({"isBypassChangeEnabled":false,"isBypassed":true,"masterTrim":0.10000000149011612,)"
         R"("selectedFilterbank":{"selectedFilterbankIndex":3}})"},
        {"integral float", AudioParameters{false, true, -12.0f, {0}},
         R"({"isBypassChangeEnabled":true,"isBypassed":false,"masterTrim":-12.0,"selectedFilterbank":{"selectedFilterbankIndex":0}})"},
        {"selected filterbank", SelectedFilterbank{5}, R"({"selectedFilterbankIndex":5})"},
        {"gain info", GainInfo{0.0f, -12.0f, 12.0f},
         R"({"gainDb":0.0,"maximumGainDb":12.0,"minimumGainDb":-12.0})"},
        {"no file", GetFilterFilesResponse{}, R"({"loadedFilterFile":null})"},
        {"file with non-ASCII name", GetFilterFilesResponse{"Raum \xc3\xbc.wav"},
         "{\"loadedFilterFile\":\"Raum \xc3\xbc.wav\"}"},
        {"channel", ChannelInfo{"L", true}, R"({"isActive":true,"name":"L"})"},
        {"audio settings", settings,
         R"({"bufferSize":256,"deviceTypeName":"ALSA","inputChannels":[{"isActive":true,"name":"L"},)"
         R"({"isActive":false,"name":"R"}],"inputDeviceName":"in","isInputMuted":true,"outputChannels":[],)"
         R"("outputDeviceName":"out","sampleRate":48000})"},
        {"supported settings", supported,
         R"({"availableBufferSizes":[64],"availableSampleRates":[44100,48000],"deviceTypeNames":["ALSA"],)"
         R"("inputDeviceNames":[],"outputDeviceNames":[]})"},
    };

    for (const auto& testCase : cases)
        EXPECT_EQ(dumpJson(testCase.value), testCase.text) << testCase.name;
}

TEST(RecordsJsonTest, SettableAudioParametersAndGainFromBodies)
{
    const struct
    {
        const char* body;
        std::string expected; ///< "bypassed trim", "-" for a member left out, or the error text
    } cases[] = {
        {R"({"isBypassed":true,"masterTrim":-3.5,"other":1})", "true -3.5"},
        {R"({"masterTrim":2,"isBypassed":false})", "false 2.0"},
        {R"({"isBypassed":true})", "true -"},
        {R"({"masterTrim":-6,"other":true})", "- -6.0"},
        {R"({})", "[json.exception.out_of_range.403] key 'isBypassed' not found"},
        {R"({"other":1})", "[json.exception.out_of_range.403] key 'isBypassed' not found"},
        {R"({"isBypassed":1,"masterTrim":0})",
         "[json.exception.type_error.302] type must be boolean, but is number"},
        {R"({"isBypassed":null})", "[json.exception.type_error.302] type must be boolean, but is null"},
        {R"({"isBypassed":true,"masterTrim":"0"})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"masterTrim":true})", "[json.exception.type_error.302] type must be number, but is boolean"},
        {R"({"isBypassed":true,"masterTrim":1e39})",
         "[json.exception.out_of_range.406] number overflow reading 'masterTrim'"},
        {R"([1,2])", "[json.exception.type_error.304] cannot use at() with array"},
        {R"(3)", "[json.exception.type_error.304] cannot use at() with number"},
    };

    // Present members go through dumpJson, so a masterTrim read from the integer 2 prints as 2.0,
    // showing it was stored as a float.
    const auto member = [](const auto& value) { return value ? dumpJson(*value) : std::string("-"); };
    for (const auto& testCase : cases)
    {
        const auto body = json_ex::tryParse(testCase.body);
        ASSERT_TRUE(body) << testCase.body;
        const auto parameters = readSettableAudioParameters(*body);
        const auto actual = parameters ? member(parameters->isBypassed) + " " + member(parameters->masterTrim)
                                       : parameters.error();
        EXPECT_EQ(actual, testCase.expected) << testCase.body;
    }

    // An integer gainDb is taken as a float, and -1e300, outside float range, is reported as
    // overflow instead of becoming an infinity.
    EXPECT_EQ(readGainDb(json::parse(R"({"gainDb":-6})")).value(), -6.0f);
    EXPECT_EQ(readGainDb(json::parse(R"({"gain":-6})")).error(),
              "[json.exception.out_of_range.403] key 'gainDb' not found");
    EXPECT_EQ(readGainDb(json::parse(R"({"gainDb":-1e300})")).error(),
              "[json.exception.out_of_range.406] number overflow reading 'gainDb'");
}

// readAudioSettingsOptions never fails: a member is kept only when present, well typed and in
// range. Integer members truncate toward zero, so 2.9 gives 2 and -3.7 gives -3. The string "512",
// the number 7 as a device name, 0 as isInputMuted, and 1e12 or -1e300 as counts are all dropped.
// A body that is not an object gives no members.
TEST(RecordsJsonTest, AudioSettingsOptionsTakeOnlyWellTypedMembers)
{
    const auto describe = [](const AudioSettingsOptions& options)
    {
        const auto text = [](const auto& value) -> std::string
        {
            if (!value)
                return "-";
            // Strings are shown as they are; other members go through std::to_string, so a true
            // isInputMuted prints as 1.
            if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::string>)
                return *value;
            else
                return std::to_string(*value);
        };
        return text(options.inputDeviceName) + " " + text(options.outputDeviceName) + " " +
               text(options.isInputMuted) + " " + text(options.sampleRate) + " " + text(options.bufferSize);
    };

    const struct
    {
        const char* body;
        const char* expected;
    } cases[] = {
        {R"({"sampleRate":2.9,"bufferSize":"512"})", "- - - 2 -"},
        {R"({"inputDeviceName":"hw:0","outputDeviceName":7,"isInputMuted":true,"bufferSize":-3.7})",
         "hw:0 - 1 - -3"},
        {R"({"sampleRate":1e12,"bufferSize":-1e300,"isInputMuted":0})", "- - - - -"},
        {R"({})", "- - - - -"},
        {R"([48000])", "- - - - -"},
        {R"(48000)", "- - - - -"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(describe(readAudioSettingsOptions(json::parse(testCase.body))), testCase.expected)
            << testCase.body;
}

// A key absent from an object and a body that is not an object both count as Missing. Null or a
// number under the key is a type error carrying the library's message.
TEST(RecordsJsonTest, AudioDeviceTypeNameTellsMissingFromWrongType)
{
    using Kind = DeviceTypeNameError::Kind;
    const struct
    {
        const char* body;
        std::string expected; ///< the name, "missing", or the error text
    } cases[] = {
        {R"({"audioDeviceTypeName":"JACK","other":1})", "JACK"},
        {R"({})", "missing"},
        {R"(["audioDeviceTypeName"])", "missing"},
        {R"("JACK")", "missing"},
        {R"({"audioDeviceTypeName":null})",
         "[json.exception.type_error.302] type must be string, but is null"},
        {R"({"audioDeviceTypeName":3})",
         "[json.exception.type_error.302] type must be string, but is number"},
    };
    for (const auto& testCase : cases)
    {
        const auto name = readAudioDeviceTypeName(json::parse(testCase.body));
        const auto text = name                                 ? *name
                          : name.error().kind == Kind::Missing ? std::string("missing")
                                                               : name.error().text;
        EXPECT_EQ(text, testCase.expected) << testCase.body;
        if (!name)
        {
            // The error text is empty exactly when the kind is Missing, so either one tells the
            // two cases apart.
            EXPECT_EQ(name.error().text.empty(), name.error().kind == Kind::Missing) << testCase.body;
        }
    }
}

// tryParse refuses an empty text, a second value after the first, single quotes, comments and
// invalid UTF-8, but allows whitespace around one value. 1e400 fails as out of range instead of
// parsing as infinity.
TEST(UtilsTest, TryParseIsStrict)
{
    const struct
    {
        std::string text;
        const char* expected; ///< the value's JSON text, or the start of the error
    } cases[] = {
        {"", "[json.exception.parse_error.101]"},
        {"{} {}", "[json.exception.parse_error.101]"},
        {"{'a':1}", "[json.exception.parse_error.101]"},
        {"{\"a\":1 /* note */}", "[json.exception.parse_error.101]"},
        {"  {}  ", "{}"},
        {"42", "42"},
        {"1e400", "[json.exception.out_of_range.406]"},
        {"\"\xff\"", "[json.exception.parse_error.101]"},
    };
    for (const auto& testCase : cases)
    {
        const auto parsed = json_ex::tryParse(testCase.text);
        const auto actual = parsed ? dumpJson(*parsed) : parsed.error().message;
        // Only the start is compared, since the library's messages go on with positions and
        // details.
        EXPECT_EQ(actual.substr(0, std::string(testCase.expected).size()), testCase.expected)
            << testCase.text;
    }
}

TEST(UtilsTest, SetMessageWritesAJsonMessageOrNothing)
{
    httplib::Response response;
    response.status = 418;
    response.set_content("kept", "text/plain");
    ApiErrorHandler::setMessage(response, std::nullopt);
    EXPECT_EQ(response.body, "kept");

    // The message is wrapped as {"message":...} with its quotes escaped and the content type set
    // to JSON, while the status stays 418.
    ApiErrorHandler::setMessage(response, "Failed loading: wav file \"x\".wav");
    EXPECT_EQ(response.body, R"({"message":"Failed loading: wav file \"x\".wav"})");
    EXPECT_EQ(response.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(response.status, 418);

    // A file name that is not UTF-8 must still give valid JSON, not an exception.
    ApiErrorHandler::setMessage(response, "bad \xff name");
    EXPECT_TRUE(json::accept(response.body)) << response.body;
}

TEST(UtilsTest, UploadedFileEntry)
{
    EXPECT_EQ(uploadedFileEntry(0, "a.wav"), "file length: 0\nfile name: a.wav\n");
    EXPECT_EQ(uploadedFileEntry(1234, "../x.cfg"), "file length: 1234\nfile name: ../x.cfg\n");
    // A name must not forge a second log entry.
    EXPECT_EQ(uploadedFileEntry(1234, std::string("a\nRequest: GET/\r\0.wav", 21)),
              "file length: 1234\nfile name: a\\x0aRequest: GET/\\x0d\\x00.wav\n");
}
