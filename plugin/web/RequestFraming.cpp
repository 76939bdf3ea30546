/*
 * Frames HTTP/1.1 requests from a connection's bytes and decodes compressed bodies afterwards.
 * RequestFramer::feed dispatches by state. feedHead gathers bytes into headBytes until CR LF CR
 * LF, then parseHead reads the request line and fields, and decideFraming picks length, chunked or
 * no framing and asks the holding's rule for limits. feedLength or feedChunked then pass body
 * bytes to appendBody, which makes the HeldBody at the first byte. Each refusal goes through
 * refuse, which sets the state to refused so later feeds take nothing. finish rebuilds the head
 * the library reads, takeRequest moves the result out, and FramedRequest::decodeBody may then swap
 * a compressed body for its decoded form.
 */
#include "RequestFraming.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace zavo::web
{

namespace
{
/** Longest chunk-size line, extensions included. */
constexpr std::size_t maxChunkLineBytes = 1024;
const std::string_view lineEnd = "\r\n";

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Field names and values such as "Host" or "chunked" are matched with this; the cast to
    // unsigned char keeps bytes above 127 in tolower's defined range.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) {
                                                  return std::tolower(static_cast<unsigned char>(x)) ==
                                                         std::tolower(static_cast<unsigned char>(y));
                                              });
}

bool isTokenCharacter(char c)
{
    // The token characters of field names and methods: letters, digits and the listed punctuation;
    // a blank or a colon fails.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    // An empty name or method is no token, so a field line that starts with a colon is refused.
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

/** Control characters other than the horizontal tab (CR and LF included). */
bool hasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c)
                       {
                           const auto byte = static_cast<unsigned char>(c);
                           // DEL counts too, so a bare CR or other control byte inside a value is
                           // refused rather than passed on to the library.
                           return (byte < 0x20 && c != '\t') || byte == 0x7f;
                       });
}

std::string_view trimmed(std::string_view text)
{
    // Only spaces and tabs are trimmed, e.g. "  gzip \t" becomes "gzip".
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

/** "name: value"; nothing for a folded line, blanks before the colon or a bad character. */
std::optional<HeaderField> parseField(std::string_view line)
{
    const auto colon = line.find(':');
    // Blanks before the colon make the name no token, so "Host : x" is refused; a folded line
    // starts with a blank and fails the same way, or has no colon at all.
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
        return std::nullopt;
    const auto value = trimmed(line.substr(colon + 1));
    if (hasControlCharacter(value))
        return std::nullopt;
    return HeaderField{std::string(line.substr(0, colon)), std::string(value)};
}

/** A Content-Length value: decimal digits only, small enough for 64 bits. */
std::optional<std::uint64_t> parseLength(std::string_view text)
{
    // At most 18 digits keeps the value below 10^18, so the loop below cannot overflow 64 bits;
    // "+5", "1 2" and an empty value are refused.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    for (const auto c : text)
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}
} // namespace

std::optional<std::string> RequestHead::field(std::string_view name) const
{
    // The first match wins; decideFraming looks at repeated Content-Length fields itself.
    for (const auto& entry : fields)
        if (equalsIgnoringCase(entry.name, name))
            return entry.value;
    return std::nullopt;
}

std::string RequestHead::decodedPath() const
{
    // Cuts at the first ? or #, e.g. "/a%20b?x=1" gives "/a%20b", decoded to "/a b"; false keeps a
    // '+' as it is rather than making it a space.
    const auto path = target.substr(0, target.find_first_of("?#"));
    return httplib::detail::decode_url(path, false);
}

std::string FramedRequest::head() const
{
    auto text = fieldLines;
    // The length is the held body's size now: chunked framing is gone, and so is content coding
    // once decodeBody has run; finish dropped the original framing fields.
    if (hasLength)
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text.append(lineEnd);
}

