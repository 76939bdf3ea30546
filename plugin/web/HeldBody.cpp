/*
 * Holds one request body between its arrival and its reading, either as a queue of memory pieces
 * or in an unnamed temporary file. append charges every byte to the BodyAllowance before holding
 * it, then writes it to the file or spreads it over pieces of at most pieceBytes. read hands bytes
 * back in order: from the file by offset, or from the front piece, whose bytes go back to the
 * allowance once it is read through. Moves pass the file descriptor on and leave -1 behind, so
 * only one object ever closes it.
 */
#include "HeldBody.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace zavo::web
{

namespace
{
/** Body bytes per piece in memory: a reader frees the body piece by piece as it goes. */
constexpr std::size_t pieceBytes = 64 * 1024;

std::string describe(int error)
{
    return std::generic_category().message(error);
}

/** An unnamed file in folder, readable and writable; -1 with errno set when there is none. */
int openUnnamedFile(const std::string& folder)
{
    // O_TMPFILE makes a file with no directory entry, which disappears once its last descriptor
    // closes; mode 0600 limits it to the owner.
    const auto unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These three errors signal that O_TMPFILE is unavailable here; any other error, such as a
    // permission error, is returned as is.
    if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return unnamed;
    // File systems without unnamed files: a named one, whose name goes at once.
    auto pattern = folder + "/.zavo-body-XXXXXX";
    // mkostemp fills in the XXXXXX; unlinking at once leaves the file reachable only through the
    // descriptor.
    const auto named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(pattern.c_str());
    return named;
}
} // namespace

HeldBody::HeldBody(BodyBudget& budget, std::string holder) : held(budget, std::move(holder)) {}

HeldBody::HeldBody(BodyBudget& budget, std::string holder, int fileDescriptor)
    : held(budget, std::move(holder)), file(fileDescriptor)
{
}

tl::expected<HeldBody, std::string> HeldBody::inFile(BodyBudget& budget, std::string holder,
                                                     const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return tl::make_unexpected(error.message());
    const auto descriptor = openUnnamedFile(folder);
    if (descriptor < 0)
        return tl::make_unexpected(describe(errno));
    return HeldBody(budget, std::move(holder), descriptor);
}

HeldBody::~HeldBody()
{
    closeFile();
}

// The source is left with file -1 and zero counters, so its destructor closes nothing.
HeldBody::HeldBody(HeldBody&& other) noexcept
    : held(std::move(other.held)), pieces(std::move(other.pieces)),
      pieceRead(std::exchange(other.pieceRead, 0)), file(std::exchange(other.file, -1)),
      length(std::exchange(other.length, 0)), fileRead(std::exchange(other.fileRead, 0)),
      why(std::move(other.why))
{
}

HeldBody& HeldBody::operator=(HeldBody&& other) noexcept
{
    // Without this check, closeFile would close the descriptor that is then taken over.
    if (this == &other)
        return *this;
    // Our own descriptor is closed before the other's is taken, so it is not left open.
    closeFile();
    held = std::move(other.held);
    pieces = std::move(other.pieces);
    pieceRead = std::exchange(other.pieceRead, 0);
    file = std::exchange(other.file, -1);
    length = std::exchange(other.length, 0);
    fileRead = std::exchange(other.fileRead, 0);
    why = std::move(other.why);
    return *this;
}

void HeldBody::closeFile()
{
    if (file >= 0)
        ::close(file);
    file = -1;
}

HeldBody::Appended HeldBody::append(std::string_view bytes)
{
    if (bytes.empty())
        return Appended::ok;
    // Room is taken before anything is held, so noRoom means no byte was stored.
    if (!held.grow(bytes.size()))
        return Appended::noRoom;

    if (file >= 0)
    {
        for (auto rest = bytes; !rest.empty();)
        {
            // write may take fewer bytes than asked; the loop goes on from where it stopped and
            // retries when interrupted.
            const auto written = ::write(file, rest.data(), rest.size());
            if (written < 0 && errno == EINTR)
                continue;
            // A write that takes nothing counts as a failure, so the loop cannot spin forever.
            if (written <= 0)
            {
                why = written < 0 ? describe(errno) : "the file took no more bytes";
                return Appended::fileFailed;
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    else
    {
        for (auto rest = bytes; !rest.empty();)
        {
            if (pieces.empty() || pieces.back().size() >= pieceBytes)
                pieces.emplace_back().reserve(std::min(pieceBytes, rest.size()));
            auto& piece = pieces.back();
            const auto count = std::min(rest.size(), pieceBytes - piece.size());
            piece.append(rest.substr(0, count));
            rest.remove_prefix(count);
        }
    }
    length += bytes.size();
    return Appended::ok;
}

ssize_t HeldBody::read(char* into, std::size_t count)
{
    if (file >= 0)
    {
        // Capped at the bytes appended, so nothing beyond the body is read.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, length - fileRead));
        if (wanted == 0)
            return 0;
        for (;;)
        {
            // pread reads at fileRead, so the position that append's writes left has no effect.
            const auto got = ::pread(file, into, wanted, static_cast<off_t>(fileRead));
            if (got < 0 && errno == EINTR)
                continue;
            // Getting nothing before length is reached means the file is shorter than what was
            // appended.
            if (got <= 0)
            {
                why = got < 0 ? describe(errno) : "the file ended early";
                return -1;
            }
            fileRead += static_cast<std::uint64_t>(got);
            return got;
        }
    }

    if (pieces.empty())
        return 0;
    const auto& piece = pieces.front();
    // At most one piece per call, so fewer than count bytes can come back while more remain.
    const auto taken = std::min(count, piece.size() - pieceRead);
    std::memcpy(into, piece.data() + pieceRead, taken);
    pieceRead += taken;
    if (pieceRead == piece.size())
    {
        // The whole piece goes back to the allowance at once, only when it has been read through.
        held.shrink(piece.size());
        pieces.pop_front();
        pieceRead = 0;
    }
    return static_cast<ssize_t>(taken);
}

} // namespace zavo::web
