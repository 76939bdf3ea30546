#include "UploadStore.h"

#include <algorithm>

namespace zavo::web
{

namespace
{
/** The convolver of every upload store in this process. Reading their slots holds the lock,
    so a store that takes its convolver off waits for readers and is never read afterwards. */
class ConvolverRecord
{
public:
    static ConvolverRecord& processWide()
    {
        static ConvolverRecord record;
        return record;
    }

    void add(const ConvolverBackend& convolver)
    {
        const std::scoped_lock lock(mutex);
        convolvers.push_back(&convolver);
    }

    void remove(const ConvolverBackend& convolver)
    {
        const std::scoped_lock lock(mutex);
        convolvers.erase(std::find(convolvers.begin(), convolvers.end(), &convolver));
    }

    [[nodiscard]] std::vector<juce::File> slotFiles() const
    {
        const std::scoped_lock lock(mutex);
        std::vector<juce::File> files;
        for (const auto* convolver : convolvers)
            for (auto& file : convolver->slotFiles())
                files.push_back(std::move(file));
        return files;
    }

private:
    mutable std::mutex mutex;
    std::vector<const ConvolverBackend*> convolvers; // one entry per store, so possibly repeated
};

/** The upload folders that the slots of every convolver in the process hold files in now, read
    without waiting for any of them: a load ends on its convolver's message thread. */
std::set<std::string> uploadFoldersInUse(const FileHandler& fileHandler)
{
    std::set<std::string> folders;
    for (const auto& file : ConvolverRecord::processWide().slotFiles())
        if (const auto directoryName = fileHandler.uploadFolderNameOf(file))
            folders.insert(*directoryName);
    return folders;
}
} // namespace

//==============================================================================
UploadFolder::UploadFolder(std::string name) : folderName(std::move(name)) {}

UploadFolder::~UploadFolder()
{
    if (!settled)
        remove();
}

tl::expected<FilterFileWriter, SaveFileError> UploadFolder::openFile(const std::string& fileName)
{
    if (!marker)
    {
        // Marked before any file is written: a host killed from here on leaves a folder that
        // the next start knows it may remove.
        const auto folder = fileHandler.createUploadFolder(folderName);
        if (!folder)
            return tl::make_unexpected(folder.error());
        auto placed = UploadMarker::place(*folder);
        if (!placed)
            return tl::make_unexpected(SaveFileError{SaveFileError::Kind::FilterDirectoryFailed,
                                                     "Error creating filter directory: " + placed.error() +
                                                         " (" + folderName + ")"});
        marker = std::move(*placed);
    }
    return fileHandler.openFilterFile(folderName, fileName);
}

void UploadFolder::taken()
{
    settled = true;
    if (marker)
        marker->remove();
}

void UploadFolder::remove()
{
    if (uploadFoldersInUse(fileHandler).count(folderName) != 0)
        return taken();
    settled = true;
    fileHandler.deleteFilter(folderName);
    marker.reset(); // gone with the folder; only now let go of
}

//==============================================================================
class UploadStore::SlotUploads
{
public:
    /** Slot filterId took the file of folder in place of previous: settles the folders. Runs
        where the load ended. */
    void loaded(int filterId, const std::string& folder, const std::optional<juce::File>& previous)
    {
        const std::scoped_lock lock(mutex);
        if (closed)
            return;
        const auto inUse = uploadFoldersInUse(fileHandler);
        if (previous)
            if (const auto directoryName = fileHandler.uploadFolderNameOf(*previous);
                directoryName && inUse.count(*directoryName) == 0)
                fileHandler.deleteFilter(*directoryName);

        auto& uploads = bySlot[filterId];
        for (auto earlier = uploads.begin(); earlier != uploads.end();)
            if (inUse.count(*earlier) == 0)
            {
                fileHandler.deleteFilter(*earlier);
                earlier = uploads.erase(earlier);
            }
            else
                ++earlier;
        uploads.insert(folder);
    }

    /** Before the convolver goes off the record: without it, its slots' folders would look
        unused. Waits for a settling under way. */
    void close()
    {
        const std::scoped_lock lock(mutex);
        closed = true;
    }

private:
    FilesystemFileHandler fileHandler;
    std::mutex mutex;
    std::map<int, std::set<std::string>> bySlot; // guarded by mutex
    bool closed = false;                         // guarded by mutex
};

UploadStore::UploadStore(std::shared_ptr<ConvolverBackend> convolverToUse)
    : convolver(std::move(convolverToUse)), slotUploads(std::make_shared<SlotUploads>())
{
    // An uploaded ".cfg" comes from whoever reaches the server: it may only name impulse files
    // inside its own upload folder.
    const auto store = FilesystemFileHandler::storeFolder();
    convolver->confineConfigurationsInside(store);
    ConvolverRecord::processWide().add(*convolver);

    FilesystemFileHandler fileHandler;
    const auto inUse = uploadFoldersInUse(fileHandler);
    for (const auto& folder :
         store.findChildFiles(juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        const auto name = folder.getFileName().toStdString();
        if (!folder.isSymbolicLink() && inUse.count(name) == 0 && UploadMarker::isAbandoned(folder))
            fileHandler.deleteFilter(name);
    }
}

UploadStore::~UploadStore()
{
    slotUploads->close();
    ConvolverRecord::processWide().remove(*convolver);
}

std::shared_ptr<UploadFolder> UploadStore::newFolder()
{
    return std::make_shared<UploadFolder>(timestampSource.create());
}

ConvolverBackend::LoadOutcome UploadStore::loadIntoSlot(int filterId, const juce::File& file,
                                                        std::shared_ptr<UploadFolder> folder)
{
    auto previous = convolver->loadedFilter(filterId);
    return convolver->loadFilterFile(
        filterId, file,
        [folder = std::move(folder), filterId, previous = std::move(previous),
         uploads = std::weak_ptr<SlotUploads>(slotUploads)](const ConvolverBackend::LoadOutcome& outcome)
        {
            if (!outcome)
                return folder->remove();
            folder->taken();
            if (const auto shared = uploads.lock())
                shared->loaded(filterId, folder->name(), previous);
        });
}

} // namespace zavo::web
