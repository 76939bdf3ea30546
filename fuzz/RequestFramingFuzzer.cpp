#include "RequestFraming.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// Frames the bytes of one connection as the server's reception does: requests one after another,
// each fed in pieces of any size (the network may cut anywhere), bodies held in memory or in
// files out of one budget, compressed bodies decoded afterwards as a worker does.
//
// What the server relies on:
// - feed() takes no more than it is given, and nothing once the request is complete or refused;
// - the head handed to the HTTP library ends at its one empty line, has no line ended otherwise
//   than by CR LF, no framing fields of its own (Content-Length only as the framer writes it),
//   and the body it announces is the one held;
// - no body is longer than its rule allows, decoded or not;
// - every byte a body took from the budget comes back once the requests are gone.
namespace
{
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

/** A folder for bodies held in files: their files have no names and go with them. */
const std::string& bodyFolder()
{
    static const std::string folder = []
    {
        char name[] = "/tmp/zavo-framing-fuzz-XXXXXX";
        return std::string(mkdtemp(name) != nullptr ? name : "/tmp");
    }();
    return folder;
}

void checkHandedOn(zavo::web::FramedRequest& request, std::uint64_t maxBytes)
{
    const auto head = request.head();
    check(head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0);
    // One empty line, at the end; every line feed after a carriage return, and no lone one.
    check(head.find("\r\n\r\n") == head.size() - 4);
    for (std::size_t at = 0; (at = head.find_first_of("\r\n", at)) != std::string::npos; at += 2)
        check(head[at] == '\r' && at + 1 < head.size() && head[at + 1] == '\n');
    // The framing fields are gone: the library learns the body's length from the framer alone.
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    check(lower.find("\r\ntransfer-encoding:") == std::string::npos);
    const auto length = lower.find("\r\ncontent-length:");
    check(length == std::string::npos || lower.find("\r\ncontent-length:", length + 1) == std::string::npos);
    check(request.hasLength == (length != std::string::npos));
    check(request.body.size() <= maxBytes);
}

/** Reads the body as the library does; its length as read. */
std::uint64_t readBody(zavo::web::FramedRequest& request)
{
    char buffer[4096];
    std::uint64_t total = 0;
    for (;;)
    {
        const auto count = request.body.read(buffer, sizeof(buffer));
        if (count <= 0)
            return total;
        total += static_cast<std::uint64_t>(count);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto maxBytes = input.ConsumeIntegralInRange<std::uint64_t>(0, 64 * 1024);
    const auto maxDecodedBytes = input.ConsumeIntegralInRange<std::uint64_t>(0, 64 * 1024);
    const bool inFile = input.ConsumeIntegralInRange<int>(0, 7) == 0; // files are slow to fuzz
    const auto budgetBytes = input.ConsumeIntegralInRange<std::uint64_t>(0, 256 * 1024);
    auto pieces = input.ConsumeIntegral<std::uint32_t>();
    const auto bytes = input.ConsumeRemainingBytesAsString();

    zavo::web::BodyBudget budget(budgetBytes);
    {
        const zavo::web::BodyHolding holding{
            [=](const zavo::web::RequestHead&) {
                return zavo::web::BodyRule{maxBytes, maxDecodedBytes, inFile};
            },
            budget,
            bodyFolder(),
            {}};
        const std::atomic<bool> stop{false};
        std::string_view rest(bytes);
        while (!rest.empty())
        {
            zavo::web::RequestFramer framer(holding);
            for (;;)
            {
                pieces = pieces * 1664525u + 1013904223u;
                const auto piece = rest.substr(0, 1 + (pieces >> 8) % 1500);
                const auto before = framer.state();
                const auto taken = framer.feed(piece);
                check(taken <= piece.size());
                rest.remove_prefix(taken);
                const auto state = framer.state();
                if (state == zavo::web::RequestFramer::State::complete ||
                    state == zavo::web::RequestFramer::State::refused)
                    break;
                // Every byte up to the head's end is taken as it comes; a complete head is
                // followed by a feed even without bytes.
                if (state != zavo::web::RequestFramer::State::headComplete &&
                    before != zavo::web::RequestFramer::State::headComplete)
                    check(taken == piece.size());
                if (rest.empty() && state != zavo::web::RequestFramer::State::headComplete)
                    break; // the connection ended mid-request
            }

            if (framer.state() == zavo::web::RequestFramer::State::refused)
            {
                const auto status = framer.refusal().status;
                check(status >= 400 && status < 600);
                check(framer.feed(rest) == 0);
                break; // the connection ends after a refusal
            }
            if (framer.state() != zavo::web::RequestFramer::State::complete)
                break;
            check(framer.feed(rest) == 0);

            auto request = framer.takeRequest();
            checkHandedOn(request, maxBytes);
            const bool compressed = request.coding != zavo::web::ContentDecoder::Coding::identity;
            if (const auto refusal = request.decodeBody(budget, stop))
            {
                check(compressed);
                check(refusal->status >= 400 && refusal->status < 600);
                break;
            }
            check(request.coding == zavo::web::ContentDecoder::Coding::identity);
            if (compressed)
                check(request.body.size() <= maxDecodedBytes);
            const auto announced = request.body.size();
            check(readBody(request) == announced);
        }
    }
    check(budget.used() == 0);
    return 0;
}
