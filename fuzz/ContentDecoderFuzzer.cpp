#include "BodyBudget.h"
#include "Compression.h"
#include "ContentDecoder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Decodes a request body as a worker does: gzip, deflate or br, in pieces of any size into
// output room of any size, with the decoder's memory counted in a budget that may run out, and
// no further than the server's limit for decoded bodies. Half the inputs are decoded as they
// are, the other half are first compressed properly and then spoiled (a byte changed, cut
// short, bytes appended), so that the decoders' deeper paths are reached too.
//
// What the server relies on: a step never takes more than it is given or writes more than its
// room, and given bytes and room it takes or writes some or says why it cannot (the worker
// would wait forever otherwise); and every byte of memory taken from the budget comes back
// once the decoder is gone.
namespace
{
constexpr std::size_t maxDecodedBytes = 1024 * 1024; // the server's limit for compressed bodies

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const char* const codings[] = {"gzip", "deflate", "br"};
    const std::string coding = codings[input.ConsumeIntegralInRange<int>(0, 2)];
    // From a budget too small for any decoder to the server's own, which always has room.
    const auto budgetBytes = std::uint64_t{1} << input.ConsumeIntegralInRange<int>(8, 30);
    const bool spoilCompressed = input.ConsumeBool();
    const auto pieceSeed = input.ConsumeIntegral<std::uint32_t>();

    std::string encoded;
    if (spoilCompressed)
    {
        const auto change = input.ConsumeIntegral<std::uint16_t>();
        const auto changeTo = input.ConsumeIntegral<std::uint8_t>();
        const auto cut = input.ConsumeIntegral<std::uint16_t>();
        const auto appended = input.ConsumeRandomLengthString(16);
        const auto text = input.ConsumeRemainingBytesAsString();
        encoded = coding == "gzip"      ? zavo::test::gzipped(text)
                  : coding == "deflate" ? zavo::test::zlibCompressed(text)
                                        : zavo::test::brotliCompressed(text);
        if (!encoded.empty() && change != 0)
            encoded[change % encoded.size()] = static_cast<char>(changeTo);
        if (cut != 0)
            encoded.resize(std::min<std::size_t>(encoded.size(), cut));
        encoded += appended;
    }
    else
        encoded = input.ConsumeRemainingBytesAsString();

    zavo::web::BodyBudget budget(budgetBytes);
    {
        zavo::web::BodyAllowance allowance(budget, "127.0.0.1");
        const auto decoder =
            zavo::web::ContentDecoder::forCoding(zavo::web::ContentDecoder::codingOf(coding), allowance);
        check(decoder != nullptr);

        std::vector<char> output(64 * 1024);
        std::size_t at = 0, decoded = 0;
        auto pieces = pieceSeed;
        // As a worker feeds a body: every byte of it, whether or not the coded data ended before.
        while (at < encoded.size() && decoded <= maxDecodedBytes)
        {
            // Piece and room sizes from 1 byte to the worker's own 16 KiB and 64 KiB.
            pieces = pieces * 1664525u + 1013904223u;
            const auto piece = std::min<std::size_t>(encoded.size() - at, 1 + (pieces >> 8) % (16 * 1024));
            const auto room = std::size_t{1} + (pieces >> 4) % output.size();
            const auto step =
                decoder->decode(std::string_view(encoded).substr(at, piece), output.data(), room);
            check(step.taken <= piece);
            check(step.produced <= room);
            at += step.taken;
            decoded += step.produced;
            if (step.outcome != zavo::web::ContentDecoder::Outcome::ok)
                break;
            check(step.taken > 0 || step.produced > 0);
        }
    }
    check(budget.used() == 0);
    return 0;
}
