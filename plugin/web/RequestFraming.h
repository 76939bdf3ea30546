#pragma once

#include "BodyBudget.h"
#include "ContentDecoder.h"
#include "HeldBody.h"
#include "Refusal.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    std::string method;    ///< empty until a valid request line has arrived
    std::string target;    ///< the path with its query, as sent, or as the absolute form holds it
    std::string authority; ///< the host and port an absolute-form target names; empty for others
    std::string version;
    std::vector<HeaderField> fields;

    /** The value of the first field of that name (compared ignoring case), if any. */
    [[nodiscard]] std::optional<std::string> field(std::string_view name) const;
    /** The target's path without query and fragment, percent-decoded as the HTTP library does. */
    [[nodiscard]] std::string decodedPath() const;
};

/** How the body of a request may be taken, decided from its head. */
struct BodyRule
{
    std::uint64_t maxBytes = 0;        ///< longest body taken (413 beyond)
    std::uint64_t maxDecodedBytes = 0; ///< longest a compressed body may be, sent or decoded (413 beyond)
    bool inFile = false;               ///< held in a temporary file rather than in memory
};

/** The bodies of one server: each request's rule, the budget they all share, and the folder
    that holds the bodies kept in files. The budget and the folder outlive every request. */
struct BodyHolding
{
    std::function<BodyRule(const RequestHead&)> rule;
    BodyBudget& budget;
    std::string fileFolder;
    /** When the budget has no room for bytes more of a body of holder: makes room if it may,
        on the thread that feeds the framer; true when it made some. Empty: no room is made. */
    std::function<bool(const std::string& holder, std::uint64_t bytes)> makeRoom;
};

/** A whole request as the HTTP library is to read it: the head, then the body, held so that
    a reader releases it piece by piece. */
struct FramedRequest
{
    std::string method;
    std::string path;       ///< decoded, for the log
    std::string fieldLines; ///< the request line and the fields handed on, each ending with CR LF
    bool hasLength = false; ///< the head handed on states the body's length
    HeldBody body;          ///< as sent, chunked framing removed
    ContentDecoder::Coding coding = ContentDecoder::Coding::identity; ///< still to be decoded
    std::uint64_t maxDecodedBytes = 0;

    /** The head as the library reads it, ending with its empty line. */
    [[nodiscard]] std::string head() const;
    /** Replaces a compressed body by what it decodes to, in steps of bounded size, until it
        has ended or stop is set; the decoded body is held in memory, counted in budget. A body
        that decodes to more than maxDecodedBytes (413), does not decode (400) or finds no room
        for the decoder in the budget (503) is refused, as is every body once stop is set. A
        body does not decode when it is not data of its coding, ends before its data does, or
        goes on after it (but for further gzip members). */
    std::optional<Refusal> decodeBody(BodyBudget& budget, const std::atomic<bool>& stop);
};

/** Finds where one HTTP/1.1 request ends in a connection's bytes, and holds it whole.

    Empty lines before the request line are skipped. The head ends at the first empty line;
    it may hold at most maxHeadBytes (skipped empty lines included) and maxHeaderFields fields
    (else 431). The request line's target may be in origin form or, with the http scheme, in
    absolute form, whose path and query are handed on as the target and whose authority is
    kept apart. The body is framed by Content-Length, or by chunked transfer coding (extensions
    ignored, trailer fields read and dropped, counted against the head's limits), or is empty
    when the head names neither.

    The holding's rule, asked once the head is complete, says how long the body may be: a
    longer one is refused (413) as soon as that is known, from Content-Length before any byte
    of it, or as the chunks go. A body sent with a "Content-Encoding" of gzip, deflate or br
    is held as sent, to be decoded by whoever serves the request (FramedRequest); its sent size
    counts against the rule's limit for compressed bodies too. A body in any other coding, or
    in several, is refused (415) before any byte of it is taken. Every body byte held
    is taken from the holding's budget, counted for the client's address: a body that finds
    no room there, even once the holding has been asked to make some, is refused (503), as
    is one whose file cannot take it (500).
    Malformed or ambiguous framing is refused (400): bad or conflicting Content-Length,
    Content-Length together with Transfer-Encoding, a coding other than chunked, bad chunk
    syntax, lines not ended by CR LF, malformed or folded header fields, several Host fields.

    The request handed on has a head the library can read without surprise: the target in
    origin form; a body arrives under a Content-Length field of its length as handed on,
    chunked and content coding removed (without Transfer-Encoding and Content-Encoding
    fields); and "Expect: 100-continue" is removed (the caller answers it, see
    expectsContinue).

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

    /** holding must outlive every request this framer hands on; the bodies are counted in
        its budget for clientAddress. */
    explicit RequestFramer(const BodyHolding& holding, std::string clientAddress = {});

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
    /** Bytes of the body held so far (framing removed). */
    [[nodiscard]] std::uint64_t bodyBytesHeld() const { return request.body.size(); }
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
    /** Takes the empty lines before the request line. */
    std::size_t skipEmptyLines(std::string_view data);
    std::size_t feedLength(std::string_view data);
    std::size_t feedChunked(std::string_view data);
    /** Takes bytes up to and including a line feed into line; true once the line is whole. */
    bool takeLine(std::string_view data, std::size_t& taken);
    void parseHead();
    void parseRequestLine(std::string_view line);
    void decideFraming();
    void holdBody();
    void parseChunkSize();
    void parseTrailer();
    /** Holds body bytes; false when that refuses the request. */
    bool appendBody(std::string_view bytes);
    void refuse(int status, std::string message);
    void finish();

    const BodyHolding* holding;
    std::string client;
    std::uint64_t maxBodyBytes = 0;
    bool inFile = false;   ///< the rule holds this body in a file
    bool bodyHeld = false; ///< the body's holder is made (at its first byte)
    State currentState = State::readingHead;
    RequestHead requestHead;
    Refusal why;

    std::string headBytes;
    std::size_t skippedBytes = 0; ///< of the empty lines before the request line
    bool continueExpected = false;

    Framing framing = Framing::none;
    std::uint64_t remaining = 0;  ///< of the body (length) or of the current chunk
    std::uint64_t bodyLength = 0; ///< as framed
    std::uint64_t bodyBytesTaken = 0;
    ChunkStep chunkStep = ChunkStep::sizeLine;
    std::string line;
    std::size_t trailerBytes = 0;
    std::size_t trailerFields = 0;

    FramedRequest request;
};

} // namespace zavo::web
