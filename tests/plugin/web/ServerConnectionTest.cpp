// The server's own connection handling over loopback, with raw sockets where an HTTP client
// would not misbehave: refusals that end their connection, limits on heads and bodies,
// chunked and pipelined requests, "100 Continue", and slow, idle or hostile clients that must
// leave everyone else served and never hold up the server's destruction.
#include "Compression.h"
#include "Reception.h"
#include "SlowClients.h"
#include "WebTestSupport.h"

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <ostream>

using namespace zavo::test;
using Clock = std::chrono::steady_clock;

namespace
{
// A GET on this path answers 200 with fromPlugin as its body, so the tests use it as a probe that
// a connection, or the server as a whole, still serves requests.
const std::string isStandalone = "/api/v1/is-standalone-app";
const std::string fromPlugin = R"({"isStandaloneApp":false})";
// Ends in CR LF like every field, so a head built from it still needs one more "\r\n" to close it.
const std::string host = "Host: 127.0.0.1\r\n";
// Bounds each read of an answer and each wait for the server to close, so a server that never
// answers fails the test instead of hanging it.
constexpr int answerWithinMs = 3000;

// Cuts at the first CR LF; when there is none, find gives npos and substr keeps the whole text, so
// an empty answer gives an empty status line.
std::string statusLine(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

// Everything after the first blank line, e.g. "HTTP/1.1 200 OK\r\nA: b\r\n\r\n{}" gives "{}"; an
// answer whose head never ended gives an empty body.
std::string bodyOf(const std::string& answer)
{
    const auto headEnd = answer.find("\r\n\r\n");
    return headEnd == std::string::npos ? std::string() : answer.substr(headEnd + 4);
}

// Matches a field only as a whole line: "Connection: close" is not found inside "Connection:
// close, x".
bool hasField(const std::string& answer, const std::string& field)
{
    // Keeping two bytes past the head's last field keeps its closing CR LF, so the last field
    // matches too; the status line is never matched because nothing before it supplies the leading
    // CR LF.
    return answer.substr(0, answer.find("\r\n\r\n") + 2).find("\r\n" + field + "\r\n") != std::string::npos;
}

// The body a refusal is expected to carry, formatted by dumpJson so the expected text does not
// depend on hand-written spacing or quoting.
std::string messageBody(const std::string& message)
{
    return zavo::web::dumpJson(nlohmann::json{{"message", message}});
}

// Counts the log entries that begin with "Request: "; rfind with position 0 is a prefix test, so
// an entry that merely contains the words elsewhere is not counted.
std::size_t accessEntries(const RecordingLogger& log)
{
    const auto entries = log.snapshot();
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                  [](const std::string& entry)
                                                  { return entry.rfind("Request: ", 0) == 0; }));
}

// Slots 0 and 1 hold files, which the select requests pick between; slot 2 is the one the upload
// tests fill.
std::shared_ptr<FakeConvolverBackend> makeBank()
{
    auto bank = std::make_shared<FakeConvolverBackend>();
    bank->files[0] = juce::File("/filters/a.wav");
    bank->files[1] = juce::File("/filters/b.wav");
    return bank;
}

// Takes the gain as text so the expected formatting is spelled out, e.g. a PUT of 3 is read back
// as "3.0".
std::string gainAnswer(const std::string& gain)
{
    return R"({"gainDb":)" + gain + R"(,"maximumGainDb":12.0,"minimumGainDb":-12.0})";
}

/** A refusal as the server gives it before reading a body: JSON, the origin header, and the
    announcement that the connection ends. */
testing::AssertionResult isRefusal(const std::string& answer, const std::string& status)
{
    // The whole answer goes into the failure message, so a mismatch shows what the server actually
    // sent.
    if (statusLine(answer) != status)
        return testing::AssertionFailure() << "answer: " << answer;
    // Each of the three fields has to be present as an exact line of the head.
    for (const auto* field : {"Connection: close", "Content-Type: application/json",
                              "Access-Control-Allow-Origin: http://localhost:8888"})
        if (!hasField(answer, field))
            return testing::AssertionFailure() << "no " << field << " in: " << answer;
    return testing::AssertionSuccess();
}

//==============================================================================
// A refused request whose body holds a whole request of its own, which must never run.