std::optional<Refusal> FramedRequest::decodeBody(BodyBudget& budget, const std::atomic<bool>& stop)
{
    // A body sent without content coding is left as it is.
    if (coding == ContentDecoder::Coding::identity)
        return std::nullopt;

    const Refusal malformed{400, "Malformed compressed body"};
    // The decoded body is counted in the budget under the same holder as the sent one.
    HeldBody decoded(budget, body.allowance().holder());
    {
        // Freed before the body whose allowance holds its memory.
        const auto decoder = ContentDecoder::forCoding(coding, body.allowance());
        // Input is read 16 KiB at a time and output taken 64 KiB per step, so memory per step
        // stays bounded whatever the body's size.
        std::array<char, 16 * 1024> input;
        std::array<char, 64 * 1024> output;
        std::size_t inputAt = 0;
        std::size_t inputEnd = 0;
        bool bodyEnded = false;
        for (;;)
        {
            // Checked on every turn, so a long decode stops within one step once the server is
            // stopping.
            if (stop)
                return Refusal{503, "Server stopping"};
            // A new piece is read only when the last one is used up; a read of 0 marks the end of
            // the body.
            if (inputAt == inputEnd && !bodyEnded)
            {
                const auto got = body.read(input.data(), input.size());
                if (got < 0)
                    return Refusal{500, "Could not read the request body: " + body.failure()};
                bodyEnded = got == 0;
                inputAt = 0;
                inputEnd = static_cast<std::size_t>(got);
            }
            const bool inputLeft = inputAt < inputEnd;
            // The loop ends only when no input is left, the body has ended and the decoder reports
            // its data ended; a body that ends early instead reaches the no-progress check below.
            if (!inputLeft && bodyEnded && decoder->ended())
                break;
            // With the body all read, the decoder may still hold output.
            const auto step = decoder->decode(std::string_view(input.data() + inputAt, inputEnd - inputAt),
                                              output.data(), output.size());
            inputAt += step.taken;
            if (step.outcome == ContentDecoder::Outcome::noMemory)
                return Refusal{503, noRoomForBodies};
            if (step.outcome == ContentDecoder::Outcome::malformed)
                return malformed;
            // Written as a subtraction so it cannot overflow; e.g. with a limit of 1000 and 900
            // decoded, a step producing 101 bytes is refused.
            if (step.produced > maxDecodedBytes - decoded.size())
                return Refusal{413, "Request body too large"};
            if (decoded.append(std::string_view(output.data(), step.produced)) != HeldBody::Appended::ok)
                return Refusal{503, noRoomForBodies};
            // No step forward: stuck on bytes it cannot use, or the body ended before its data.
            if (step.taken == 0 && step.produced == 0)
                return malformed;
        }
    }
    // The sent body is replaced only after a whole decode; every refusal above returns with the
    // compressed body and its coding untouched.
    body = std::move(decoded);
    // Identity makes a second call return at once.
    coding = ContentDecoder::Coding::identity;
    return std::nullopt;
}

RequestFramer::RequestFramer(const BodyHolding& bodyHolding, std::string clientAddress)
    : holding(&bodyHolding), client(std::move(clientAddress))
{
}

bool RequestFramer::announcesBody() const
{
    return framing != Framing::none;
}

std::size_t RequestFramer::feed(std::string_view data)
{
    // The call that completes the head returns there, so head and body bytes are never taken in
    // one call; the next call, even with empty data, starts the body.
    if (currentState == State::readingHead)
        return feedHead(data);
    if (currentState == State::headComplete)
    {
        // A head without a body completes on the next feed and takes no byte, so a pipelined
        // request behind it stays with the caller.
        if (framing == Framing::none)
        {
            finish();
            return 0;
        }
        currentState = State::readingBody;
    }
    if (currentState != State::readingBody)
        return 0;

    const auto taken = framing == Framing::length ? feedLength(data) : feedChunked(data);
    // This counts framing bytes (size lines, CR LFs, trailers), which bodyLength leaves out.
    bodyBytesTaken += taken;
    return taken;
}

