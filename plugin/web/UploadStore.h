#pragma once

#include "ConvolverBackend.h"
#include "FileHandler.h"
#include "Records.h"
#include "TimestampSource.h"
#include "UploadMarker.h"

#include <juce_core/juce_core.h>
#include <tl/expected.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace zavo::web
{

/** The folder of one upload, from its name until a slot takes its file or it goes. It is
    created with its first file, marked (UploadMarker) as not taken by any slot until one takes
    its file; a folder that no slot took goes when its load fails, or when its last owner lets
    go of it without its load having ended (the upload was refused, or its load was dropped
    because the plug-in closed first). A folder that a slot took is never removed here: saved
    projects may name it.

    Threading: files are opened on the upload's worker; then taken or removed once, on the
    thread its load ends on, or when the last owner lets go. */
class UploadFolder
{
public:
    explicit UploadFolder(std::string name);
    /** Removes the folder unless a slot took its file. */
    ~UploadFolder();
    UploadFolder(const UploadFolder&) = delete;
    UploadFolder& operator=(const UploadFolder&) = delete;

    [[nodiscard]] const std::string& name() const { return folderName; }
    /** Opens one file of the folder for writing (the folder is created and marked first, when
        missing); or why it cannot be. */
    tl::expected<FilterFileWriter, SaveFileError> openFile(const std::string& fileName);
    /** A slot took a file of the folder: it stays, unmarked. */
    void taken();
    /** No slot took a file of it: it goes, unless a slot uses a file in it after all. */
    void remove();

private:
    FilesystemFileHandler fileHandler;
    const std::string folderName;
    std::optional<UploadMarker> marker;
    bool settled = false;
};

/** The upload folders of one server's convolver over their whole life: it names each new
    folder, confines the configurations the convolver loads from the store, settles the folders
    when a load into a slot ends, and removes, when it starts, the folders that a process which
    ended during an upload or its load left marked (UploadMarker).

    A folder is in use while a slot of any convolver in this process holds a file in it: every
    store records its convolver, process-wide, for as long as it lives (plug-in instances of one
    host share the process, and a duplicated track plays from the original's folder). Other
    processes are not seen.

    Threading: constructed and destroyed on one thread while no upload runs; newFolder and
    loadIntoSlot on HTTP worker threads, several at once; loads end on the convolver's threads. */
class UploadStore
{
public:
    /** Confines the convolver's configurations inside the store, records the convolver for
        every store of the process, and removes the abandoned folders of the store. */
    explicit UploadStore(std::shared_ptr<ConvolverBackend> convolver);
    /** Takes the convolver off the record; returns once no other store reads it any more. */
    ~UploadStore();

    UploadStore(const UploadStore&) = delete;
    UploadStore& operator=(const UploadStore&) = delete;

    /** A new upload folder, uniquely named; nothing is created yet. */
    [[nodiscard]] std::shared_ptr<UploadFolder> newFolder();

    /** Loads file, stored in folder, into slot filterId; the outcome, or Timeout when the load
        goes on after the backend's wait. When the load ends, on time or later, the folders
        are settled by its outcome:
        - loaded: the folder is taken; the folder of the slot's previous file, and of every
          earlier upload into the slot (a state restore may have replaced it since), goes
          unless a slot still uses it;
        - failed, or replaced by a newer load into the slot: the slot keeps its previous set (or
          takes the newer one); the new folder goes unless a slot uses it.
        A load that never ends lets go of the folder, which then goes. Blocks during the
        backend's load (bounded by the backend). */
    ConvolverBackend::LoadOutcome loadIntoSlot(int filterId, const juce::File& file,
                                               std::shared_ptr<UploadFolder> folder);

private:
    /** The folders uploaded into each slot that are still there, shared with the loads that
        outlive their wait. */
    class SlotUploads;

    const std::shared_ptr<ConvolverBackend> convolver;
    SystemClockTimestampSource timestampSource;
    const std::shared_ptr<SlotUploads> slotUploads;
};

} // namespace zavo::web
