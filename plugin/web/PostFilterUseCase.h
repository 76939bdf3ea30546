#pragma once

#include "ConvolverBackend.h"
#include "FileHandler.h"
#include "Logger.h"
#include "Records.h"
#include "TimestampSource.h"

#include <httplib.h>
#include <juce_core/juce_core.h>
#include <tl/expected.hpp>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zavo::web
{

/** What the uploads of one server share: a lock that lets one upload at a time read, load
    and replace a slot's file (two uploads into one slot would otherwise both delete the same
    previous folder and leave one new folder behind), and the uploads whose load timed out. */
struct UploadLedger
{
    /** An upload whose load was still pending when the wait ended: the load runs later. */
    struct TimedOutUpload
    {
        std::string directoryName;              ///< its upload folder, kept for the late load
        std::optional<juce::File> previousFile; ///< the slot's file before it
    };

    std::mutex mutex;
    std::vector<TimedOutUpload> timedOut; ///< guarded by mutex
};

/** POST /api/v1/filter/N/files: stores the uploaded filter files in a new upload folder, loads
    one of them into slot N and answers 201 with its name and the bypass state.

    Folders are never left to pile up: a failed upload removes its own folder; a successful
    one removes the slot's previous upload folder when no slot uses a file in it any more; a
    timed-out one keeps its folder for the load that still runs, and the next successful
    upload settles it (the folder goes if the late load failed, the slot's previous folder if
    it succeeded).

    One object serves one request, on an HTTP worker thread. */
class PostFilterUseCase
{
public:
    /** A kept part and the plain name it is stored under. */
    struct UploadedPart
    {
        const httplib::MultipartFormData* part = nullptr;
        std::string fileName;
    };

    PostFilterUseCase(ConvolverBackend& convolverBackend, FileHandler& fileHandler,
                      TimestampSource& timestampSource, Logger& logger, UploadLedger& ledger);

    /** The whole upload; fills response. Blocks during the backend's load (bounded). */
    void execute(const httplib::Request& request, httplib::Response& response);

    /** Group 1 of the route match as a decimal slot index; 0 when missing or not a number. */
    [[nodiscard]] int parseFilterId(const httplib::Request& request) const;
    /** Stores every part in the upload folder, in order; the stored files, or the message of
        the first failure (later parts are not stored). */
    tl::expected<std::vector<juce::File>, std::string> copyFiles(const std::string& directoryName,
                                                                 const std::vector<UploadedPart>& parts);
    /** Deletes the upload folder previous lies in, unless it is not an upload folder or a slot
        still uses a file in it. */
    void deletePreviouslyLoadedFilterIfExists(const std::optional<juce::File>& previous);
    /** 201 with the record's JSON. */
    static void setSuccess(httplib::Response& response, const LoadedFilterWithBypass& loaded);

private:
    /** Answers a failed load and decides what happens to the new upload folder. */
    struct LoadFilterFileErrorHandler
    {
        void operator()(const LoadFilterError& error) const;

        PostFilterUseCase& useCase;
        httplib::Response& response;
        std::string directoryName;
        std::optional<juce::File> previousFile;
    };

    /** The "files[]" parts whose plain names end in ".cfg", ".zip" or ".wav", in request order. */
    [[nodiscard]] static std::vector<UploadedPart> filterFileParts(const httplib::Request& request);
    /** The upload folders that the slots' files lie in now. Each read waits for loads queued
        before it, also those whose wait timed out. */
    [[nodiscard]] std::set<std::string> uploadFoldersInUse() const;
    void deleteUploadFolderUnlessInUse(const std::string& directoryName);
    /** Settles every timed-out upload; the ledger's lock is held. */
    void settleTimedOutUploads();

    ConvolverBackend& convolverBackend;
    FileHandler& fileHandler;
    TimestampSource& timestampSource;
    Logger& logger;
    UploadLedger& ledger;
};

} // namespace zavo::web