std::size_t RequestFramer::feedHead(std::string_view data)
{
    // If the skipped lines reached the head limit, the state is already refused here.
    const auto skipped = skipEmptyLines(data);
    data.remove_prefix(skipped);
    if (currentState != State::readingHead)
        return skipped;

    const auto before = headBytes.size();
    // Never takes past the head limit, so skipped lines plus headBytes stay within maxHeadBytes.
    const auto taken = std::min(data.size(), maxHeadBytes - skippedBytes - before);
    headBytes.append(data.substr(0, taken));

    // The search starts up to 3 bytes before the new data, since the end may be split across
    // feeds, e.g. "\r\n\r" in one and "\n" in the next.
    const auto end = headBytes.find("\r\n\r\n", before < 3 ? 0 : before - 3);
    const auto headEnd = end == std::string::npos ? headBytes.size() : end + 4;
    // A bare line feed ends no line here: the head would never end where a client expects.
    for (auto at = headBytes.find('\n', before); at < headEnd; at = headBytes.find('\n', at + 1))
        if (at == 0 || headBytes[at - 1] != '\r')
        {
            refuse(400, "Line not ended by CR LF");
            return skipped + taken;
        }

    if (end != std::string::npos)
    {
        headBytes.resize(headEnd);
        parseHead();
        // headBytes was cut back to the head, so bytes after it are left to the caller through
        // this count: they are body or the next request.
        return skipped + headEnd - before;
    }
    // Known as soon as the line is whole, so that even a head refused later is logged by it.
    const auto firstLineEnd = headBytes.find(lineEnd);
    if (requestHead.method.empty() && firstLineEnd != std::string::npos)
        parseRequestLine(std::string_view(headBytes).substr(0, firstLineEnd));
    // Checked only while still reading, so a request line refused above keeps its 400.
    if (currentState == State::readingHead && skippedBytes + headBytes.size() >= maxHeadBytes)
        refuse(431, "Request head too large");
    return skipped + taken;
}

std::size_t RequestFramer::skipEmptyLines(std::string_view data)
{
    // Robust servers ignore empty lines where a request line is expected: some clients send
    // one after a body. Only whole CR LF pairs are skipped; a lone CR starts the request line
    // (and is refused there).
    std::size_t taken = 0;
    // A CR kept in headBytes between calls lets a CR LF pair split across two feeds still be
    // skipped.
    while (taken < data.size() && currentState == State::readingHead)
    {
        if (headBytes.empty() && data[taken] == '\r')
            headBytes = "\r";
        else if (headBytes == "\r" && data[taken] == '\n')
        {
            headBytes.clear();
            skippedBytes += lineEnd.size();
            // Skipped lines count against the head limit, so an endless run of empty lines is
            // refused.
            if (skippedBytes >= maxHeadBytes)
                refuse(431, "Request head too large");
        }
        else
            break;
        ++taken;
    }
    return taken;
}

