// Where a request ends, what is refused before it is complete, and what the HTTP library is
// handed: each case framed once from one block of bytes and once a byte at a time, which must
// agree, since the network may cut a request anywhere.
#include "RequestFraming.h"

#include "Compression.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

using zavo::test::brotliCompressed;
using zavo::test::gzipped;
using zavo::web::BodyBudget;
using zavo::web::BodyHolding;
using zavo::web::BodyRule;
using zavo::web::FramedRequest;
using zavo::web::RequestFramer;
using State = RequestFramer::State;

namespace
{
// Used in frame() as both the body limit and the whole budget, so a 16-byte body fits exactly and
// a 17-byte one is refused with 413 before any body byte arrives.
constexpr std::uint64_t smallLimit = 16;

/** Bodies of every request up to limit long, as sent and as decoded, held in memory or in
    files in the test's home, all out of one budget that makes no room. */
struct Holding
{
    // The rule ignores the request head and gives every request the same limit for the body as
    // sent and as decoded. inFile chooses whether bodies are held in files under the test home's
    // bodies folder.
    Holding(std::uint64_t limit, std::uint64_t budgetBytes, bool inFile = false)
        : budget(budgetBytes),
          holding{[limit, inFile](const zavo::web::RequestHead&) {
                      return BodyRule{limit, limit, inFile};
                  },
                  budget,
                  zavo::test::getTestHome().getChildFile("bodies").getFullPathName().toStdString(),
                  {}}
    {
    }

