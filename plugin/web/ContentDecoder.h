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
    enum class Coding
    {
        identity, ///< nothing to decode
        gzip,     ///< one or more gzip members, one after another
        deflate,  ///< one zlib stream
        brotli,
        unsupported ///< a coding not decoded here, or several applied one after another
    };

    enum class Outcome
    {
        ok,
        malformed, ///< the bytes are not valid data of their coding, or go on after its end
        noMemory   ///< the budget has no room for the decoder's state
    };

    struct Step
    {
        std::size_t taken = 0;    ///< encoded bytes used
        std::size_t produced = 0; ///< decoded bytes written
        Outcome outcome = Outcome::ok;
    };

    /** The coding that a request's "Content-Encoding" value (the values of all its fields,
        joined by commas) names: a list of codings, compared ignoring case, in which "identity"
        counts for nothing and "x-gzip" is gzip. */
    [[nodiscard]] static Coding codingOf(std::string_view contentEncoding);
    /** A decoder for coding (gzip, deflate or brotli) whose memory is held in allowance (which
        must outlive it). */
    [[nodiscard]] static std::unique_ptr<ContentDecoder> forCoding(Coding coding, BodyAllowance& allowance);

    virtual ~ContentDecoder() = default;

    /** Decodes from the front of encoded into output, writing at most room bytes. */
    virtual Step decode(std::string_view encoded, char* output, std::size_t room) = 0;
    /** The coded data is complete as far as it has been decoded: the body may end here. More
        bytes are malformed, except a further member of gzip data. */
    [[nodiscard]] virtual bool ended() const = 0;
};

} // namespace zavo::web