void RequestFramer::parseRequestLine(std::string_view text)
{
    // Splits at the first two spaces; any further space falls into the version and fails, e.g.
    // "GET /a b HTTP/1.1" gives the version "b HTTP/1.1".
    const auto firstBlank = text.find(' ');
    const auto secondBlank = text.find(' ', firstBlank == std::string_view::npos ? 0 : firstBlank + 1);
    if (firstBlank == std::string_view::npos || secondBlank == std::string_view::npos)
        return refuse(400, "Malformed request line");

    const auto method = text.substr(0, firstBlank);
    const auto target = text.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    const auto version = text.substr(secondBlank + 1);
    const auto isTargetCharacter = [](char c)
    {
        const auto byte = static_cast<unsigned char>(c);
        // Spaces, control bytes and DEL are refused in the target; bytes above 127 pass here.
        return byte > 0x20 && byte != 0x7f;
    };
    if (!isToken(method) || target.empty() || !std::all_of(target.begin(), target.end(), isTargetCharacter) ||
        (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return refuse(400, "Malformed request line");

    // The absolute form names the host in the target (a client talking to a proxy sends it);
    // the library routes by path, so its path and query go on as the target.
    const std::string_view scheme = "http://";
    if (target.size() >= scheme.size() && equalsIgnoringCase(target.substr(0, scheme.size()), scheme))
    {
        const auto rest = target.substr(scheme.size());
        const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
        const auto authority = rest.substr(0, authorityEnd);
        if (authority.empty() || authority.find('@') != std::string_view::npos)
            return refuse(400, "Malformed request line");
        requestHead.authority = std::string(authority);
        requestHead.target = std::string(rest.substr(authorityEnd));
        if (requestHead.target.empty() || requestHead.target.front() != '/')
            requestHead.target.insert(0, "/");
    }
    else
        requestHead.target = std::string(target);
    // The method is set last because an empty method means the line is not yet read; it stays
    // empty after every refusal above.
    requestHead.version = std::string(version);
    requestHead.method = std::string(method);
}

void RequestFramer::parseHead()
{
    // The request line and the field lines, without the CR LF CR LF that ends the last of them.
    const std::string_view text = std::string_view(headBytes).substr(0, headBytes.size() - 4);
    // With no CR LF in text, the head is a request line alone and the field loop does not run.
    const auto firstLineEnd = std::min(text.find(lineEnd), text.size());
    // feedHead may already have parsed the request line while the head came over several feeds.
    if (requestHead.method.empty())
        parseRequestLine(text.substr(0, firstLineEnd));
    if (currentState == State::refused)
        return;

    // The bound is text.size() plus 2 because the last field line has no CR LF left in text; e.g.
    // "GET / HTTP/1.1\r\nA: 1" reads "A: 1" from 16 to 20, then stops at 22.
    for (auto start = firstLineEnd + lineEnd.size(); start < text.size() + lineEnd.size();)
    {
        const auto end = std::min(text.find(lineEnd, start), text.size());
        const auto fieldLine = text.substr(start, end - start);
        start = end + lineEnd.size();

        const auto field = parseField(fieldLine);
        if (!field)
            return refuse(400, "Malformed header field");
        requestHead.fields.push_back(*field);
        // Counted after adding, so the 101st field is refused.
        if (requestHead.fields.size() > maxHeaderFields)
            return refuse(431, "Too many header fields");

        if (equalsIgnoringCase(field->name, "Expect") && equalsIgnoringCase(field->value, "100-continue"))
            continueExpected = true;
    }
    decideFraming();
}

void RequestFramer::decideFraming()
{
    // Every Host, Transfer-Encoding and Content-Length field is gathered first, so conflicts among
    // repeated fields are seen.
    std::size_t hosts = 0;
    std::vector<std::string_view> codings;
    std::optional<std::uint64_t> length;
    for (const auto& field : requestHead.fields)
    {
        if (equalsIgnoringCase(field.name, "Host"))
            ++hosts;
        else if (equalsIgnoringCase(field.name, "Transfer-Encoding"))
            codings.push_back(field.value);
        else if (equalsIgnoringCase(field.name, "Content-Length"))
        {
            const auto value = parseLength(field.value);
            // Repeated Content-Length fields pass only when their values are equal, e.g. 5 and 5,
            // not 5 and 6.
            if (!value || (length && *length != *value))
                return refuse(400, "Invalid Content-Length");
            length = value;
        }
    }

    if (hosts > 1)
        return refuse(400, "Several Host fields");
    if (!codings.empty())
    {
        if (length)
            return refuse(400, "Content-Length together with Transfer-Encoding");
        // Only one Transfer-Encoding field whose whole value is "chunked"; "gzip, chunked" or two
        // such fields are refused.
        if (codings.size() != 1 || !equalsIgnoringCase(codings.front(), "chunked"))
            return refuse(400, "Unsupported Transfer-Encoding");
        framing = Framing::chunked;
    }
    else if (length)
    {
        // Content-Length: 0 counts as no body, so announcesBody is false and finish runs at the
        // next feed.
        framing = *length > 0 ? Framing::length : Framing::none;
        remaining = *length;
    }

    const auto rule = holding->rule(requestHead);
    maxBodyBytes = rule.maxBytes;
    if (framing != Framing::none)
    {
        std::string contentCodings;
        for (const auto& field : requestHead.fields)
            if (equalsIgnoringCase(field.name, "Content-Encoding"))
                contentCodings.append(contentCodings.empty() ? "" : ",").append(field.value);
        request.coding = ContentDecoder::codingOf(contentCodings);
        if (request.coding == ContentDecoder::Coding::unsupported)
            return refuse(415, "Unsupported Content-Encoding: the server decodes gzip, deflate and br");
        if (request.coding != ContentDecoder::Coding::identity)
        {
            request.maxDecodedBytes = rule.maxDecodedBytes;
            // For a compressed body, the sent size is capped by the smaller of the two limits.
            maxBodyBytes = std::min(maxBodyBytes, rule.maxDecodedBytes);
        }
    }
    // A Content-Length over the limit is refused before any body byte is taken; a chunked body is
    // checked chunk by chunk in parseChunkSize.
    if (length && *length > maxBodyBytes)
        return refuse(413, "Request body too large");
    inFile = rule.inFile;
    // The head counts as complete only here; each refusal above returns first.
    currentState = State::headComplete;
}

// Called at the first body byte, so a request without a body never takes a holder or a file.
void RequestFramer::holdBody()
{
    bodyHeld = true;
    if (!inFile)
    {
        request.body = HeldBody(holding->budget, client);
        return;
    }
    auto body = HeldBody::inFile(holding->budget, client, holding->fileFolder);
    if (!body)
        return refuse(500, "Could not hold the request body: " + body.error());
    request.body = std::move(*body);
}

std::size_t RequestFramer::feedLength(std::string_view data)
{
    // Takes no more than the body still needs, so the next request's bytes stay in data.
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, data.size()));
    remaining -= taken;
    // finish runs only once the last byte is held; a failed append has already refused the
    // request.
    if (appendBody(data.substr(0, taken)) && remaining == 0)
        finish();
    return taken;
}

