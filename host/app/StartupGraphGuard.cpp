#include "StartupGraphGuard.h"

#include "UserSettings.h"

#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* markerPattern = "ZavoHost.*.opening";

/** Far more than a path takes; a longer file is not a marker of the host. */
constexpr size_t maxMarkerBytes = 64 * 1024;

juce::String markerNameOf(int processId)
{
    return "ZavoHost." + juce::String(processId) + ".opening";
}

bool writeAll(int handle, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const auto written = ::write(handle, bytes, size);
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

/** The text of an open marker, or nothing when it cannot be read or is too long to be one. */
std::optional<juce::String> readMarker(int handle)
{
    juce::MemoryBlock bytes;
    char buffer[4096];
    for (;;)
    {
        const auto count = ::read(handle, buffer, sizeof(buffer));
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(count));
        if (bytes.getSize() > maxMarkerBytes)
            return std::nullopt;
    }
    return juce::String::fromUTF8(static_cast<const char*>(bytes.getData()),
                                  static_cast<int>(bytes.getSize()));
}
} // namespace

StartupGraphGuard::StartupGraphGuard(juce::File markerFolder) : folder(std::move(markerFolder)) {}

StartupGraphGuard::~StartupGraphGuard()
{
    endOpening();
}

juce::File StartupGraphGuard::getDefaultMarkerFolder()
{
    return getUserSettingsOptions().getDefaultFile().getParentDirectory();
}

bool StartupGraphGuard::takeUnfinishedOpening(const juce::File& graphFile)
{
    bool unfinished = false;
    for (const auto& candidate : folder.findChildFiles(juce::File::findFiles, false, markerPattern))
    {
        if (candidate == marker)
            continue;

        // Opened without waiting: a FIFO in a marker's place would hold the start until something
        // wrote to it. Only a regular file is a marker.
        const auto path = candidate.getFullPathName();
        const auto handle = ::open(path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (handle < 0)
            continue;

        // A running copy holds the lock on its marker; the lock of one that ended went with it.
        // A marker removed while this start took the lock belongs to a load that returned.
        struct stat status = {};
        if (::fstat(handle, &status) == 0 && S_ISREG(status.st_mode) &&
            ::flock(handle, LOCK_EX | LOCK_NB) == 0 && ::fstat(handle, &status) == 0 && status.st_nlink > 0)
            if (const auto text = readMarker(handle);
                text.has_value() && *text == graphFile.getFullPathName())
            {
                ::unlink(path.toRawUTF8());
                unfinished = true;
            }

        ::close(handle);
    }
    return unfinished;
}

bool StartupGraphGuard::beginOpening(const juce::File& graphFile)
{
    endOpening();
    folder.createDirectory();

    // The marker takes its lock before it gets its name, so no other start ever sees it unlocked
    // while this process runs; the lock must not pass to the scan workers this process starts.
    const auto target = folder.getChildFile(markerNameOf(static_cast<int>(::getpid())));
    const auto temporary = target.getSiblingFile(target.getFileName() + ".new");
    // Opened without waiting, as a regular file only: a FIFO put in its place would hold the
    // start until something read from it.
    const auto handle = ::open(temporary.getFullPathName().toRawUTF8(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600);
    if (handle < 0)
        return false;
    if (struct stat status = {}; ::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(handle);
        return false;
    }

    const auto path = graphFile.getFullPathName();
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0 ||
        !writeAll(handle, path.toRawUTF8(), path.getNumBytesAsUTF8()) ||
        ::rename(temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ::close(handle);
        temporary.deleteFile();
        return false;
    }

    marker = target;
    markerHandle = handle;
    return true;
}

void StartupGraphGuard::endOpening()
{
    if (markerHandle < 0)
        return;

    // Removed before it is unlocked: a start that takes the lock next finds it gone.
    marker.deleteFile();
    ::close(markerHandle);
    markerHandle = -1;
    marker = juce::File();
}

juce::String StartupGraphGuard::describeSkippedOpening(const juce::File& graphFile, bool isMostRecentGraph)
{
    return "ZavoHost stopped while it opened the graph " + graphFile.getFullPathName() +
           " at an earlier start, perhaps because one of its plug-ins crashed, so it did not open it this "
           "time. Open it from the File menu when you are ready. " +
           (isMostRecentGraph ? juce::String("The next start opens it again, unless its command line names "
                                             "another graph or you open another graph before then.")
                              : juce::String("The next start opens it again only when its command line "
                                             "names it."));
}
