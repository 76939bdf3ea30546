#include "UploadMarker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zavo::web
{

tl::expected<UploadMarker, std::string> UploadMarker::place(const juce::File& folder)
{
    const auto file = folder.getChildFile(fileName);
    // Not inherited by programs the host starts: they would hold the mark after the host ended.
    const int descriptor =
        ::open(file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0)
        return tl::make_unexpected("cannot mark it as not loaded yet: " + std::string(std::strerror(errno)));
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0)
    {
        const auto error = errno;
        ::close(descriptor);
        file.deleteFile();
        return tl::make_unexpected("cannot lock its mark: " + std::string(std::strerror(error)));
    }
    return UploadMarker(descriptor, file);
}

bool UploadMarker::isAbandoned(const juce::File& folder)
{
    const int descriptor = ::open(folder.getChildFile(fileName).getFullPathName().toRawUTF8(),
                                  O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return false;
    // Locks taken through different opens of one file exclude each other, in one process too.
    const bool abandoned = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    ::close(descriptor);
    return abandoned;
}

UploadMarker::UploadMarker(int lockedDescriptor, juce::File markFile)
    : descriptor(lockedDescriptor), file(std::move(markFile))
{
}

UploadMarker::UploadMarker(UploadMarker&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)), file(std::move(other.file))
{
}

UploadMarker& UploadMarker::operator=(UploadMarker&& other) noexcept
{
    release();
    descriptor = std::exchange(other.descriptor, -1);
    file = std::move(other.file);
    return *this;
}

UploadMarker::~UploadMarker()
{
    release();
}

void UploadMarker::remove()
{
    if (descriptor < 0)
        return;
    // Still held while it goes: no other process can take it for abandoned meanwhile.
    file.deleteFile();
    release();
}

void UploadMarker::release()
{
    if (descriptor >= 0)
        ::close(std::exchange(descriptor, -1));
}

} // namespace zavo::web
