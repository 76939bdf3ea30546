#include "ContentDecoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <array>

namespace zavo::web
{

namespace
{
constexpr std::size_t outputBlock = 64 * 1024;

class ZlibDecoder final : public ContentDecoder
{
public:
    explicit ZlibDecoder(std::uint64_t maxDecodedBytes) : ContentDecoder(maxDecodedBytes)
    {
        // 15 + 32: the window the formats allow, with the gzip or zlib wrapper detected.
        valid = inflateInit2(&stream, 15 + 32) == Z_OK;
    }
    ~ZlibDecoder() override
    {
        if (valid)
            inflateEnd(&stream);
    }
    ZlibDecoder(const ZlibDecoder&) = delete;
    ZlibDecoder& operator=(const ZlibDecoder&) = delete;

    Outcome decode(std::string_view encoded, std::string& decoded) override
    {
        if (!valid)
            return Outcome::malformed;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
        stream.avail_in = static_cast<uInt>(encoded.size());
        std::array<char, outputBlock> block;
        while (stream.avail_in > 0 && !ended)
        {
            stream.next_out = reinterpret_cast<Bytef*>(block.data());
            stream.avail_out = static_cast<uInt>(block.size());
            const auto result = inflate(&stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END)
                return Outcome::malformed;
            ended = result == Z_STREAM_END;
            if (!emit(block.data(), block.size() - stream.avail_out, decoded))
                return Outcome::tooLarge;
        }
        return Outcome::ok;
    }

private:
    z_stream stream{};
    bool valid = false;
    bool ended = false;
};

class BrotliDecoder final : public ContentDecoder
{
public:
    explicit BrotliDecoder(std::uint64_t maxDecodedBytes)
        : ContentDecoder(maxDecodedBytes), state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr))
    {
    }
    ~BrotliDecoder() override
    {
        if (state != nullptr)
            BrotliDecoderDestroyInstance(state);
    }
    BrotliDecoder(const BrotliDecoder&) = delete;
    BrotliDecoder& operator=(const BrotliDecoder&) = delete;

    Outcome decode(std::string_view encoded, std::string& decoded) override
    {
        if (state == nullptr)
            return Outcome::malformed;
        auto available = encoded.size();
        auto next = reinterpret_cast<const std::uint8_t*>(encoded.data());
        std::array<char, outputBlock> block;
        for (;;)
        {
            auto room = block.size();
            auto out = reinterpret_cast<std::uint8_t*>(block.data());
            const auto result = BrotliDecoderDecompressStream(state, &available, &next, &room, &out, nullptr);
            if (result == BROTLI_DECODER_RESULT_ERROR)
                return Outcome::malformed;
            if (!emit(block.data(), block.size() - room, decoded))
                return Outcome::tooLarge;
            if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
                return Outcome::ok;
        }
    }

private:
    BrotliDecoderState* state;
};
} // namespace

std::unique_ptr<ContentDecoder> ContentDecoder::forEncoding(std::string_view contentEncoding,
                                                            std::uint64_t maxDecodedBytes)
{
    if (contentEncoding == "gzip" || contentEncoding == "deflate")
        return std::make_unique<ZlibDecoder>(maxDecodedBytes);
    if (contentEncoding.find("br") != std::string_view::npos)
        return std::make_unique<BrotliDecoder>(maxDecodedBytes);
    return nullptr;
}

bool ContentDecoder::emit(const char* bytes, std::size_t count, std::string& decoded)
{
    if (count > limit - produced)
        return false;
    produced += count;
    decoded.append(bytes, count);
    return true;
}

} // namespace zavo::web
