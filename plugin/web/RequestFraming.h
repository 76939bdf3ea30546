#pragma once

#include "BodyBudget.h"
#include "ContentDecoder.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::web
{

struct HeaderField
{
    std::string name;
    std::string value; ///< without the blanks around it
};

/** What the request line and the header fields of a request say, as received. */
struct RequestHead
{
    std::string method; ///< empty until a valid request line has arrived
    std::string target; ///< the path with its query, as sent
    std::vector<HeaderField> fields;

    /** The value of the first field of that name (compared ignoring case), if any. */
    [[nodiscard]] std::optional<std::string> field(std::string_view name) const;
    /** The target's path without query and fragment, percent-decoded as the HTTP library does. */
    [[nodiscard]] std::string decodedPath() const;
};

/** A whole request as the HTTP library is to read it: the head (ending with its empty line),
    then the body in pieces, so that a reader can release each piece once it has read it. */
struct FramedRequest
{
    std::string head;
    std::deque<std::string> body;
    BodyAllowance allowance; ///< what the body holds of its server's budget
};

/** An answer given before the request is complete. */
struct Refusal
{
    int status = 0;
    std::string message;
};

/** Finds where one HTTP/1.1 request ends in a connection's bytes, and holds it whole.

    The head ends at the first empty line; it may hold at most maxHeadBytes and maxHeaderFields
    fields (else 431). The body is framed by Content-Length, or by chunked transfer coding
    (extensions ignored, trailer fields read and dropped, counted against the head's limits),
    or is empty when the head names neither. A body longer than maxBodyBytes is refused (413)
    as soon as that is known: from Content-Length before any byte of it, or as the chunks go.
    A body sent with "Content-Encoding" gzip, deflate or br is decoded as it arrives, and its
    decoded size counts against the same limit (413); bytes that do not decode are refused
    (400). Every body byte held, decoded, is taken from the server's BodyBudget: a body that
    finds no room there is refused (503) and its connection ends.
    Malformed or ambiguous framing is refused (400): bad or conflicting Content-Length,
    Content-Length together with Transfer-Encoding, a coding other than chunked, bad chunk
    syntax, lines not ended by CR LF, malformed or folded header fields, several Host fields.

    The request handed on has a head the library can read without surprise: a body arrives
    under a Content-Length field of its length as handed on, chunked and content coding
    removed (without Transfer-Encoding and Content-Encoding fields), and
    "Expect: 100-continue" is removed (the caller answers it, see expectsContinue).

    Threading: one thread at a time. */
class RequestFramer
{
public:
    static constexpr std::size_t maxHeadBytes = 64 * 1024;
    static constexpr std::size_t maxHeaderFields = 100;

    enum class State
    {
        readingHead,
        headComplete, ///< head() is known; the next feed, even an empty one, goes on with the body
        readingBody,
        complete, ///< takeRequest() hands it on
        refused   ///< refusal() says why
    };

    /** budget must outlive every request this framer hands on. */
    RequestFramer(std::uint64_t maxBodyBytes, BodyBudget& budget);

    /** Takes bytes from the front of data: up to the end of the head, then up to the end of
        the request, never beyond. Returns how many it took; the rest belongs to whatever
        comes after (the next pipelined request). Takes nothing once complete or refused. */
    std::size_t feed(std::string_view data);

    [[nodiscard]] State state() const { return currentState; }
    /** Complete once the state has passed readingHead; method and target are set as soon as
        the request line has arrived. */
    [[nodiscard]] const RequestHead& head() const { return requestHead; }
    /** The head asked for "100 Continue" before its body is sent. */
    [[nodiscard]] bool expectsContinue() const { return continueExpected; }
    /** The head announced a body (chunked, or a Content-Length above 0). */
    [[nodiscard]] bool announcesBody() const;
    /** Bytes taken after the head (framing included). */
    [[nodiscard]] std::uint64_t bodyBytesReceived() const { return bodyBytesTaken; }
    [[nodiscard]] const Refusal& refusal() const { return why; }
    /** Once complete: the request; the framer is spent. */
    FramedRequest takeRequest();

private:
    enum class Framing
    {
        none,
        length,
        chunked
    };
    enum class ChunkStep
    {
        sizeLine,
        data,
        dataEnd,
        trailer
    };

    std::size_t feedHead(std::string_view data);
    std::size_t feedLength(std::string_view data);
    std::size_t feedChunked(std::string_view data);
    /** Takes bytes up to and including a line feed into line; true once the line is whole. */
    bool takeLine(std::string_view data, std::size_t& taken);
    void parseHead();
    void parseRequestLine(std::string_view line);
    void decideFraming();
    void parseChunkSize();
    void parseTrailer();
    /** Decodes bytes when the body has a content coding, and holds the result; false when
        that refuses the request. */
    bool appendBody(std::string_view bytes);
    void holdPieces(std::string_view bytes);
    [[nodiscard]] std::string forwardedHead() const;
    void refuse(int status, std::string message);
    void finish();

    std::uint64_t maxBodyBytes;
    State currentState = State::readingHead;
    RequestHead requestHead;
    Refusal why;

    std::string headBytes;
    bool continueExpected = false;
    std::unique_ptr<ContentDecoder> decoder; ///< while the body has a content coding
    std::string decoded;                     ///< scratch for each piece decoded

    Framing framing = Framing::none;
    std::uint64_t remaining = 0;  ///< of the body (length) or of the current chunk
    std::uint64_t bodyLength = 0; ///< as framed, before any content decoding
    std::uint64_t handedOnLength = 0;
    std::uint64_t bodyBytesTaken = 0;
    ChunkStep chunkStep = ChunkStep::sizeLine;
    std::string line;
    std::size_t trailerBytes = 0;
    std::size_t trailerFields = 0;

    FramedRequest request;
};

} // namespace zavo::web
