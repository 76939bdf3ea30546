/*
 * Reads a file only after checking, with stat, that the path is a regular file. read() checks the
 * path, opens it without blocking, checks the open descriptor again, then reads it in pieces of at
 * most 1 MiB into the caller's block, asking about a quit between pieces. Every failure in read()
 * leaves the block empty. Its reasons come from the same helpers that describeOther and
 * notRegularReason use.
 */
#include "RegularFile.h"

#include "QuitRequest.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The tests are ordered so that a regular file gives the empty string, which notRegularReason
// takes as nothing to report; character and block devices share one description.
juce::String describeMode(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

juce::String reasonFor(const juce::String& kind)
{
    return "it is " + kind + ", not a regular file";
}

juce::String systemError(int error)
{
    return juce::String(std::strerror(error));
}

/** Closes a descriptor when it goes. */
struct Descriptor
{
    // A negative handle, as open returns on failure, is kept but never closed.
    explicit Descriptor(int handle) : value(handle) {}
    ~Descriptor()
    {
        if (value >= 0)
            ::close(value);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int value;
};

// Each read asks for at most 2^20 bytes, so the quit check runs at least once per mebibyte read.
constexpr size_t pieceBytes = 1 << 20;
} // namespace

namespace regularFile
{
juce::String describeOther(const juce::File& file)
{
    struct stat status = {};
    // A path that cannot be examined, missing or not, gives the empty string, just as a regular
    // file does.
    if (::stat(file.getFullPathName().toRawUTF8(), &status) != 0)
        return {};
    return describeMode(status.st_mode);
}

juce::String notRegularReason(const juce::File& file)
{
    const auto kind = describeOther(file);
    return kind.isEmpty() ? juce::String() : reasonFor(kind);
}

juce::Result read(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes,
                  const std::function<bool()>& quitRequested)
{
    // Emptied first, so a failure before any reading also leaves bytes empty.
    bytes.reset();
    const auto path = file.getFullPathName();

    struct stat status = {};
    if (::stat(path.toRawUTF8(), &status) != 0)
        return juce::Result::fail(errno == ENOENT ? juce::String("there is no such file")
                                                  : systemError(errno));
    if (!S_ISREG(status.st_mode))
        return juce::Result::fail(reasonFor(describeMode(status.st_mode)));

    // Opening a FIFO without O_NONBLOCK waits for a writer: something swapped in since the check
    // above is caught below instead.
    const Descriptor handle(::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (handle.value < 0)
        return juce::Result::fail(systemError(errno));
    if (::fstat(handle.value, &status) != 0)
        return juce::Result::fail(systemError(errno));
    if (!S_ISREG(status.st_mode))
        return juce::Result::fail(reasonFor(describeMode(status.st_mode)));

    const auto tooLarge =
        juce::Result::fail("it is larger than " + juce::File::descriptionOfSizeInBytes(maxBytes));
    // The size from fstat only allows an early refusal; growth during the reading is caught by the
    // loop.
    if (status.st_size > maxBytes)
        return tooLarge;

    // The file may grow while it is read: one byte past the limit tells.
    const auto limit = static_cast<size_t>(maxBytes) + 1;
    // Reserves the reported size up front; the loop's setSize still grows the block one piece at a
    // time, never past limit.
    bytes.ensureSize(static_cast<size_t>(status.st_size));
    size_t size = 0;
    for (;;)
    {
        if (quitRequested != nullptr && quitRequested())
        {
            bytes.reset();
            return juce::Result::fail(quitRequest::stoppedReading);
        }

        // With maxBytes of 3 MiB, limit is 3 MiB + 1: after three full pieces size is 3 MiB, so
        // the fourth read asks for just 1 byte, and getting that byte means the file has grown
        // past the limit.
        const auto wanted = std::min(pieceBytes, limit - size);
        if (bytes.getSize() < size + wanted)
            bytes.setSize(size + wanted);
        const auto count = ::read(handle.value, static_cast<char*>(bytes.getData()) + size, wanted);
        if (count < 0)
        {
            // An interrupted read is retried from the top of the loop, so the quit check runs
            // again first.
            if (errno == EINTR)
                continue;
            // errno is copied before bytes.reset(), so the reason given is the read's own error.
            const auto error = errno;
            bytes.reset();
            return juce::Result::fail(systemError(error));
        }
        // End of file: the bytes read so far are the whole file.
        if (count == 0)
            break;

        size += static_cast<size_t>(count);
        // Reaching limit means the file holds more than maxBytes bytes.
        if (size >= limit)
        {
            bytes.reset();
            return tooLarge;
        }
    }

    // Trims the block from its last requested size down to the bytes actually read.
    bytes.setSize(size);
    return juce::Result::ok();
}
} // namespace regularFile
