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
} // namespace

UploadStore::UploadStore(std::shared_ptr<ConvolverBackend> convolverToUse)
    : convolver(std::move(convolverToUse))
{
    // An uploaded ".cfg" comes from whoever reaches the server: it may only name impulse files
    // inside its own upload folder.
    convolver->confineConfigurationsInside(FilesystemFileHandler::storeFolder());
    ConvolverRecord::processWide().add(*convolver);
}

UploadStore::~UploadStore()
{
    ConvolverRecord::processWide().remove(*convolver);
}

std::string UploadStore::newFolderName()
{
    return timestampSource.create();
}

tl::expected<FilterFileWriter, SaveFileError> UploadStore::openFilterFile(const std::string& directoryName,
                                                                          const std::string& fileName)
{
    return fileHandler.openFilterFile(directoryName, fileName);
}

void UploadStore::deleteUnloadedFolder(const std::string& directoryName)
{
    fileHandler.deleteFilter(directoryName);
}

tl::expected<std::string, LoadFilterError> UploadStore::loadIntoSlot(int filterId, const juce::File& file,
                                                                     const std::string& directoryName)
{
    const std::lock_guard lock(loadMutex);
    const auto previous = convolver->loadedFilter(filterId);
    auto loaded = convolver->loadFilterFile(filterId, file);
    if (loaded)
    {
        deletePreviouslyLoadedFilterIfExists(previous);
        settleTimedOutUploads();
        replaceEarlierUploads(filterId, directoryName);
    }
    else if (loaded.error().kind == LoadFilterError::Kind::Timeout)
    {
        timedOut.push_back({directoryName, previous});
        // Should the late load succeed, its folder is the slot's upload like any other.
        uploadsBySlot[filterId].insert(directoryName);
    }
    else
        deleteUploadFolderUnlessInUse(directoryName);
    return loaded;
}

std::set<std::string> UploadStore::uploadFoldersInUse() const
{
    std::set<std::string> folders;
    const auto addFolderOf = [&](const juce::File& file)
    {
        if (const auto directoryName = fileHandler.uploadFolderNameOf(file))
            folders.insert(*directoryName);
    };
    // This convolver's slots first: reading them waits for loads queued before (see above).
    for (int slot = 0; slot < convolver->filterCount(); ++slot)
        if (const auto file = convolver->loadedFilter(slot))
            addFolderOf(*file);
    // Then every convolver in the process, such as a duplicated track's.
    for (const auto& file : ConvolverRecord::processWide().slotFiles())
        addFolderOf(file);
    return folders;
}

void UploadStore::deletePreviouslyLoadedFilterIfExists(const std::optional<juce::File>& previous)
{
    if (!previous)
        return;
    if (const auto directoryName = fileHandler.uploadFolderNameOf(*previous))
        deleteUploadFolderUnlessInUse(*directoryName);
}

void UploadStore::deleteUploadFolderUnlessInUse(const std::string& directoryName)
{
    if (uploadFoldersInUse().count(directoryName) == 0)
        fileHandler.deleteFilter(directoryName);
}

void UploadStore::settleTimedOutUploads()
{
    // Every late load has run by now (see uploadFoldersInUse): its folder is in use if it
    // succeeded and has not been replaced since; the slot's previous folder if it failed.
    for (const auto& upload : timedOut)
    {
        deleteUploadFolderUnlessInUse(upload.directoryName);
        deletePreviouslyLoadedFilterIfExists(upload.previousFile);
    }
    timedOut.clear();
}

void UploadStore::replaceEarlierUploads(int filterId, const std::string& directoryName)
{
    auto& uploads = uploadsBySlot[filterId];
    const auto inUse = uploadFoldersInUse();
    for (auto folder = uploads.begin(); folder != uploads.end();)
        if (inUse.count(*folder) == 0)
        {
            fileHandler.deleteFilter(*folder);
            folder = uploads.erase(folder);
        }
        else
            ++folder;
    uploads.insert(directoryName);
}

} // namespace zavo::web
