#pragma once

// Request bodies as a client compresses them, for the server's decoding under its limits.

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace zavo::test
{

/** text compressed in the gzip format. */
inline std::string gzipped(const std::string& text)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

/** text compressed in the zlib format, as the "deflate" content coding sends it. */
inline std::string zlibCompressed(const std::string& text)
{
    auto size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), Z_BEST_COMPRESSION);
    out.resize(size);
    return out;
}

/** text compressed in the brotli format. */
inline std::string brotliCompressed(const std::string& text)
{
    std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    auto size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

/** count zero bytes in the gzip format, compressed as they go (they never exist at once). */
inline std::string gzippedZeros(std::size_t count)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    const std::string zeros(1024 * 1024, '\0');
    std::string out;
    std::string block(64 * 1024, '\0');
    for (std::size_t left = count;;)
    {
        const auto piece = std::min(left, zeros.size());
        left -= piece;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(piece);
        do
        {
            stream.next_out = reinterpret_cast<Bytef*>(block.data());
            stream.avail_out = static_cast<uInt>(block.size());
            deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(block.data(), block.size() - stream.avail_out);
        } while (stream.avail_out == 0);
        if (left == 0)
            break;
    }
    deflateEnd(&stream);
    return out;
}

/** count zero bytes in the brotli format, compressed as they go (they never exist at once),
    at the quality that does it fastest: a few hundred kilobytes that decode to any size. */
inline std::string brotliZeros(std::size_t count)
{
    auto* encoder = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_QUALITY, 1);
    BrotliEncoderSetParameter(encoder, BROTLI_PARAM_LGWIN, 24);
    const std::string zeros(1024 * 1024, '\0');
    std::string out;
    for (std::size_t left = count;;)
    {
        auto available = std::min(left, zeros.size());
        left -= available;
        auto next = reinterpret_cast<const std::uint8_t*>(zeros.data());
        const auto operation = left == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        do
        {
            std::size_t room = 0;
            BrotliEncoderCompressStream(encoder, operation, &available, &next, &room, nullptr, nullptr);
            std::size_t size = 0;
            const auto* taken = BrotliEncoderTakeOutput(encoder, &size);
            out.append(reinterpret_cast<const char*>(taken), size);
        } while (available > 0 || BrotliEncoderHasMoreOutput(encoder) ||
                 (operation == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(encoder)));
        if (left == 0)
            break;
    }
    BrotliEncoderDestroyInstance(encoder);
    return out;
}

} // namespace zavo::test