    // Declared before holding because members are built in declaration order and holding is built
    // from budget.
    BodyBudget budget;
    BodyHolding holding;
};

/** What the library reads as the body: all of it, released as it is read. */
std::string readBody(FramedRequest& request)
{
    // The 5-byte buffer makes any longer body arrive over several reads. A count of zero ends the
    // body, and a negative count is a failure reported with the stream's own message.
    std::string body;
    char buffer[5];
    for (;;)
    {
        const auto count = request.body.read(buffer, sizeof(buffer));
        EXPECT_GE(count, 0) << request.body.failure();
        if (count <= 0)
            return body;
        body.append(buffer, static_cast<std::size_t>(count));
    }
}

// Holds the outcome of one framing run: status only when refused, head and body only when
// complete, and taken counting the bytes the framer accepted.
struct Framed
{
    State state = State::readingHead;
    int status = 0;
    std::string head;
    std::string body;
    std::size_t taken = 0;
    bool expectsContinue = false;
};

/** Feeds input in steps of at most step bytes, as reception does, until the framer is done
    or the input is used up. */
Framed frame(const std::string& input, std::size_t step)
{
    // A new holding for each run, so every case starts with an empty budget.
    const Holding holding(smallLimit, smallLimit);
    RequestFramer framer(holding.holding);
    Framed result;
    for (;;)
    {
        // substr clamps at the end of the input, so the last piece may be short and, once
        // everything is taken, empty.
        const auto piece = std::string_view(input).substr(result.taken, step);
        result.taken += framer.feed(piece);
        const auto state = framer.state();
        // The run stops when the framer is done or the input is used up, except in headComplete.
        // In that state it is fed again, with an empty piece if nothing is left, so the framer can
        // go on from the head to the body or to complete.
        if (state == State::complete || state == State::refused ||
            (state != State::headComplete && result.taken == input.size()))
            break;
    }
    result.state = framer.state();
    result.expectsContinue = framer.expectsContinue();
    if (result.state == State::refused)
        result.status = framer.refusal().status;
    if (result.state == State::complete)
    {
        // The head handed on may differ from the bytes sent; the cases below show how.
        auto request = framer.takeRequest();
        result.head = request.head();
        result.body = readBody(request);
    }
    return result;
}

// rest is how many trailing bytes belong to what follows, for example 3 for a "GET" after a body.
struct Case
{
    const char* name;
    std::string input;
    State state;
    int status = 0;        ///< when refused
    std::string head = {}; ///< when complete: as handed on
    std::string body = {}; ///< when complete
    std::size_t rest = 0;  ///< when complete: bytes left for what follows
    bool expectsContinue = false;
};

// Lets googletest print a parameter by its name instead of its bytes.
void PrintTo(const Case& framingCase, std::ostream* stream)
{
    *stream << framingCase.name;
}

// Builds count numbered field lines; fields(2) gives "X-Field-0: 0\r\nX-Field-1: 1\r\n". The cases
// below accept 100 fields and refuse 101 with 431.
std::string fields(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "X-Field-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    return text;
}

const std::string get = "GET /api/v1/audio-parameters HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string put = "PUT /p HTTP/1.1\r\n";
const std::string chunked = put + "Transfer-Encoding: chunked\r\n\r\n";

/** A GET whose head is exactly size bytes long. */
std::string headOfSize(std::size_t size)
{
    const std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
    return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
}

// The heads handed on show the rewriting. A chunked body arrives decoded under a Content-Length of
// its decoded size, 4 + 5 = 9 for "Wikipedia". Two equal Content-Length fields become one, and
// Expect is removed and reported through expectsContinue. Limits act before bytes arrive: chunks
// of 9 and 8 exceed 16 once the second size line is read. Fields are counted across head and
// trailers: 99 fields plus Transfer-Encoding plus one trailer make 101.
const Case cases[] = {
    {"GetWithoutBody", get, State::complete, 0, get},
    {"PipelinedRequestIsLeft", get + get, State::complete, 0, get, "", get.size()},
    {"LengthBodyAndWhatFollows", put + "Content-Length: 5\r\n\r\nhelloGET", State::complete, 0,
     put + "Content-Length: 5\r\n\r\n", "hello", 3},
    {"PutWithoutLengthHasNoBody", put + "\r\nGET", State::complete, 0, put + "\r\n", "", 3},
    {"ZeroLength", put + "Content-Length: 0\r\n\r\n", State::complete, 0, put + "Content-Length: 0\r\n\r\n"},
    {"SameLengthTwice", put + "Content-Length: 2\r\ncontent-length: 2\r\n\r\nab", State::complete, 0,
     put + "Content-Length: 2\r\n\r\n", "ab"},
    {"LengthAtTheLimit", put + "Content-Length: 16\r\n\r\n" + std::string(16, 'x'), State::complete, 0,
     put + "Content-Length: 16\r\n\r\n", std::string(16, 'x')},
    {"LengthOverTheLimitBeforeAnyBody", put + "Content-Length: 17\r\n\r\n", State::refused, 413},
    {"ChunkedDecodedWithExtensionsAndTrailers",
     chunked + "4\r\nWiki\r\n5 ;name=\"v\"\r\npedia\r\n0\r\nX-Check: 1\r\n\r\nGET", State::complete, 0,
     put + "Content-Length: 9\r\n\r\n", "Wikipedia", 3},
    {"ChunkedCodingIgnoresCase", put + "Transfer-Encoding: Chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
     State::complete, 0, put + "Content-Length: 10\r\n\r\n", "0123456789"},
    {"ChunkedOverTheLimit", chunked + "9\r\n123456789\r\n8\r\n", State::refused, 413},
    {"ChunkedBodyIncomplete", chunked + "9\r\n1234", State::readingBody},
    {"ExpectContinueIsTakenOut", put + "Expect: 100-Continue\r\nContent-Length: 1\r\n\r\nx", State::complete,
     0, put + "Content-Length: 1\r\n\r\n", "x", 0, true},
    {"HeadIncomplete", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", State::readingHead},
    {"HeadAtTheLimit", headOfSize(RequestFramer::maxHeadBytes), State::complete, 0,
     headOfSize(RequestFramer::maxHeadBytes)},
    {"HeadOverTheLimit", headOfSize(RequestFramer::maxHeadBytes + 1), State::refused, 431},
    {"HeadWithoutEndOverTheLimit", "GET / HTTP/1.1\r\n" + fields(5000), State::refused, 431},
    {"FieldsAtTheLimit", "GET / HTTP/1.1\r\n" + fields(100) + "\r\n", State::complete, 0,
     "GET / HTTP/1.1\r\n" + fields(100) + "\r\n"},
    {"TooManyFields", "GET / HTTP/1.1\r\n" + fields(101) + "\r\n", State::refused, 431},
    {"TooManyTrailerFields",
     "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + fields(99) + "\r\n0\r\n" + fields(1) + "\r\n",
     State::refused, 431},
    {"ConflictingLengths", put + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc", State::refused, 400},
    {"LengthWithSign", put + "Content-Length: +2\r\n\r\nab", State::refused, 400},
    {"NegativeLength", put + "Content-Length: -1\r\n\r\n", State::refused, 400},
    {"LengthList", put + "Content-Length: 2, 2\r\n\r\nab", State::refused, 400},
    {"EmptyLength", put + "Content-Length:\r\n\r\n", State::refused, 400},
    {"HugeLength", put + "Content-Length: 99999999999999999999999\r\n\r\n", State::refused, 400},
    {"LengthAndChunked", put + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     State::refused, 400},
    {"OtherCoding", put + "Transfer-Encoding: gzip\r\n\r\n", State::refused, 400},
    {"CodingList", put + "Transfer-Encoding: gzip, chunked\r\n\r\n", State::refused, 400},
    {"ChunkedTwice", put + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", State::refused,
     400},
    {"ChunkSizeNotHex", chunked + "xyz\r\n", State::refused, 400},
    {"ChunkSizeMissing", chunked + ";ext\r\n", State::refused, 400},
    {"ChunkSizeTooLong", chunked + "10000000000000000\r\n", State::refused, 400},
    {"ChunkSizeWithJunk", chunked + "3 x\r\nabc\r\n0\r\n\r\n", State::refused, 400},
    {"ChunkSizeLineEndlessExtension", chunked + "3;" + std::string(2000, 'e'), State::refused, 400},
    {"ChunkDataTooLong", chunked + "3\r\nabcX\r\n0\r\n\r\n", State::refused, 400},
    {"ChunkSizeEndsWithBareLineFeed", chunked + "3\nabc\r\n0\r\n\r\n", State::refused, 400},
    {"MalformedTrailer", chunked + "0\r\nno colon\r\n\r\n", State::refused, 400},
    {"FieldWithoutColon", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", State::refused, 400},
    {"BlankBeforeColon", "GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\nhello", State::refused, 400},
    {"FoldedField", "GET / HTTP/1.1\r\nX-A: 1\r\n  continued\r\n\r\n", State::refused, 400},
    {"BareLineFeedEndsAField", "PUT / HTTP/1.1\nContent-Length: 5\n\nhello", State::refused, 400},
    {"BareCarriageReturnInAField", "GET / HTTP/1.1\r\nX-A: 1\rX-B: 2\r\n\r\n", State::refused, 400},
    {"TwoHosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", State::refused, 400},
    {"RequestLineWithoutVersion", "GET /\r\n\r\n", State::refused, 400},
    {"RequestLineOfAnotherVersion", "GET / HTTP/2.0\r\n\r\n", State::refused, 400},
    {"RequestLineWithControlInTarget", "GET /a\x01z HTTP/1.1\r\n\r\n", State::refused, 400},
    // Empty lines where a request line is expected are skipped, as robust servers do.
    {"OnlyEmptyLines", "\r\n\r\n", State::readingHead},
    {"EmptyLinesBeforeTheRequestLine", "\r\n\r\n" + get, State::complete, 0, get},
    {"EmptyLinesOverTheHeadLimit",
     []
     {
         // Empty lines at least maxHeadBytes long precede the request line, showing that skipped
         // empty lines count toward the head limit and give 431.
         std::string lines;
         while (lines.size() < RequestFramer::maxHeadBytes)
             lines += "\r\n";
         return lines + get;
     }(),
     State::refused, 431},
    {"LoneCarriageReturnBeforeTheRequestLine", "\r" + get, State::refused, 400},
    {"BareLineFeedBeforeTheRequestLine", "\n" + get, State::refused, 400},
    // The absolute form goes on as the path and query it names.
    {"AbsoluteForm", "GET http://127.0.0.1:8080/api/v1/a?b=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
     State::complete, 0, "GET /api/v1/a?b=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    {"AbsoluteFormSchemeIgnoresCase", "PUT HTTP://localhost HTTP/1.1\r\nContent-Length: 2\r\n\r\nab",
     State::complete, 0, "PUT / HTTP/1.1\r\nContent-Length: 2\r\n\r\n", "ab"},
    {"AbsoluteFormQueryWithoutPath", "GET http://localhost?x HTTP/1.1\r\n\r\n", State::complete, 0,
     "GET /?x HTTP/1.1\r\n\r\n"},
    {"AbsoluteFormWithUserInformation", "GET http://user@localhost/ HTTP/1.1\r\n\r\n", State::refused, 400},
    {"AbsoluteFormWithoutHost", "GET http:///a HTTP/1.1\r\n\r\n", State::refused, 400},
};

class RequestFramingTest : public testing::TestWithParam<Case>
{
};
} // namespace

TEST_P(RequestFramingTest, FramesRequestsAsTheyArrive)
{
    const auto& expected = GetParam();
    // Each case runs twice, whole and then a byte at a time, and both runs must give the expected
    // outcome.
    for (const std::size_t step : {expected.input.size(), std::size_t(1)})
    {
        SCOPED_TRACE("fed in steps of " + std::to_string(step) + " bytes");
        const auto framed = frame(expected.input, step);
        ASSERT_EQ(framed.state, expected.state);
        EXPECT_EQ(framed.status, expected.status);
        EXPECT_EQ(framed.head, expected.head);
        EXPECT_EQ(framed.body, expected.body);
        EXPECT_EQ(framed.expectsContinue, expected.expectsContinue);
        if (expected.state == State::complete)
        {
            // The framer must stop at the end of the request and leave rest bytes unconsumed, for
            // example the 3 bytes of a following "GET".
            EXPECT_EQ(framed.taken, expected.input.size() - expected.rest);
        }
    }
}

// Test names come from Case::name, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RequestFramingTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& testInfo)
                         { return std::string(testInfo.param.name); });

// Method and path are read from the request line even when 5000 fields later refuse the head.
// decodedPath percent-decodes the path and drops query and fragment, so "/api/v1/a%20b?x=%41#frag"
// gives "/api/v1/a b".
TEST(RequestFramingHeadTest, IsKnownFromTheRequestLineOnAndReadAsTheLibraryDoes)
{
    const Holding holding(smallLimit, smallLimit);
    RequestFramer framer(holding.holding);
    // The request line alone names the request, even when its head is refused later.
    framer.feed("PUT /api/v1/a%20b?x=%41#frag HTTP/1.1\r\n" + fields(5000));
    ASSERT_EQ(framer.state(), State::refused);
    EXPECT_EQ(framer.head().method, "PUT");
    EXPECT_EQ(framer.head().decodedPath(), "/api/v1/a b");

    RequestFramer complete(holding.holding);
    // field matches names regardless of case, trims blanks around a value, gives the first of
    // repeated fields and gives nothing for an absent one. A GET with neither length nor coding
    // announces no body, and an origin-form target leaves authority empty.
    complete.feed("GET / HTTP/1.1\r\nhOST:  127.0.0.1:8080 \r\nOrigin: http://a\r\norigin: http://b\r\n\r\n");
    ASSERT_EQ(complete.state(), State::headComplete);
    EXPECT_EQ(complete.head().field("Host"), "127.0.0.1:8080");
    EXPECT_EQ(complete.head().field("Origin"), "http://a");
    EXPECT_FALSE(complete.head().field("Referer"));
    EXPECT_FALSE(complete.announcesBody());
    EXPECT_EQ(complete.head().authority, "");

    // The host an absolute-form target names is kept apart, for the same checks as Host.
    RequestFramer absolute(holding.holding);
    // The authority and port come from the target, the path is decoded as before, and the Host
    // field stays as sent.
    absolute.feed("GET http://evil.example:80/a%20b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(absolute.state(), State::headComplete);
    EXPECT_EQ(absolute.head().authority, "evil.example:80");
    EXPECT_EQ(absolute.head().decodedPath(), "/a b");
    EXPECT_EQ(absolute.head().field("Host"), "127.0.0.1");
}

namespace
{
/** Feeds input in pieces of at most step bytes as reception does, until the framer is done. */
void feedWhole(RequestFramer& framer, const std::string& input, std::size_t step)
{
    // Unlike frame, checks the state before each feed and keeps no outcome. In headComplete it
    // still feeds an empty piece once the input is used up.
    std::size_t taken = 0;
    for (;;)
    {
        const auto state = framer.state();
        if (state == State::complete || state == State::refused ||
            (state != State::headComplete && taken == input.size()))
            return;
        taken += framer.feed(std::string_view(input).substr(taken, step));
    }
}

std::string withCoding(const std::string& coding, const std::string& body)
{
    // Content-Length is the length as sent, that is, of the coded bytes.
    return put + "Content-Encoding: " + coding + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}
} // namespace

// Framing holds a coded body as sent and counts only those bytes against the budget. decodeBody
// later decodes it under the same limit, rewrites the head and counts the decoded size instead,
// and reading releases it. A body beyond the limit as sent or as decoded gives 413. Data that is
// not the named coding, is cut short or has bytes after it gives 400. A coding not handled here,
// or a list of codings, gives 415. The deflate row sends gzip data and expects it decoded.
TEST(RequestFramingCodingTest, CompressedBodiesAreHeldAsSentAndDecodedLaterUnderTheLimit)
{
    constexpr std::uint64_t limit = 1024;
    const std::string words = "the body as the handler reads it";
    const std::string overLimit(limit + 1, '0');
    struct Row
    {
        const char* name;
        std::string input;
        int status = 0; ///< of the refusal, while framing or decoding
        std::string head = {};
        std::string body = {};
    };
    // The head after decoding: Content-Encoding is gone and Content-Length is the decoded size.
    const auto lengthHead = [](std::size_t length)
    { return put + "Content-Length: " + std::to_string(length) + "\r\n\r\n"; };
    const Row rows[] = {
        {"gzip", withCoding("gzip", gzipped(words)), 0, lengthHead(words.size()), words},
        {"deflate", withCoding("deflate", gzipped(words)), 0, lengthHead(words.size()), words},
        {"br", withCoding("br", brotliCompressed(words)), 0, lengthHead(words.size()), words},
        {"chunked gzip",
         put + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
             [&]
             {
                 const auto compressed = gzipped(words);
                 char size[20];
                 // %zx writes the chunk size in hex, as chunked coding needs. One chunk carries
                 // all the data, then the last chunk ends the body.
                 std::snprintf(size, sizeof(size), "%zx", compressed.size());
                 return std::string(size) + "\r\n" + compressed + "\r\n0\r\n\r\n";
             }(),
         0, lengthHead(words.size()), words},
        // A few dozen bytes that would decode to more than the limit.
        {"gzip over the limit once decoded", withCoding("gzip", gzipped(overLimit)), 413},
        {"br over the limit once decoded", withCoding("br", brotliCompressed(overLimit)), 413},
        {"gzip at the limit once decoded", withCoding("gzip", gzipped(std::string(limit, '0'))), 0,
         lengthHead(limit), std::string(limit, '0')},
        {"over the limit as sent", withCoding("gzip", std::string(limit + 1, 'x')), 413},
        {"not gzip at all", withCoding("gzip", "plain text, not compressed"), 400},
        {"not brotli at all", withCoding("br", std::string(40, '\xff')), 400},
        {"gzip cut short", withCoding("gzip", gzipped(words).substr(0, gzipped(words).size() - 8)), 400},
        {"bytes after the gzip data", withCoding("gzip", gzipped(words) + "x"), 400},
        {"bytes after the brotli data", withCoding("br", brotliCompressed(words) + "x"), 400},
        {"two gzip members", withCoding("gzip", gzipped("the body ") + gzipped("as the handler reads it")), 0,
         lengthHead(words.size()), words},
        {"a coding not decoded here", withCoding("zstd", words), 415},
        {"two codings", withCoding("gzip, br", words), 415},
        // Nothing to decode: the body passes as it is, named in the head.
        {"identity", withCoding("identity", words), 0,
         put + "Content-Encoding: identity\r\nContent-Length: " + std::to_string(words.size()) + "\r\n\r\n",
         words},
    };

    const std::atomic<bool> stop{false};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A budget of 64 times the limit never refuses a row here, and each row starts from an
        // empty one.
        Holding holding(limit, 64 * limit);
        RequestFramer framer(holding.holding);
        feedWhole(framer, row.input, 7);
        // A row may be refused while framing or only later by decodeBody; either way its status is
        // compared.
        if (framer.state() == State::refused)
        {
            EXPECT_EQ(framer.refusal().status, row.status);
            continue;
        }
        ASSERT_EQ(framer.state(), State::complete);
        auto request = framer.takeRequest();
        // Held as it came, nothing decoded: every byte held counts, and nothing more.
        EXPECT_EQ(holding.budget.used(), request.body.size());
        // Every row reaching here holds fewer than 100 bytes as sent, including rows that decode
        // to 1024 or 1025 bytes.
        EXPECT_LT(request.body.size(), 100u);

        // An empty optional means the body was decoded; otherwise it holds the status and message
        // of the refusal.
        const auto refusal = request.decodeBody(holding.budget, stop);
        if (row.status != 0)
        {
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->status, row.status);
            continue;
        }
        ASSERT_FALSE(refusal) << refusal->message;
        EXPECT_EQ(request.head(), row.head);
        EXPECT_EQ(holding.budget.used(), row.body.size()) << "the body holds its decoded size";
        EXPECT_EQ(readBody(request), row.body);
        EXPECT_EQ(holding.budget.used(), 0u);
    }
}

// A 1 MiB body of zeros decodes over many decoder steps and must come out whole for both codings.
TEST(RequestFramingCodingTest, ABodyThatDecodesInManyStepsArrivesWhole)
{
    constexpr std::size_t length = 1 << 20;
    const std::atomic<bool> stop{false};
    for (const auto& [coding, body] : {std::pair{"br", zavo::test::brotliZeros(length)},
                                       std::pair{"gzip", zavo::test::gzippedZeros(length)}})
    {
        SCOPED_TRACE(coding);
        Holding holding(length, 4 * length);
        RequestFramer framer(holding.holding);
        feedWhole(framer, withCoding(coding, body), 4096);
        ASSERT_EQ(framer.state(), State::complete);
        auto request = framer.takeRequest();
        ASSERT_FALSE(request.decodeBody(holding.budget, stop));
        EXPECT_EQ(readBody(request), std::string(length, '\0'));
    }
}

TEST(RequestFramingCodingTest, TheDecodersMemoryCountsAgainstTheBudget)
{
    // The decoded body would fit, but not the decoder's own state and window (about 40 KiB for
    // gzip) beside it.
    const std::string words(100 * 1024, 'w');
    const std::atomic<bool> stop{false};
    // 100 KiB of output fits a 112 KiB budget but not with the gzip state beside it, so that run
    // is refused with 503; 160 KiB leaves room for both. The limit is twice the body, so only the
    // budget can refuse.
    for (const auto& [budgetBytes, decoded] : {std::pair{112 * 1024, false}, std::pair{160 * 1024, true}})
    {
        Holding holding(2 * words.size(), static_cast<std::uint64_t>(budgetBytes));
        RequestFramer framer(holding.holding);
        feedWhole(framer, withCoding("gzip", gzipped(words)), 64);
        ASSERT_EQ(framer.state(), State::complete);
        auto request = framer.takeRequest();
        const auto refusal = request.decodeBody(holding.budget, stop);
        EXPECT_EQ(refusal.has_value(), !decoded) << budgetBytes;
        if (refusal)
            EXPECT_EQ(refusal->status, 503);
        else
            EXPECT_EQ(readBody(request), words);
    }
}

// With stop already set, decodeBody gives a refusal instead of decoding the 1 MiB body; its status
// is not checked.
TEST(RequestFramingCodingTest, DecodingStopsWhenTheServerEnds)
{
    Holding holding(1 << 20, 4 << 20);
    RequestFramer framer(holding.holding);
    feedWhole(framer, withCoding("br", brotliCompressed(std::string(1 << 20, 'z'))), 4096);
    ASSERT_EQ(framer.state(), State::complete);
    auto request = framer.takeRequest();
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(request.decodeBody(holding.budget, stop));
}

// With limit 16 and budget 24, the first request holds 16 bytes. A 9-byte second request would
// need 25, so it is refused with 503 and holds nothing. Once the first body is read the budget is
// back at 0 and the same 9 bytes fit. taken keeps the third request alive so its bytes are still
// counted at the last check.
TEST(RequestFramingCodingTest, BodiesShareTheServersBudgetUntilTheyAreRead)
{
    Holding holding(smallLimit, 24);
    const auto request = [](std::size_t length)
    { return put + "Content-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(length, 'b'); };

    RequestFramer first(holding.holding);
    feedWhole(first, request(16), 64);
    ASSERT_EQ(first.state(), State::complete);
    auto held = first.takeRequest();
    EXPECT_EQ(holding.budget.used(), 16u);

    // Within its own limit, but beyond what the budget has left: refused, holding nothing.
    RequestFramer second(holding.holding);
    feedWhole(second, request(9), 64);
    ASSERT_EQ(second.state(), State::refused);
    EXPECT_EQ(second.refusal().status, 503);
    EXPECT_EQ(holding.budget.used(), 16u);

    EXPECT_EQ(readBody(held), std::string(16, 'b')); // read, as the stream frees it
    EXPECT_EQ(holding.budget.used(), 0u);
    RequestFramer third(holding.holding);
    feedWhole(third, request(9), 64);
    EXPECT_EQ(third.state(), State::complete);
    auto taken = third.takeRequest();
    EXPECT_EQ(holding.budget.used(), 9u);
}

TEST(RequestFramingBodyFileTest, ALargeBodyIsHeldInAFileWithoutANameAndCountedUntilItGoes)
{
    // 300 KiB is 307200 bytes, 4b000 in hex, which is the single chunk size sent below; the
    // rewritten head gives the same number as Content-Length.
    constexpr std::uint64_t length = 300 * 1024;
    Holding holding(length, 2 * length, true);
    std::string body(length, '\0');
    // A repeating run of 23 letters, so a byte lost, doubled or moved would change the comparison.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 23);

    {
        RequestFramer framer(holding.holding);
        feedWhole(framer, put + "Transfer-Encoding: chunked\r\n\r\n" + "4b000\r\n" + body + "\r\n0\r\n\r\n",
                  64 * 1024);
        ASSERT_EQ(framer.state(), State::complete);
        auto request = framer.takeRequest();
        EXPECT_EQ(request.head(), put + "Content-Length: " + std::to_string(length) + "\r\n\r\n");
        EXPECT_EQ(holding.budget.used(), length);
        // Nobody else sees the file, and it goes with the request.
        const auto folder = juce::File(holding.holding.fileFolder);
        // The folder exists, yet it lists no visible entry while the body is held in it.
        EXPECT_TRUE(folder.isDirectory());
        EXPECT_EQ(
            folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories + juce::File::ignoreHiddenFiles),
            0);
        EXPECT_EQ(readBody(request), body);
        // Reading does not release a body held in a file: the budget keeps its bytes until the
        // request is destroyed at the end of this block.
        EXPECT_EQ(holding.budget.used(), length) << "on disk until the request goes";
    }
    EXPECT_EQ(holding.budget.used(), 0u);

    // Where no file can be made, the body is refused as a failure of the server's own.
    ASSERT_TRUE(juce::File(holding.holding.fileFolder).deleteRecursively());
    ASSERT_TRUE(juce::File(holding.holding.fileFolder).replaceWithText("in the way"));
    RequestFramer framer(holding.holding);
    feedWhole(framer, put + "Content-Length: 3\r\n\r\nabc", 64);
    ASSERT_EQ(framer.state(), State::refused);
    EXPECT_EQ(framer.refusal().status, 500);
    // rfind from position 0 returns 0 only when the message starts with the given prefix.
    EXPECT_EQ(framer.refusal().message.rfind("Could not hold the request body: ", 0), 0u)
        << framer.refusal().message;
    EXPECT_EQ(holding.budget.used(), 0u);
}