std::size_t RequestFramer::feedChunked(std::string_view data)
{
    std::size_t taken = 0;
    // Goes through the chunk steps until data is used up or the state has left readingBody.
    while (taken < data.size() && currentState == State::readingBody)
    {
        if (chunkStep == ChunkStep::data)
        {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining, data.size() - taken));
            const bool held = appendBody(data.substr(taken, count));
            taken += count;
            remaining -= count;
            // The data's CR LF follows and is checked in the dataEnd step.
            if (remaining == 0)
                chunkStep = ChunkStep::dataEnd;
            if (!held)
                break;
            continue;
        }

        // The line steps are the size line, the CR LF after the data, and trailer lines up to the
        // empty one.
        if (!takeLine(data, taken))
            continue; // the line is not whole yet, or was refused
        if (chunkStep == ChunkStep::sizeLine)
            parseChunkSize();
        else if (chunkStep == ChunkStep::dataEnd)
        {
            if (line == lineEnd)
                chunkStep = ChunkStep::sizeLine;
            else
                refuse(400, "Malformed chunked body");
        }
        else if (line == lineEnd)
            finish();
        else
            parseTrailer();
        // line gathers a partial line across feeds, so it is cleared only after a whole line is
        // handled.
        line.clear();
    }
    return taken;
}

bool RequestFramer::takeLine(std::string_view data, std::size_t& taken)
{
    const auto rest = data.substr(taken);
    const auto newline = rest.find('\n');
    const auto count = newline == std::string_view::npos ? rest.size() : newline + 1;

    const bool isTrailer = chunkStep == ChunkStep::trailer;
    const auto used = headBytes.size() + trailerBytes;
    // Trailer lines share the head's limit with the head and earlier trailers; a size line gets
    // maxChunkLineBytes. The check comes before appending, so line never passes its limit.
    const auto limit = isTrailer ? (used < maxHeadBytes ? maxHeadBytes - used : 0) : maxChunkLineBytes;
    if (line.size() + count > limit)
    {
        refuse(isTrailer ? 431 : 400, isTrailer ? "Request head too large" : "Malformed chunked body");
        return false;
    }
    line.append(rest.substr(0, count));
    taken += count;
    if (newline == std::string_view::npos)
        return false;

    // The only CR allowed is the one before the LF: "5\r\n" passes, "5\n" and "5\r\r\n" fail.
    if (line.size() < 2 || line.find('\r') != line.size() - 2)
    {
        refuse(400, "Malformed chunked body");
        return false;
    }
    return true;
}