struct Refused
{
    // Serves both as the suffix of the test name and as what PrintTo shows.
    const char* name;
    std::string hostField;
    std::string originField;
    // When true, Content-Length claims apiBodyLimit + 1 whatever is actually sent, so the head
    // alone is enough to refuse the request.
    bool announcesTooLongABody;
    std::string status;
    std::string message;
};

// Found by googletest through argument-dependent lookup, so a failing case prints its name instead
// of the struct's bytes.
void PrintTo(const Refused& refused, std::ostream* stream)
{
    *stream << refused.name;
}

// Each case is refused from its head alone: ForeignOrigin keeps the allowed Host, ForeignHost has
// no Origin, and BodyTooLong is allowed but announces too much.
const Refused refusals[] = {
    {"ForeignOrigin", host, "Origin: http://evil.example\r\n", false, "HTTP/1.1 403 Forbidden",
     "Cross-origin request refused"},
    {"ForeignHost", "Host: evil.example\r\n", "", false, "HTTP/1.1 403 Forbidden", "Host name not allowed"},
    {"BodyTooLong", host, "", true, "HTTP/1.1 413 Payload Too Large", "Request body too large"},
};

class RefusedRequestTest : public testing::TestWithParam<Refused>
{
};

TEST_P(RefusedRequestTest, EndsItsConnectionAndWhatItsBodyHoldsNeverRuns)
{
    const auto& refused = GetParam();
    // A complete request that would set bypass and a trim of 5; if it ever ran, the bank would
    // show those values afterwards.
    const std::string innerBody = R"({"isBypassed":true,"masterTrim":5})";
    const auto inner = "PUT /api/v1/audio-parameters HTTP/1.1\r\n" + host +
                       "Content-Type: text/plain\r\nContent-Length: " + std::to_string(innerBody.size()) +
                       "\r\n\r\n" + innerBody;
    // Builds the outer head announcing bodyLength bytes, unless the case announces the too-long
    // length instead.
    const auto headWith = [&](std::size_t bodyLength)
    {
        const auto length = refused.announcesTooLongABody ? zavo::web::Server::apiBodyLimit + 1 : bodyLength;
        return "PUT /api/v1/audio-parameters HTTP/1.1\r\n" + refused.hostField + refused.originField +
               "Content-Type: text/plain\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };

    // A browser sends a POST's body in a segment after its head; a library may read the head
    // in blocks of 4,096 bytes. Both once let the inner request through.
    for (const bool innerAtByte4096 : {false, true})
    {
        SCOPED_TRACE(innerAtByte4096 ? "inner request at byte 4096" : "body in a later segment");
        // A fresh bank, server and log for each framing, so the checks below see only this
        // iteration's requests.
        auto bank = std::make_shared<FakeConvolverBackend>();
        ServerHarness harness(bank);
        harness.start();
        RawSocket client;
        ASSERT_TRUE(client.connect(harness.server.port()));

        if (innerAtByte4096)
        {
            // The head's length depends on the body's, which fills the head up to byte 4,096.
            std::size_t fill = 4096 - headWith(4096).size();
            const auto head = headWith(fill + inner.size());
            ASSERT_EQ(head.size() + fill, 4096u);
            ASSERT_TRUE(client.send(head + std::string(fill, ' ') + inner));
        }
        else
        {
            ASSERT_TRUE(client.send(headWith(inner.size())));
            // The pause lets the head arrive and be acted on before the body is sent as a segment
            // of its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_TRUE(client.send(inner));
        }

        const auto answer = client.readAnswer(answerWithinMs);
        EXPECT_TRUE(isRefusal(answer, refused.status));
        EXPECT_EQ(bodyOf(answer), messageBody(refused.message));
        EXPECT_TRUE(client.peerClosed(answerWithinMs));

        // Bypass still off and trim still zero: the inner request never reached a handler.
        EXPECT_FALSE(bank->audioParameters().isBypassed);
        EXPECT_EQ(bank->audioParameters().masterTrim, 0.0f);
        // The last entry is the outer request with an empty body, showing its body was never read.
        EXPECT_EQ(harness.log->snapshot().back(), "Request: PUT/api/v1/audio-parameters\nBody: ");
        // Exactly one request was logged, so the inner one was not parsed as a request of its own
        // after the refusal either.
        EXPECT_EQ(accessEntries(*harness.log), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedRequestTest, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refused>& testInfo)
                         { return std::string(testInfo.param.name); });

//==============================================================================
// Limits and framing, each on a connection of its own. An answer comes at once: none waits
// for a body that was never announced or will never be read.

std::string fields(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "X-Field-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    return text;
}

// Adds fields of about 4,011 bytes each until the total reaches bytes; for 64 KiB that takes 17
// fields, about 68 KB in all, so the head passes the limit through its total size.
std::string padding(std::size_t bytes)
{
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "X-Pad-" + std::to_string(i) + ": " + std::string(4000, 'p') + "\r\n";
    return text;
}

TEST(ServerConnectionTest, LimitsAndFramingAreAnsweredAtOnce)
{
    ServerHarness harness(makeBank());
    harness.start();

    const std::string getStandalone = "GET " + isStandalone + " HTTP/1.1\r\n" + host;
    const std::string putParameters = "PUT /api/v1/audio-parameters HTTP/1.1\r\n" + host;
    // Each row is one request on a fresh connection: rows that close must carry a full refusal,
    // and the others must leave the connection usable. An empty expected body is the default.
    const struct
    {
        const char* name;
        std::string request;
        std::string status;
        bool closes;
        std::string body = {};
    } rows[] = {
        {"head over 64 KiB", getStandalone + padding(64 * 1024) + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", true, messageBody("Request head too large")},
        {"101 header fields", getStandalone + fields(100) + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", true, messageBody("Too many header fields")},
        {"100 header fields", getStandalone + fields(99) + "\r\n", "HTTP/1.1 200 OK", false, fromPlugin},
        {"length over the limit, no body sent",
         putParameters + "Content-Length: " + std::to_string(zavo::web::Server::apiBodyLimit + 1) +
             "\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large", true, messageBody("Request body too large")},
        {"PUT without length", "PUT /api/v1/filter/1/select HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK",
         false, R"({"selectedFilterbankIndex":1})"},
        {"PUT with length 0", "PUT /api/v1/filter/0/select HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
         "HTTP/1.1 200 OK", false, R"({"selectedFilterbankIndex":0})"},
        {"conflicting lengths", putParameters + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}}",
         "HTTP/1.1 400 Bad Request", true, messageBody("Invalid Content-Length")},
        {"length and chunked",
         putParameters + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request", true, messageBody("Content-Length together with Transfer-Encoding")},
        {"coding other than chunked", putParameters + "Transfer-Encoding: gzip\r\n\r\n",
         "HTTP/1.1 400 Bad Request", true, messageBody("Unsupported Transfer-Encoding")},
        {"bad chunk size", putParameters + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
         "HTTP/1.1 400 Bad Request", true, messageBody("Malformed chunked body")},
        {"chunk longer than its size",
         putParameters + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}}\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request", true, messageBody("Malformed chunked body")},
        {"field without colon", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request", true,
         messageBody("Malformed header field")},
        {"bare line feeds", "GET / HTTP/1.1\nHost: 127.0.0.1\n\n", "HTTP/1.1 400 Bad Request", true,
         messageBody("Line not ended by CR LF")},
        // Robust servers skip empty lines where a request line is due; some clients send one
        // after a body.
        {"empty lines before the request line", "\r\n\r\n" + getStandalone + "\r\n", "HTTP/1.1 200 OK", false,
         fromPlugin},
        // The absolute form, as sent to a proxy, is served by its path; the host it names and the
        // Host field both pass the host rules.
        {"absolute-form target",
         "GET http://127.0.0.1:" + std::to_string(harness.server.port()) + isStandalone + " HTTP/1.1\r\n" +
             host + "\r\n",
         "HTTP/1.1 200 OK", false, fromPlugin},
        {"absolute-form target naming a foreign host",
         "GET http://evil.example" + isStandalone + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 403 Forbidden",
         true, messageBody("Host name not allowed")},
        {"absolute-form target beside a foreign Host",
         "GET http://127.0.0.1" + isStandalone + " HTTP/1.1\r\nHost: evil.example\r\n\r\n",
         "HTTP/1.1 403 Forbidden", true, messageBody("Host name not allowed")},
    };

    // All rows share one server, so a row that closes its connection must not affect the rows
    // after it.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        RawSocket client;
        ASSERT_TRUE(client.connect(harness.server.port()));
        ASSERT_TRUE(client.send(row.request));
        const auto answer = client.readAnswer(answerWithinMs);
        EXPECT_EQ(statusLine(answer), row.status);
        EXPECT_EQ(bodyOf(answer), row.body);
        // A closing row also has to carry the refusal's fields and actually end the connection.
        if (row.closes)
        {
            EXPECT_TRUE(isRefusal(answer, row.status));
            EXPECT_TRUE(client.peerClosed(answerWithinMs));
        }
        else
        {
            // The connection goes on, framed right after the request.
            EXPECT_TRUE(hasField(answer, "Keep-Alive: timeout=1, max=100")) << answer;
            // A second request on the same connection is answered correctly only if the first one
            // was framed exactly: for instance, a PUT with no length must not have swallowed these
            // bytes as its body.
            ASSERT_TRUE(client.send(getStandalone + "\r\n"));
            EXPECT_EQ(bodyOf(client.readAnswer(answerWithinMs)), fromPlugin);
        }
    }
}

// Sends several requests in one segment, so the server has to split them by their own framing and
// answer each in turn.
TEST(ServerConnectionTest, PipelinedRequestsAreAnsweredInOrder)
{
    auto bank = makeBank();
    ServerHarness harness(bank);
    harness.start();

    // Builds a complete PUT, with Content-Length taken from the body, so requests can be
    // concatenated.
    const auto putGain = [](const std::string& gain)
    {
        const auto body = R"({"gainDb":)" + gain + "}";
        return "PUT /api/v1/filter/0/gain HTTP/1.1\r\n" + host +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const auto getGain = "GET /api/v1/filter/0/gain HTTP/1.1\r\n" + host + "\r\n";
    const auto select = "PUT /api/v1/filter/1/select HTTP/1.1\r\n" + host + "\r\n";
    const auto getStandalone = "GET " + isStandalone + " HTTP/1.1\r\n" + host + "\r\n";

    // In "two" the GET reads back 3.0, which shows the PUT ahead of it in the same segment was
    // applied first; "three" mixes a GET, a bodiless PUT and a PUT with a body.
    const struct
    {
        const char* name;
        std::vector<std::string> requests;
        std::vector<std::string> bodies;
    } rows[] = {
        {"two", {putGain("3"), getGain}, {gainAnswer("3.0"), gainAnswer("3.0")}},
        {"three",
         {getStandalone, select, putGain("-2")},
         {fromPlugin, R"({"selectedFilterbankIndex":1})", gainAnswer("-2.0")}},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        RawSocket client;
        ASSERT_TRUE(client.connect(harness.server.port()));
        std::string segment;
        for (const auto& request : row.requests)
            segment += request;
        ASSERT_TRUE(client.send(segment));
        // The answers are read one at a time and expected in the order the requests were sent.
        for (const auto& body : row.bodies)
        {
            const auto answer = client.readAnswer(answerWithinMs);
            EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
            EXPECT_EQ(bodyOf(answer), body);
        }
    }
}

//==============================================================================
// Chunked bodies and uploads, under a small body limit.

const std::string boundary = "zavo";

// A multipart body with a single part named files[] and a closing boundary; the framing adds a few
// hundred bytes at most around the content.
std::string filePartOf(const std::string& content)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"a.wav\"\r\n" +
           "Content-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

// The framing passed in must end in CR LF; the "\r\n" added here ends the head.
std::string uploadHead(const std::string& framing)
{
    return "POST /api/v1/filter/2/files HTTP/1.1\r\n" + host +
           "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n" + framing + "\r\n";
}

// Splits body into chunks of chunkBytes, each with a chunk extension, and ends with a trailer
// field. For example, 16 bytes in chunks of 7 give sizes 7, 7 and 2, written in hex; an empty body
// gives only the last chunk.
std::string inChunks(const std::string& body, std::size_t chunkBytes)
{
    std::string chunked;
    for (std::size_t at = 0; at < body.size(); at += chunkBytes)
    {
        const auto chunk = body.substr(at, chunkBytes);
        // Twenty characters hold the hex digits of any 64-bit size plus the terminating nul.
        char size[20];
        std::snprintf(size, sizeof(size), "%zx", chunk.size());
        chunked += std::string(size) + ";piece\r\n" + chunk + "\r\n";
    }
    return chunked + "0\r\nX-Trailer: done\r\n\r\n";
}

// Builds its own server with a body limit of 64 KiB instead of using the harness. bank and log are
// declared before server, so they already exist when the server is constructed, and the server is
// destroyed first.
class SmallLimitTest : public testing::Test
{
protected:
    static constexpr std::size_t limit = 64 * 1024;

    SmallLimitTest() : server(zavo::web::Server::Args{false, bank, {}, {}, limit})
    {
        server.setLogger(log);
        // Port 0 lets the system choose a free port, which port() reports.
        EXPECT_TRUE(server.start(0));
    }

    std::shared_ptr<FakeConvolverBackend> bank = makeBank();
    std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
    zavo::web::Server server;
};

TEST_F(SmallLimitTest, ChunkedBodiesArriveDecodedAndCountAgainstTheLimit)
{
    const auto created = R"({"isBypassChangeEnabled":true,"isBypassed":false,"loadedFilterFile":"a.wav"})";
    // A snapshot of the upload folders, compared below to show that the accepted upload changed
    // them.
    const auto before = uploadFolders();

    RawSocket client;
    ASSERT_TRUE(client.connect(server.port()));
    const std::string parameters = R"({"isBypassed":false,"masterTrim":4})";
    // Seven-byte chunks with extensions and a trailer; the log entry must show the decoded JSON,
    // not the chunk framing.
    ASSERT_TRUE(client.send("PUT /api/v1/audio-parameters HTTP/1.1\r\n" + host +
                            "Transfer-Encoding: chunked\r\n\r\n" + inChunks(parameters, 7)));
    auto answer = client.readAnswer(answerWithinMs);
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << answer;
    EXPECT_EQ(bank->audioParameters().masterTrim, 4.0f);
    EXPECT_TRUE(log->waitFor("Request: PUT/api/v1/audio-parameters\nBody: " + parameters));

    // Just under the limit, as a browser streams a file.
    const auto fits = filePartOf(std::string(limit - 400, 'w'));
    ASSERT_LT(fits.size(), limit);
    ASSERT_TRUE(client.send(uploadHead("Transfer-Encoding: chunked\r\n") + inChunks(fits, 4096)));
    answer = client.readAnswer(answerWithinMs);
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 201 Created") << answer;
    EXPECT_EQ(bodyOf(answer), created);
    const auto stored = bank->loadedFilter(2);
    ASSERT_TRUE(stored);
    // The stored file is exactly the content, so both the chunk framing and the multipart framing
    // were stripped.
    EXPECT_EQ(stored->getSize(), static_cast<juce::int64>(limit - 400));
    // Empties slot 2 again, so the check after the refused upload shows that it stored nothing.
    bank->setFile(2, std::nullopt);
    const auto withStored = uploadFolders();

    // Over it: refused as soon as the chunks pass it; nothing reaches the upload store.
    RawSocket tooLong;
    ASSERT_TRUE(tooLong.connect(server.port()));
    // Content of twice the limit, so the decoded body passes the limit partway through the chunks.
    ASSERT_TRUE(tooLong.send(uploadHead("Transfer-Encoding: chunked\r\n") +
                             inChunks(filePartOf(std::string(2 * limit, 'x')), 4096)));
    EXPECT_TRUE(isRefusal(tooLong.readAnswer(answerWithinMs), "HTTP/1.1 413 Payload Too Large"));
    EXPECT_TRUE(tooLong.peerClosed(answerWithinMs));
    // Unchanged since the accepted upload: the refused one left nothing in the upload store.
    EXPECT_EQ(uploadFolders(), withStored);
    EXPECT_FALSE(bank->loadedFilter(2));
    // The accepted upload did change the folders, so the equality above means more than a store
    // that never changes.
    EXPECT_NE(withStored, before);
}

TEST_F(SmallLimitTest, ExpectContinueGetsOneInterimAnswerThenTheUploadsOwn)
{
    const auto body = filePartOf("RIFF....WAVE");
    RawSocket client;
    ASSERT_TRUE(client.connect(server.port()));
    ASSERT_TRUE(client.send(
        uploadHead("Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n")));
    // The interim answer is exactly a status line and a blank line, with no fields, and it comes
    // before any of the body is sent.
    EXPECT_EQ(client.readAnswer(answerWithinMs), "HTTP/1.1 100 Continue\r\n\r\n");

    ASSERT_TRUE(client.send(body));
    const auto answer = client.readAnswer(answerWithinMs);
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 201 Created") << answer;
    EXPECT_TRUE(bank->loadedFilter(2));

    // Refused before its body: no interim answer, only the refusal.
    RawSocket refused;
    ASSERT_TRUE(refused.connect(server.port()));
    // One byte over the limit announced with Expect: the refusal must come instead of a 100
    // Continue.
    ASSERT_TRUE(refused.send(
        uploadHead("Expect: 100-continue\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n")));
    EXPECT_TRUE(isRefusal(refused.readAnswer(answerWithinMs), "HTTP/1.1 413 Payload Too Large"));
}

TEST_F(SmallLimitTest, CompressedBodiesAreDecodedOnceAndHeldToTheLimitDecoded)
{
    const auto gzipPut = [](const std::string& body)
    {
        return "PUT /api/v1/audio-parameters HTTP/1.1\r\n" + host +
               "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };

    const std::string parameters = R"({"isBypassed":false,"masterTrim":-5})";
    RawSocket client;
    ASSERT_TRUE(client.connect(server.port()));
    ASSERT_TRUE(client.send(gzipPut(gzipped(parameters))));
    const auto answer = client.readAnswer(answerWithinMs);
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << answer;
    EXPECT_EQ(bank->audioParameters().masterTrim, -5.0f);
    EXPECT_TRUE(log->waitFor("Request: PUT/api/v1/audio-parameters\nBody: " + parameters));

    // A few hundred bytes that would fill the memory decoded: refused at the limit.
    const auto bomb = gzipped(std::string(64 * limit, ' '));
    // The compressed body fits under the limit, so a refusal here can come only from counting the
    // decoded bytes.
    ASSERT_LT(bomb.size(), limit);
    RawSocket bomber;
    ASSERT_TRUE(bomber.connect(server.port()));
    ASSERT_TRUE(bomber.send(gzipPut(bomb)));
    EXPECT_TRUE(isRefusal(bomber.readAnswer(answerWithinMs), "HTTP/1.1 413 Payload Too Large"));
    EXPECT_TRUE(bomber.peerClosed(answerWithinMs));
    // The trim stays at the -5 set by the first request, so no part of the oversized body was
    // applied.
    EXPECT_EQ(bank->audioParameters().masterTrim, -5.0f);
}

TEST(ServerConnectionTest, BodiesThatDoNotDecodeAreRefusedBeforeAnyHandlerSeesThem)
{
    const std::string parameters = R"({"isBypassed":false,"masterTrim":-7})";
    const auto gzip = gzipped(parameters);
    const auto put = [](const std::string& coding, const std::string& body)
    {
        return "PUT /api/v1/audio-parameters HTTP/1.1\r\n" + host + "Content-Encoding: " + coding +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string malformed = "HTTP/1.1 400 Bad Request";
    const std::string unsupported = "HTTP/1.1 415 Unsupported Media Type";
    const std::string unsupportedMessage =
        "Unsupported Content-Encoding: the server decodes gzip, deflate and br";
    // Each row gets a fresh server; malformed data is a 400, and codings the server does not
    // decode are a 415 whose message names the ones it does.
    const struct
    {
        const char* name;
        std::string request;
        std::string status;
        std::string message;
    } rows[] = {
        {"gzip cut short before its checksum", put("gzip", gzip.substr(0, gzip.size() - 8)), malformed,
         "Malformed compressed body"},
        {"gzip cut short inside its data", put("gzip", gzip.substr(0, 12)), malformed,
         "Malformed compressed body"},
        {"bytes after the gzip data", put("gzip", gzip + "{}"), malformed, "Malformed compressed body"},
        {"bytes after the brotli data", put("br", brotliCompressed(parameters) + "x"), malformed,
         "Malformed compressed body"},
        {"a second zlib stream after the first",
         put("deflate", zlibCompressed(parameters) + zlibCompressed(parameters)), malformed,
         "Malformed compressed body"},
        {"a coding the server does not know", put("zstd", parameters), unsupported, unsupportedMessage},
        {"two codings, one after the other", put("gzip, br", brotliCompressed(gzip)), unsupported,
         unsupportedMessage},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A fresh bank per row, so a trim of zero below shows that no handler ran for this row in
        // particular.
        auto bank = makeBank();
        ServerHarness harness(bank);
        harness.start();
        RawSocket client;
        ASSERT_TRUE(client.connect(harness.server.port()));
        ASSERT_TRUE(client.send(row.request));
        const auto answer = client.readAnswer(answerWithinMs);
        EXPECT_TRUE(isRefusal(answer, row.status));
        EXPECT_EQ(bodyOf(answer), messageBody(row.message));
        EXPECT_TRUE(client.peerClosed(answerWithinMs));
        EXPECT_EQ(bank->audioParameters().masterTrim, 0.0f) << "a handler ran";
    }

    // gzip data may hold several members, one after another, as gzip writes them; the names of
    // the codings are compared ignoring case, and identity adds nothing.
    const auto split = parameters.find(',') + 1;
    const auto twoMembers = gzipped(parameters.substr(0, split)) + gzipped(parameters.substr(split));
    // "X-GZIP" must be matched regardless of case, and in "identity, Br" the identity coding is
    // skipped, leaving brotli.
    for (const auto& [coding, body] :
         {std::pair{std::string("gzip"), twoMembers}, std::pair{std::string("X-GZIP"), gzip},
          std::pair{std::string("identity, Br"), brotliCompressed(parameters)}})
    {
        SCOPED_TRACE(coding);
        auto bank = makeBank();
        ServerHarness harness(bank);
        harness.start();
        RawSocket client;
        ASSERT_TRUE(client.connect(harness.server.port()));
        ASSERT_TRUE(client.send(put(coding, body)));
        const auto answer = client.readAnswer(answerWithinMs);
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << answer;
        EXPECT_EQ(bank->audioParameters().masterTrim, -7.0f);
    }
}

TEST_F(SmallLimitTest, BodiesHeldAtOnceShareOneBudget)
{
    // Each within the limit, together more than twice it: the body that does not fit (whichever
    // arrives last) is refused while the others go on arriving.
    const auto head = uploadHead("Content-Length: " + std::to_string(limit - 1) + "\r\n");
    const std::string mostOfABody(limit * 3 / 4, 'h');
    RawSocket clients[3];
    for (auto& client : clients)
    {
        ASSERT_TRUE(client.connect(server.port()));
        ASSERT_TRUE(client.send(head + mostOfABody));
    }

    int refused = 0;
    for (auto& client : clients)
    {
        // An empty read means the server is still waiting for the rest of that body; only the
        // refused client gets an answer.
        const auto answer = client.readAnswer(500);
        if (answer.empty())
            continue;
        EXPECT_TRUE(isRefusal(answer, "HTTP/1.1 503 Service Unavailable"));
        EXPECT_TRUE(client.peerClosed(answerWithinMs));
        ++refused;
    }
    EXPECT_EQ(refused, 1);
}

TEST_F(SmallLimitTest, ABodyThatCameFastBuysNoTimeForAStall)
{
    RawSocket client;
    ASSERT_TRUE(client.connect(server.port()));
    // Ten bytes short of the announced length, so the server has to wait for them and then give up
    // on the stalled body.
    ASSERT_TRUE(client.send(uploadHead("Content-Length: " + std::to_string(limit) + "\r\n") +
                            std::string(limit - 10, 'f')));
    // Averaged over the whole body, what came first would allow a stall of several seconds
    // more; each window of the body has to bring its own share.
    const auto start = Clock::now();
    // Waits up to 15 s, but the check below requires the close within one body window plus 1.5 s.
    EXPECT_TRUE(client.peerClosed(15000));
    EXPECT_LT(Clock::now() - start, zavo::web::Reception::bodyWindow + std::chrono::milliseconds(1500));
}

//==============================================================================
// Clients that hold connections without finishing requests.

TEST(ServerConnectionTest, FiftySlowClientsLeaveOthersServedAndDestructionQuick)
{
    // Each page file asked for is a long answer: clients that never read it fill their
    // connection's buffers.
    juce::ZipFile::Builder builder;
    // A mebibyte of random bytes, which compression cannot shrink, so each answer is long enough
    // to fill the buffers of a client that does not read it.
    juce::MemoryBlock longFile(1024 * 1024);
    juce::Random(5).fillBitsRandomly(longFile.getData(), longFile.getSize());
    builder.addEntry(new juce::MemoryInputStream(longFile, false), 0, "public/long.bin", juce::Time());
    juce::MemoryOutputStream archive;
    builder.writeToStream(archive, nullptr);

    // Held in a unique_ptr so the server's destruction can be timed with reset() below.
    auto harness =
        std::make_unique<ServerHarness>(makeBank(), nullptr, false, std::function<void()>(),
                                        zavo::web::PageArchive{archive.getData(), archive.getDataSize()});
    harness->start();
    const auto port = harness->server.port();

    const SlowClients clients(port, 10, "/long.bin");
    // Two ticks give the slow clients time to connect and start holding their connections.
    std::this_thread::sleep_for(2 * SlowClients::tick);
    // Probes for as long as the idle ones are closed for idling and come back.
    for (int probe = 0; probe < 8; ++probe)
    {
        // Not after the slow clients' 5-second time-outs.
        EXPECT_TRUE(answeredWithin(port, isStandalone, std::chrono::seconds(2))) << "probe " << probe;
        std::this_thread::sleep_for(SlowClients::tick);
    }

    const auto begin = Clock::now();
    // Destroys the server while the slow clients still hold their connections.
    harness.reset();
    const auto took = Clock::now() - begin;
    // Without waiting for the slow clients' 5-second time-outs.
    EXPECT_LT(took, std::chrono::milliseconds(3500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // More than fifty connections made in all, counting those the slow clients opened again after
    // being closed.
    EXPECT_GT(clients.connectionsMade(), 50);
}

// Counts this process's open descriptors under /proc/self/fd; the directory iterator's own
// descriptor is counted in every call, so differences between two counts are unaffected.
std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(ServerConnectionTest, ABurstOfIdleConnectionsLeavesAProbeAnswered)
{
    // Each connection takes a descriptor on both sides, in this one process.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    // At most 1,500 connections, and no more than half the allowed descriptors, because each one
    // counts twice.
    const auto burst = static_cast<std::size_t>(std::min<rlim_t>(1500, files.rlim_cur / 2));
    const auto cap = zavo::web::Reception::maxConnections;
    // The burst has to be more than twice the cap, so the server must close most of what it
    // accepts.
    ASSERT_GT(burst, 2 * cap) << "too few descriptors allowed";

    ServerHarness harness(makeBank());
    harness.start();
    const auto before = openDescriptors();
    std::vector<std::unique_ptr<RawSocket>> idle;
    const auto begin = Clock::now();
    for (std::size_t i = 0; i < burst; ++i)
    {
        idle.push_back(std::make_unique<RawSocket>());
        ASSERT_TRUE(idle.back()->connect(harness.server.port())) << "connection " << i;
    }
    // Connections the system cannot queue for the accept loop wait a second or more each for
    // their handshake to be retried; a burst that overflows the queue takes minutes.
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(10));

    // The server keeps at most its cap of them once it has accepted them all; the others it
    // has closed.
    auto held = openDescriptors();
    // Waits until the descriptor count has not changed for 300 ms, or for 3 s at most, so the
    // server has finished accepting and closing.
    for (auto steadySince = Clock::now(), end = steadySince + std::chrono::seconds(3);
         Clock::now() - steadySince < std::chrono::milliseconds(300) && Clock::now() < end;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (const auto now = openDescriptors(); now != held)
        {
            held = now;
            steadySince = Clock::now();
        }
    }
    // The client sockets account for burst descriptors; anything beyond that is held by the server
    // and must not exceed the cap.
    EXPECT_LE(held, before + burst + cap) << held - before - burst << " held by the server";

    // A new connection is still answered within a second, despite the burst.
    EXPECT_TRUE(answeredWithin(harness.server.port(), isStandalone, std::chrono::seconds(1)));
}

TEST(ServerConnectionTest, StopEndsEveryConnectionWithoutAnAnswerComing)
{
    ServerHarness harness(makeBank());
    harness.start();

    RawSocket halfHead;
    RawSocket halfBody;
    RawSocket idle;
    for (auto* client : {&halfHead, &halfBody, &idle})
        ASSERT_TRUE(client->connect(harness.server.port()));
    // Stops partway through the Host field, so the server is left waiting for the rest of the
    // head.
    ASSERT_TRUE(halfHead.send("PUT /api/v1/audio-parameters HTTP/1.1\r\nHost: 127."));
    // Announces nine bytes of body and sends only one.
    ASSERT_TRUE(
        halfBody.send("PUT /api/v1/audio-parameters HTTP/1.1\r\n" + host + "Content-Length: 9\r\n\r\n{"));
    // Gives the server time to read the partial requests before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    harness.server.stop();
    // Each connection, whether cut mid-head, cut mid-body or idle, must be closed by the server
    // within half a second of stop().
    for (auto* client : {&halfHead, &halfBody, &idle})
        EXPECT_TRUE(client->peerClosed(500));
}
} // namespace
