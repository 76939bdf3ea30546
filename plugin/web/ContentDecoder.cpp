/*
 * Decodes gzip, zlib-wrapped deflate and Brotli request bodies in steps. Every block the zlib and
 * Brotli decoders allocate is charged to the request's BodyAllowance, with a size header, so that
 * a full budget makes decoding fail with noMemory instead of growing memory. codingOf reduces a
 * Content-Encoding value to one coding, and forCoding turns that coding into a decoder. Callers
 * then call decode repeatedly, advancing the input by taken and the output by produced, and check
 * ended to know whether the body may stop there.
 */
#include "ContentDecoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace zavo::web
{

namespace
{
/** Each block the decoders allocate starts with its size, so that freeing it gives back as
    much as was taken; the size keeps the block aligned for anything. */
constexpr std::size_t blockHeader = alignof(std::max_align_t);

// The allowance grows by the request plus the header before malloc: with a 16-byte header, a
// request for 100 bytes takes 116. When the budget has no room it returns null, which the decoders
// report as a memory failure.
void* allocateCounted(void* allowance, std::size_t bytes)
{
    auto& counted = *static_cast<BodyAllowance*>(allowance);
    const auto total = bytes + blockHeader;
    if (!counted.grow(total))
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (block == nullptr)
    {
        // When malloc fails, the bytes already taken from the budget are given back.
        counted.shrink(total);
        return nullptr;
    }
    *reinterpret_cast<std::size_t*>(block) = total;
    // The caller gets the address past the header; freeCounted steps back by blockHeader to read
    // how much to give back.
    return block + blockHeader;
}

void freeCounted(void* allowance, void* address)
{
    // Freeing null gives nothing back.
    if (address == nullptr)
        return;
    auto* block = static_cast<unsigned char*>(address) - blockHeader;
    static_cast<BodyAllowance*>(allowance)->shrink(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

class ZlibDecoder final : public ContentDecoder
{
public:
    ZlibDecoder(BodyAllowance& allowance, bool severalMembers) : membersFollow(severalMembers)
    {
        stream.zalloc = [](voidpf opaque, uInt items, uInt size) -> voidpf
        { return allocateCounted(opaque, std::size_t(items) * size); };
        stream.zfree = [](voidpf opaque, voidpf address) { freeCounted(opaque, address); };
        stream.opaque = &allowance;
        // 15 + 32: the window the formats allow, with the gzip or zlib wrapper detected.
        const auto result = inflateInit2(&stream, 15 + 32);
        valid = result == Z_OK;
        // A failed init is remembered, so that every later decode reports noMemory or malformed,
        // according to why inflateInit2 failed.
        outOfMemory = result == Z_MEM_ERROR;
    }
    ~ZlibDecoder() override
    {
        if (valid)
            inflateEnd(&stream);
    }
    ZlibDecoder(const ZlibDecoder&) = delete;
    ZlibDecoder& operator=(const ZlibDecoder&) = delete;

    Step decode(std::string_view encoded, char* output, std::size_t room) override
    {
        if (!valid)
            return {0, 0, outOfMemory ? Outcome::noMemory : Outcome::malformed};
        // With no room, or with a finished stream and no more input, the step is empty and ok.
        if (room == 0 || (finished && encoded.empty()))
            return {};
        if (finished)
        {
            // Bytes after the end: the next member of gzip data, else not data at all.
            if (!membersFollow || inflateReset(&stream) != Z_OK)
                return {0, 0, Outcome::malformed};
            finished = false;
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
        stream.avail_in = static_cast<uInt>(encoded.size());
        stream.next_out = reinterpret_cast<Bytef*>(output);
        stream.avail_out = static_cast<uInt>(room);
        const auto result = inflate(&stream, Z_NO_FLUSH);
        // Taken and produced are how far avail_in and avail_out fell: 10 bytes in with 4 left
        // means 6 taken.
        Step step{encoded.size() - stream.avail_in, room - stream.avail_out, Outcome::ok};
        if (result == Z_MEM_ERROR)
            step.outcome = Outcome::noMemory;
        else if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            step.outcome = Outcome::malformed;
        // finished is set again on every call, so after a reset it tracks the current member.
        finished = result == Z_STREAM_END;
        return step;
    }

    [[nodiscard]] bool ended() const override { return finished; }

private:
    const bool membersFollow;
    z_stream stream{};
    bool valid = false;
    bool outOfMemory = false;
    bool finished = false;
};

class BrotliDecoder final : public ContentDecoder
{
public:
    explicit BrotliDecoder(BodyAllowance& allowance)
        : state(BrotliDecoderCreateInstance(allocateCounted, freeCounted, &allowance))
    {
    }
    ~BrotliDecoder() override
    {
        if (state != nullptr)
            BrotliDecoderDestroyInstance(state);
    }
    BrotliDecoder(const BrotliDecoder&) = delete;
    BrotliDecoder& operator=(const BrotliDecoder&) = delete;

    Step decode(std::string_view encoded, char* output, std::size_t room) override
    {
        if (state == nullptr)
            return {0, 0, Outcome::noMemory};
        if (room == 0 || (finished && encoded.empty()))
            return {};
        // Brotli has no members, so any byte after a successful end is malformed.
        if (finished)
            return {0, 0, Outcome::malformed}; // bytes after the end
        auto available = encoded.size();
        auto next = reinterpret_cast<const std::uint8_t*>(encoded.data());
        auto left = room;
        auto out = reinterpret_cast<std::uint8_t*>(output);
        const auto result = BrotliDecoderDecompressStream(state, &available, &next, &left, &out, nullptr);
        Step step{encoded.size() - available, room - left, Outcome::ok};
        if (result == BROTLI_DECODER_RESULT_ERROR)
        {
            const auto code = BrotliDecoderGetErrorCode(state);
            // Error codes between these two allocation codes count as allocation failures; every
            // other error is malformed data.
            const bool allocation = code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES &&
                                    code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES;
            step.outcome = allocation ? Outcome::noMemory : Outcome::malformed;
        }
        // Needing more input or more output leaves finished false.
        finished = result == BROTLI_DECODER_RESULT_SUCCESS;
        return step;
    }

    [[nodiscard]] bool ended() const override { return finished; }

private:
    BrotliDecoderState* state;
    bool finished = false;
};
} // namespace

// For example, "gzip, identity" gives gzip, " BR " gives brotli, "" and ",," give identity, and
// "gzip, br" gives unsupported.
ContentDecoder::Coding ContentDecoder::codingOf(std::string_view contentEncoding)
{
    auto coding = Coding::identity;
    while (!contentEncoding.empty())
    {
        const auto comma = std::min(contentEncoding.find(','), contentEncoding.size());
        auto name = contentEncoding.substr(0, comma);
        // With no comma left, comma equals the size, and the whole rest is consumed.
        contentEncoding.remove_prefix(std::min(comma + 1, contentEncoding.size()));
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);

        const auto is = [name](std::string_view known)
        {
            return name.size() == known.size() &&
                   std::equal(name.begin(), name.end(), known.begin(),
                              [](char a, char b)
                              { return std::tolower(static_cast<unsigned char>(a)) == b; });
        };
        if (name.empty() || is("identity"))
            continue;
        const auto named = is("gzip") || is("x-gzip") ? Coding::gzip
                           : is("deflate")            ? Coding::deflate
                           : is("br")                 ? Coding::brotli
                                                      : Coding::unsupported;
        // Codings applied one after another would have to be undone in turn: not done here.
        coding = coding == Coding::identity ? named : Coding::unsupported;
    }
    return coding;
}

std::unique_ptr<ContentDecoder> ContentDecoder::forCoding(Coding coding, BodyAllowance& allowance)
{
    switch (coding)
    {
    case Coding::gzip:
    case Coding::deflate:
        // Only gzip is decoded with several members allowed; deflate is one stream.
        return std::make_unique<ZlibDecoder>(allowance, coding == Coding::gzip);
    case Coding::brotli:
        return std::make_unique<BrotliDecoder>(allowance);
    case Coding::identity:
    case Coding::unsupported:
        break;
    }
    // identity and unsupported have no decoder, so the result is null.
    return nullptr;
}

} // namespace zavo::web
