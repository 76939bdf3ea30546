// The defences against web pages that reach the server through the user's browser, and the
// limits on what a request may cost.
#include "RequestGuard.h"
#include "AccessLog.h"
#include "WebTestSupport.h"

#include <cstdlib>

using namespace zavo::test;
using zavo::web::RequestGuard;

namespace
{
// Shared empty value for a missing Host, a missing Origin, or a refusal that does not come, that
// is, a request the guard lets through.
const std::optional<std::string> none;
} // namespace

// Each row feeds method, Host and Origin to check and expects its refusal text, or none when the
// request passes. Loopback addresses, localhost and the configured names pass in any case, with or
// without a port, and a missing Host passes. A name that only begins with an allowed one, an
// unclosed bracket, an empty Host or a:b:c is refused, whatever the method.
TEST(RequestGuardTest, HostAndOriginRules)
{
    const RequestGuard guard({"Studio-PC", "mixer.lan"});
    const std::string hostRefused = "Host name not allowed";
    const std::string originRefused = "Cross-origin request refused";

    const struct
    {
        std::string method;
        std::optional<std::string> host;
        std::optional<std::string> origin;
        std::optional<std::string> refusal;
    } cases[] = {
        {"GET", "127.0.0.1:8080", none, none},
        {"GET", "192.168.1.20:8080", none, none},
        {"GET", "[::1]:8080", none, none},
        {"GET", "[fe80::1]", none, none},
        {"GET", "localhost:8080", none, none},
        {"GET", "LOCALHOST", none, none},
        {"GET", "studio-pc:8080", none, none},
        {"GET", "mixer.lan", none, none},
        {"GET", none, none, none},
        {"GET", "evil.example:8080", none, hostRefused},
        {"OPTIONS", "evil.example:8080", none, hostRefused},
        {"GET", "localhost.evil.example", none, hostRefused},
        {"GET", "127.0.0.1.nip.io:8080", none, hostRefused},
        {"GET", "[::1", none, hostRefused},
        {"GET", "", none, hostRefused},
        {"GET", "a:b:c", none, hostRefused},
        // Reads may come from any page: the browser keeps their answers from it.
        {"GET", "127.0.0.1:8080", "http://evil.example", none},
        {"HEAD", "127.0.0.1:8080", "http://evil.example", none},
        {"OPTIONS", "127.0.0.1:8080", "http://evil.example", none},
        {"PUT", "127.0.0.1:8080", "http://evil.example", originRefused},
        {"POST", "127.0.0.1:8080", "http://evil.example", originRefused},
        {"PATCH", "127.0.0.1:8080", "null", originRefused},
        {"DELETE", "127.0.0.1:8080", "file://", originRefused},
        {"PUT", "127.0.0.1:8080", "http://127.0.0.1:9090", originRefused},
        {"PUT", "127.0.0.1:8080", "https://127.0.0.1:8080", originRefused},
        {"PUT", none, "http://127.0.0.1:8080", originRefused},
        {"PUT", "127.0.0.1:8080", "http://127.0.0.1:8080", none},
        {"PUT", "Localhost:8080", "http://localhost:8080", none},
        {"PUT", "studio-pc", "http://Studio-PC", none},
        {"PUT", "studio-pc:80", "http://studio-pc", none},
        {"PUT", "[::1]:8080", "http://[::1]:8080", none},
        {"PUT", "127.0.0.1:8080", "http://localhost:8888", none},
        {"PUT", "127.0.0.1:8080", none, none},
    };

    for (const auto& testCase : cases)
        EXPECT_EQ(guard.check(testCase.method, testCase.host, testCase.origin), testCase.refusal)
            << testCase.method << " host " << testCase.host.value_or("(none)") << " origin "
            << testCase.origin.value_or("(none)");
}

// The variable holds a comma-separated list: spaces around entries are dropped, empty entries are
// skipped and case is ignored, as the Studio.Example and double-comma input shows. The machine's
// own host name, bare or with .local, passes too.
TEST(RequestGuardTest, AllowListFromTheEnvironmentAndThisMachinesName)
{
    setenv(RequestGuard::allowedHostsVariable, "mixer.lan, Studio.Example,,", 1);
    const auto guard = RequestGuard::fromEnvironment();
    // Unset at once so later tests see no list; the guard built above still holds the names.
    unsetenv(RequestGuard::allowedHostsVariable);

    EXPECT_EQ(guard.check("GET", "mixer.lan:8080", none), std::nullopt);
    EXPECT_EQ(guard.check("GET", "studio.example", none), std::nullopt);
    EXPECT_NE(guard.check("GET", "other.example", none), std::nullopt);

    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
    EXPECT_EQ(guard.check("GET", std::string(name) + ":8080", none), std::nullopt);
    EXPECT_EQ(guard.check("GET", std::string(name) + ".local", none), std::nullopt);
    // A guard built after the unset refuses mixer.lan, so each guard takes the list as it stands
    // when fromEnvironment runs.
    EXPECT_NE(RequestGuard::fromEnvironment().check("GET", "mixer.lan", none), std::nullopt);
}

