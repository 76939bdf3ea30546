#pragma once

#include "BodyBudget.h"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace zavo::web
{

/** The bytes of one request body as they came (chunked framing removed), held from their
    arrival until the HTTP library has read them: in memory, or, for a body that may be large,
    in a temporary file without a name that goes with the body. An upload of any size thus
    holds no more than a piece of itself in memory, as servers that spool large bodies to disk
    do.

    Every byte held, in memory or in the file, is taken from the server's BodyBudget: memory
    comes back as it is read, the file's bytes when the body goes. Whoever holds more memory
    for the body (a decoder) takes it from allowance() too.

    Threading: one thread at a time (reception while the body arrives, then the worker that
    serves the request). */
class HeldBody
{
public:
    enum class Appended
    {
        ok,
        noRoom,    ///< the budget has no room for the bytes; nothing was held
        fileFailed ///< the file did not take them (failure() says why)
    };

    /** Not counted anywhere; empty. */
    HeldBody() = default;
    /** In memory, counted in budget for holder (the client's address); the budget must
        outlive the body. */
    HeldBody(BodyBudget& budget, std::string holder);
    /** In a new temporary file in folder (created when missing), counted in budget for holder;
        or why the file cannot be made. */
    static tl::expected<HeldBody, std::string> inFile(BodyBudget& budget, std::string holder,
                                                      const std::string& folder);

    ~HeldBody();
    HeldBody(HeldBody&& other) noexcept;
    HeldBody& operator=(HeldBody&& other) noexcept;
    HeldBody(const HeldBody&) = delete;
    HeldBody& operator=(const HeldBody&) = delete;

    /** Appends bytes after those held. */
    Appended append(std::string_view bytes);
    /** Why the file failed, once append or read has said so. */
    [[nodiscard]] const std::string& failure() const { return why; }

    /** Bytes appended so far. */
    [[nodiscard]] std::uint64_t size() const { return length; }
    /** Reads the next bytes, in order, into into: how many (0 at the end), or -1 when the file
        cannot be read. What is read from memory is released. */
    ssize_t read(char* into, std::size_t count);

    [[nodiscard]] BodyAllowance& allowance() { return held; }

private:
    HeldBody(BodyBudget& budget, std::string holder, int fileDescriptor);
    void closeFile();

    BodyAllowance held;
    std::deque<std::string> pieces;
    std::size_t pieceRead = 0;
    int file = -1;
    std::uint64_t length = 0;
    std::uint64_t fileRead = 0;
    std::string why;
};

} // namespace zavo::web
