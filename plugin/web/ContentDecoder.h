#pragma once

#include "BodyBudget.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace zavo::web
{

/** Decodes a request body sent with "Content-Encoding" gzip, deflate or br, a bounded step at
    a time. The memory the decoder itself needs (Brotli's window alone may take 16 MiB) is
    taken from the body's allowance, so that it counts against the server's budget like the
    body it decodes.

    Threading: one thread at a time. */
class ContentDecoder
{
public:
    enum class Outcome
    {
        ok,
        malformed, ///< the bytes are not valid data of their coding
        noMemory   ///< the budget has no room for the decoder's state
    };

    struct Step
    {
        std::size_t taken = 0;    ///< encoded bytes used
        std::size_t produced = 0; ///< decoded bytes written
        Outcome outcome = Outcome::ok;
    };

    /** Whether a "Content-Encoding" value names a coding decoded here, chosen as the HTTP
        library chooses it ("gzip" or "deflate", else any value containing "br"); bodies of
        other codings the library leaves as they are. */
    [[nodiscard]] static bool decodes(std::string_view contentEncoding);
    /** A decoder for that coding whose memory is held in allowance (which must outlive it);
        nothing when decodes() is false. */
    [[nodiscard]] static std::unique_ptr<ContentDecoder> forEncoding(std::string_view contentEncoding,
                                                                     BodyAllowance& allowance);

    virtual ~ContentDecoder() = default;

    /** Decodes from the front of encoded into output, writing at most room bytes. */
    virtual Step decode(std::string_view encoded, char* output, std::size_t room) = 0;
    /** The coded data has ended: bytes after it are not decoded. */
    [[nodiscard]] virtual bool ended() const = 0;
};

} // namespace zavo::web
