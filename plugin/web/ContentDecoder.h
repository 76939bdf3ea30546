#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zavo::web
{

/** Decodes a request body sent with "Content-Encoding" gzip, deflate or br, piece by piece as
    it arrives, never producing more than a given number of bytes. The HTTP library would
    decode such a body itself without any limit: a few kilobytes of compressed zeros could
    fill the memory of the host the plug-in runs in.

    Threading: one thread at a time. */
class ContentDecoder
{
public:
    enum class Outcome
    {
        ok,
        tooLarge, ///< the decoded body would pass the limit
        malformed ///< the bytes are not valid data of their coding
    };

    /** A decoder for the coding a "Content-Encoding" value names, chosen as the HTTP library
        chooses it ("gzip" or "deflate", else any value containing "br"); nothing for any other
        value, whose body the library leaves as it is. */
    [[nodiscard]] static std::unique_ptr<ContentDecoder> forEncoding(std::string_view contentEncoding,
                                                                     std::uint64_t maxDecodedBytes);

    virtual ~ContentDecoder() = default;

    /** Decodes the next encoded bytes, appending what they decode to onto decoded. */
    virtual Outcome decode(std::string_view encoded, std::string& decoded) = 0;

protected:
    explicit ContentDecoder(std::uint64_t maxDecodedBytes) : limit(maxDecodedBytes) {}

    /** Appends count bytes of output, unless that passes the limit. */
    bool emit(const char* bytes, std::size_t count, std::string& decoded);

private:
    const std::uint64_t limit;
    std::uint64_t produced = 0;
};

} // namespace zavo::web
