#pragma once

#include "ConvolverBackend.h"
#include "FileHandler.h"
#include "Records.h"
#include "TimestampSource.h"

#include <juce_core/juce_core.h>
#include <tl/expected.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zavo::web
{

/** The upload folders of one server's convolver over their whole life: it names each new
    folder, stores the uploaded files in it, confines the configurations the convolver loads
    from the store, and removes a folder once no slot plays from it.

    A folder is in use while a slot of any convolver in this process holds a file in it: every
    store records its convolver, process-wide, for as long as it lives (plug-in instances of one
    host share the process, and a duplicated track plays from the original's folder). Other
    processes are not seen.

    Threading: constructed and destroyed on one thread while no upload runs; every other
    operation runs on HTTP worker threads, several at once. */
class UploadStore
{
public:
    /** Confines the convolver's configurations inside the store, and records the convolver
        for every store of the process. */
    explicit UploadStore(std::shared_ptr<ConvolverBackend> convolver);
    /** Takes the convolver off the record; returns once no other store reads it any more. */
    ~UploadStore();

    UploadStore(const UploadStore&) = delete;
    UploadStore& operator=(const UploadStore&) = delete;

    /** A new, unique upload folder name; nothing is created yet. */
    [[nodiscard]] std::string newFolderName();
    /** Opens one file of the upload folder directoryName (created when missing) for writing;
        or why it cannot be. */
    tl::expected<FilterFileWriter, SaveFileError> openFilterFile(const std::string& directoryName,
                                                                 const std::string& fileName);
    /** Removes a new upload folder whose files could not all be stored; no slot was given one. */
    void deleteUnloadedFolder(const std::string& directoryName);

    /** Loads file, stored in the upload folder directoryName, into slot filterId and settles the
        folders by the outcome:
        - loaded: the folder of the slot's previous file, and of every earlier upload into the
          slot (a state restore may have replaced it since), goes unless a slot still uses it,
          and every earlier timed-out upload is settled;
        - timed out: the load still runs later, so the folder stays; the next successful load
          settles it (the folder goes if the late load failed, the slot's previous one if it
          succeeded);
        - failed, replaced by a newer load, or result unknown: the slot keeps its previous set
          (or takes the newer one); the new folder goes unless a slot uses it.
        One load at a time: two uploads into one slot would otherwise both delete the same
        previous folder and leave one new folder behind. Blocks during the backend's load
        (bounded by the backend). */
    tl::expected<std::string, LoadFilterError> loadIntoSlot(int filterId, const juce::File& file,
                                                            const std::string& directoryName);

private:
    /** An upload whose load was still pending when the wait ended: the load runs later. */
    struct TimedOutUpload
    {
        std::string directoryName;              ///< its upload folder, kept for the late load
        std::optional<juce::File> previousFile; ///< the slot's file before it
    };

    /** The upload folders that the slots' files lie in now. This convolver's slots are read
        first, which waits (for a bounded time) for the loads queued before, also those whose
        wait timed out. */
    [[nodiscard]] std::set<std::string> uploadFoldersInUse() const;
    /** Deletes the upload folder previous lies in, unless it is not an upload folder or a slot
        still uses a file in it. */
    void deletePreviouslyLoadedFilterIfExists(const std::optional<juce::File>& previous);
    void deleteUploadFolderUnlessInUse(const std::string& directoryName);
    /** Settles every timed-out upload; loadMutex is held. */
    void settleTimedOutUploads();
    /** Removes the folders of the earlier uploads into the slot that no slot uses any more, and
        records directoryName as its latest; loadMutex is held. */
    void replaceEarlierUploads(int filterId, const std::string& directoryName);

    const std::shared_ptr<ConvolverBackend> convolver;
    FilesystemFileHandler fileHandler;
    SystemClockTimestampSource timestampSource;
    std::mutex loadMutex;
    std::vector<TimedOutUpload> timedOut; // guarded by loadMutex
    // By slot, the folders uploaded into it that are still there. Guarded by loadMutex.
    std::map<int, std::set<std::string>> uploadsBySlot;
};

} // namespace zavo::web