void RequestFramer::parseChunkSize()
{
    const std::string_view text = std::string_view(line).substr(0, line.size() - lineEnd.size());
    std::size_t digits = 0;
    std::uint64_t size = 0;
    while (digits < text.size() && std::isxdigit(static_cast<unsigned char>(text[digits])) != 0)
    {
        const auto c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[digits])));
        size = size * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        // Past 15 hex digits the line is refused, so size stays below 16^15 and cannot overflow;
        // e.g. "1A" gives 1*16+10 = 26.
        if (++digits > 15)
            return refuse(400, "Malformed chunked body");
    }
    const auto extension = trimmed(text.substr(digits));
    // Anything after the digits must be an extension starting with ';', e.g. "1a;n=v"; its content
    // is otherwise ignored.
    if (digits == 0 || (!extension.empty() && (extension.front() != ';' || hasControlCharacter(extension))))
        return refuse(400, "Malformed chunked body");

    // The zero-size chunk ends the data; trailer lines follow until an empty one.
    if (size == 0)
        chunkStep = ChunkStep::trailer;
    else if (size > maxBodyBytes - bodyLength)
        refuse(413, "Request body too large");
    else
    {
        remaining = size;
        chunkStep = ChunkStep::data;
    }
}

void RequestFramer::parseTrailer()
{
    // Counted first, so this line adds to the limit takeLine applies to the next one.
    trailerBytes += line.size();
    const auto field = parseField(std::string_view(line).substr(0, line.size() - lineEnd.size()));
    if (!field)
        return refuse(400, "Malformed chunked body");
    // Trailer fields are checked but never kept: they only count toward the field limit they share
    // with the head.
    if (requestHead.fields.size() + ++trailerFields > maxHeaderFields)
        refuse(431, "Too many header fields");
}

bool RequestFramer::appendBody(std::string_view bytes)
{
    // Counted even for bytes about to be refused; parseChunkSize compares it against maxBodyBytes.
    bodyLength += bytes.size();
    if (bytes.empty())
        return true;
    if (!bodyHeld)
        holdBody();
    if (currentState == State::refused)
        return false;
    auto appended = request.body.append(bytes);
    // When there is no room, the holding may make some; the append is then tried once more, and
    // that outcome decides.
    if (appended == HeldBody::Appended::noRoom && holding->makeRoom &&
        holding->makeRoom(client, bytes.size()))
        appended = request.body.append(bytes);
    switch (appended)
    {
    case HeldBody::Appended::ok:
        return true;
    case HeldBody::Appended::noRoom:
        refuse(503, noRoomForBodies);
        return false;
    case HeldBody::Appended::fileFailed:
        refuse(500, "Could not hold the request body: " + request.body.failure());
        return false;
    }
    return false;
}

void RequestFramer::refuse(int status, std::string message)
{
    // Feed takes nothing in this state, so the refusal ends this framer.
    currentState = State::refused;
    why = {status, std::move(message)};
}

void RequestFramer::finish()
{
    request.method = requestHead.method;
    request.path = requestHead.decodedPath();
    // The request line is rebuilt from its parsed parts, so an absolute-form target goes on in
    // origin form.
    request.fieldLines = requestHead.method + " " + requestHead.target + " " + requestHead.version + "\r\n";
    for (const auto& field : requestHead.fields)
    {
        // The body goes on as held here: its framing and coding are told by a new length.
        const bool framesBody = equalsIgnoringCase(field.name, "Transfer-Encoding") ||
                                equalsIgnoringCase(field.name, "Content-Length") ||
                                (request.coding != ContentDecoder::Coding::identity &&
                                 equalsIgnoringCase(field.name, "Content-Encoding"));
        // Only an Expect of exactly 100-continue is dropped; other Expect values go on to the
        // library.
        const bool answeredHere =
            equalsIgnoringCase(field.name, "Expect") && equalsIgnoringCase(field.value, "100-continue");
        if (!framesBody && !answeredHere)
            request.fieldLines.append(field.name).append(": ").append(field.value).append(lineEnd);
    }
    // A request with Content-Length: 0 keeps hasLength, so head() states a length of 0 for it.
    request.hasLength = framing != Framing::none || requestHead.field("Content-Length").has_value();
    currentState = State::complete;
}

FramedRequest RequestFramer::takeRequest()
{
    // The request is moved out, so a second call yields a moved-from request.
    return std::move(request);
}

} // namespace zavo::web