TEST(RequestGuardTest, RefusalsOverHttpComeBeforeAnyHandler)
{
    auto bank = std::make_shared<FakeConvolverBackend>();
    bank->files[0] = juce::File("/filters/a.wav");
    ServerHarness harness(bank);
    harness.start();
    auto client = harness.client();
    const auto self = "http://127.0.0.1:" + std::to_string(harness.server.port());

    const auto rebound = client->Get("/api/v1/audio-parameters", {{"Host", "evil.example"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    EXPECT_EQ(rebound->body, R"({"message":"Host name not allowed"})");
    EXPECT_EQ(rebound->get_header_value("Access-Control-Allow-Origin"), "http://localhost:8888");

    const auto foreign = client->Put("/api/v1/filter/0/gain", {{"Origin", "http://evil.example"}},
                                     R"({"gainDb":9})", "application/json");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    EXPECT_EQ(foreign->body, R"({"message":"Cross-origin request refused"})");
    // The gain stays at its unset value of 0, which shows no handler ran for the refused PUT.
    EXPECT_EQ(bank->filterGainInfo(0).gainDb, 0.0f);

    for (const auto& origin : {self, std::string("http://localhost:8888")})
    {
        const auto allowed =
            client->Put("/api/v1/filter/0/gain", {{"Origin", origin}}, R"({"gainDb":3})", "application/json");
        ASSERT_TRUE(allowed);
        EXPECT_EQ(allowed->status, 200) << origin;
    }

    // Refused requests are logged; their bodies are never read.
    EXPECT_TRUE(harness.log->waitFor("Request: PUT/api/v1/filter/0/gain\nBody: "));
    EXPECT_TRUE(harness.log->waitFor("Request: GET/api/v1/audio-parameters\nBody: "));
}

// Two limits: a body announced over apiBodyLimit is refused from its headers alone, and a body
// under that limit but longer than maxLoggedBodyBytes is served in full and logged only in part.
TEST(RequestGuardTest, BodiesAreLimitedAndLoggedOnlyInPart)
{
    ServerHarness harness(std::make_shared<FakeConvolverBackend>());
    harness.start();

    // A body announced one byte over the limit is refused before any of it is sent, never
    // handed to a handler, and its connection ends: what follows is not taken for a request.
    const auto tooLong = zavo::web::Server::apiBodyLimit + 1;
    RawSocket connection;
    ASSERT_TRUE(connection.connect(harness.server.port()));
    ASSERT_TRUE(
        connection.send("PUT /api/v1/audio-parameters HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                        std::to_string(tooLong) + "\r\n\r\n"));
    const auto refusal = connection.readAnswer(3000);
    EXPECT_EQ(refusal.rfind("HTTP/1.1 413 ", 0), 0u);
    EXPECT_NE(refusal.find("\r\nConnection: close\r\n"), std::string::npos) << refusal;
    EXPECT_TRUE(connection.peerClosed(3000));

    auto client = harness.client();
    // A long body that is still accepted: the log keeps its start and its length.
    const std::string padded = R"({"isBypassed":false,"masterTrim":1)" + std::string(6000, ' ') + "}";
    const auto accepted = client->Put("/api/v1/audio-parameters", padded, "application/json");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    EXPECT_TRUE(harness.log->waitFor(
        "Request: PUT/api/v1/audio-parameters\nBody: " + padded.substr(0, zavo::web::maxLoggedBodyBytes) +
        "\n(body truncated: 4096 of " + std::to_string(padded.size()) + " bytes)"));
}

// An entry is Request:, the method and path run together, a line break, Body: and the body. A body
// of exactly 4096 bytes is kept whole; a longer one is cut to 4096 and followed by a note giving
// the received size.
TEST(RequestGuardTest, AccessLogEntries)
{
    using zavo::web::accessLogEntry;
    const std::string limit(zavo::web::maxLoggedBodyBytes, 'x');
    EXPECT_EQ(accessLogEntry("PUT", "/api/v1/filter/2/gain", "{}"),
              "Request: PUT/api/v1/filter/2/gain\nBody: {}");
    EXPECT_EQ(accessLogEntry("GET", "/", ""), "Request: GET/\nBody: ");
    EXPECT_EQ(accessLogEntry("PUT", "/p", limit), "Request: PUT/p\nBody: " + limit);
    EXPECT_EQ(accessLogEntry("PUT", "/p", limit + "yz"),
              "Request: PUT/p\nBody: " + limit + "\n(body truncated: 4096 of 4098 bytes)");
    // Whatever the client sent is escaped; the truncation counts the bytes received.
    EXPECT_EQ(accessLogEntry("G\x1b"
                             "ET",
                             "/a\nb", "\x7f"),
              "Request: G\\x1bET/a\\x0ab\nBody: \\x7f");
    // The cut counts raw bytes before escaping: the leading line break takes one of the 4096, so
    // the entry holds \x0a and 4095 x, and the note counts 4097 bytes received.
    EXPECT_EQ(accessLogEntry("PUT", "/p", "\n" + limit),
              "Request: PUT/p\nBody: \\x0a" + limit.substr(1) + "\n(body truncated: 4096 of 4097 bytes)");
}

// A parse error whose library text quotes an invalid byte must still reach the client as valid
// JSON.
TEST(RequestGuardTest, InvalidUtf8InAnErrorTextStillGivesJson)
{
    auto bank = std::make_shared<FakeConvolverBackend>();
    bank->files[0] = juce::File("/filters/a.wav");
    ServerHarness harness(bank);
    harness.start();
    auto client = harness.client();

    const std::string body = "\xff\xfe";
    // The expected text starts from the library's own message for the same body, so only the byte
    // substitution is checked, not the wording.
    auto expected = zavo::web::json_ex::tryParse(body).error().message;
    ASSERT_NE(expected.find('\xff'), std::string::npos) << "the library's text no longer quotes the byte";
    // EF BF BD is U+FFFD, the replacement character, in UTF-8; the answer is expected to carry it
    // where the library quoted the raw 0xFF.
    expected.replace(expected.find('\xff'), 1, "\xef\xbf\xbd");

    const auto answer = client->Put("/api/v1/filter/0/gain", body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    const auto parsed = zavo::web::json_ex::tryParse(answer->body);
    ASSERT_TRUE(parsed) << answer->body;
    EXPECT_EQ(parsed->at("message").get<std::string>(), expected);
}
