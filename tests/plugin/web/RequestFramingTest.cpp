// Where a request ends, what is refused before it is complete, and what the HTTP library is
// handed: each case framed once from one block of bytes and once a byte at a time, which must
// agree, since the network may cut a request anywhere.
#include "RequestFraming.h"

#include "Compression.h"

#include <gtest/gtest.h>

#include <ostream>

using zavo::test::brotliCompressed;
using zavo::test::gzipped;
using zavo::web::RequestFramer;
using State = RequestFramer::State;

namespace
{
constexpr std::uint64_t smallLimit = 16;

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
    zavo::web::BodyBudget budget(smallLimit);
    RequestFramer framer(smallLimit, budget);
    Framed result;
    for (;;)
    {
        const auto piece = std::string_view(input).substr(result.taken, step);
        result.taken += framer.feed(piece);
        const auto state = framer.state();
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
        auto request = framer.takeRequest();
        result.head = request.head;
        for (const auto& piece : request.body)
            result.body += piece;
    }
    return result;
}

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

void PrintTo(const Case& framingCase, std::ostream* stream)
{
    *stream << framingCase.name;
}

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
    {"EmptyHead", "\r\n\r\n", State::refused, 400},
};

class RequestFramingTest : public testing::TestWithParam<Case>
{
};
} // namespace

TEST_P(RequestFramingTest, FramesRequestsAsTheyArrive)
{
    const auto& expected = GetParam();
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
            EXPECT_EQ(framed.taken, expected.input.size() - expected.rest);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestFramingTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& testInfo)
                         { return std::string(testInfo.param.name); });

TEST(RequestFramingHeadTest, IsKnownFromTheRequestLineOnAndReadAsTheLibraryDoes)
{
    zavo::web::BodyBudget budget(smallLimit);
    RequestFramer framer(smallLimit, budget);
    // The request line alone names the request, even when its head is refused later.
    framer.feed("PUT /api/v1/a%20b?x=%41#frag HTTP/1.1\r\n" + fields(5000));
    ASSERT_EQ(framer.state(), State::refused);
    EXPECT_EQ(framer.head().method, "PUT");
    EXPECT_EQ(framer.head().decodedPath(), "/api/v1/a b");

    RequestFramer complete(smallLimit, budget);
    complete.feed("GET / HTTP/1.1\r\nhOST:  127.0.0.1:8080 \r\nOrigin: http://a\r\norigin: http://b\r\n\r\n");
    ASSERT_EQ(complete.state(), State::headComplete);
    EXPECT_EQ(complete.head().field("Host"), "127.0.0.1:8080");
    EXPECT_EQ(complete.head().field("Origin"), "http://a");
    EXPECT_FALSE(complete.head().field("Referer"));
    EXPECT_FALSE(complete.announcesBody());
}

namespace
{
/** Feeds input in pieces of at most step bytes as reception does, until the framer is done. */
void feedWhole(RequestFramer& framer, const std::string& input, std::size_t step)
{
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
    return put + "Content-Encoding: " + coding + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}
} // namespace

TEST(RequestFramingCodingTest, CompressedBodiesArriveDecodedAndTheirDecodedSizeCountsAgainstTheLimit)
{
    constexpr std::uint64_t limit = 1024;
    const std::string words = "the body as the handler reads it";
    const std::string overLimit(limit + 1, '0');
    struct Row
    {
        const char* name;
        std::string input;
        State state;
        int status = 0;
        std::string head = {};
        std::string body = {};
    };
    const Row rows[] = {
        {"gzip", withCoding("gzip", gzipped(words)), State::complete, 0,
         put + "Content-Length: " + std::to_string(words.size()) + "\r\n\r\n", words},
        {"deflate", withCoding("deflate", gzipped(words)), State::complete, 0,
         put + "Content-Length: " + std::to_string(words.size()) + "\r\n\r\n", words},
        {"br", withCoding("br", brotliCompressed(words)), State::complete, 0,
         put + "Content-Length: " + std::to_string(words.size()) + "\r\n\r\n", words},
        {"chunked gzip",
         put + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
             [&]
             {
                 const auto compressed = gzipped(words);
                 char size[20];
                 std::snprintf(size, sizeof(size), "%zx", compressed.size());
                 return std::string(size) + "\r\n" + compressed + "\r\n0\r\n\r\n";
             }(),
         State::complete, 0, put + "Content-Length: " + std::to_string(words.size()) + "\r\n\r\n", words},
        // A few dozen bytes that would decode to more than the limit.
        {"gzip over the limit once decoded", withCoding("gzip", gzipped(overLimit)), State::refused, 413},
        {"br over the limit once decoded", withCoding("br", brotliCompressed(overLimit)), State::refused,
         413},
        {"gzip at the limit once decoded", withCoding("gzip", gzipped(std::string(limit, '0'))),
         State::complete, 0, put + "Content-Length: 1024\r\n\r\n", std::string(limit, '0')},
        {"not gzip at all", withCoding("gzip", "plain text, not compressed"), State::refused, 400},
        {"not brotli at all", withCoding("br", std::string(40, '\xff')), State::refused, 400},
        // Codings the library does not decode pass as they are, named in the head.
        {"identity", withCoding("identity", words), State::complete, 0,
         put + "Content-Encoding: identity\r\nContent-Length: " + std::to_string(words.size()) + "\r\n\r\n",
         words},
    };

    for (const auto& row : rows)
    {
        zavo::web::BodyBudget budget(2 * limit);
        RequestFramer framer(limit, budget);
        feedWhole(framer, row.input, 7);
        ASSERT_EQ(framer.state(), row.state) << row.name;
        if (row.state == State::refused)
        {
            EXPECT_EQ(framer.refusal().status, row.status) << row.name;
            continue;
        }
        auto request = framer.takeRequest();
        std::string body;
        for (const auto& piece : request.body)
            body += piece;
        EXPECT_EQ(request.head, row.head) << row.name;
        EXPECT_EQ(body, row.body) << row.name;
        EXPECT_EQ(budget.used(), row.body.size()) << row.name << ": the body holds its decoded size";
    }
}

TEST(RequestFramingCodingTest, BodiesShareTheServersBudgetUntilTheyAreRead)
{
    zavo::web::BodyBudget budget(24);
    const auto request = [](std::size_t length)
    { return put + "Content-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(length, 'b'); };

    RequestFramer first(smallLimit, budget);
    feedWhole(first, request(16), 64);
    ASSERT_EQ(first.state(), State::complete);
    auto held = first.takeRequest();
    EXPECT_EQ(budget.used(), 16u);

    // Within its own limit, but beyond what the budget has left: refused, holding nothing.
    RequestFramer second(smallLimit, budget);
    feedWhole(second, request(9), 64);
    ASSERT_EQ(second.state(), State::refused);
    EXPECT_EQ(second.refusal().status, 503);
    EXPECT_EQ(budget.used(), 16u);

    held.allowance.shrink(10); // read, as the stream frees each piece
    RequestFramer third(smallLimit, budget);
    feedWhole(third, request(9), 64);
    EXPECT_EQ(third.state(), State::complete);
    {
        const auto discarded = std::move(held);
    }
    auto taken = third.takeRequest();
    EXPECT_EQ(budget.used(), 9u);
}
