#pragma once

#include "ConvolverBackend.h"
#include "Logger.h"
#include "Records.h"
#include "UploadStore.h"

#include <httplib.h>
#include <juce_core/juce_core.h>
#include <tl/expected.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace zavo::web
{

/** POST /api/v1/filter/N/files: stores the uploaded filter files in a new upload folder, loads
    one of them into slot N and answers 201 with its name and the bypass state. The upload store
    decides what becomes of the folders.

    The body is read as it is parsed: each file is written to its folder piece by piece, so an
    upload holds no more than a piece of itself in memory, whatever its size.

    One object serves one request, on an HTTP worker thread. */
class PostFilterUseCase
{
public:
    /** Longest file name most file systems store. */
    static constexpr std::size_t maxFileNameBytes = 255;

    PostFilterUseCase(ConvolverBackend& convolverBackend, UploadStore& uploadStore, Logger& logger);

    /** The whole upload, its body read through contentReader; fills response. Blocks during
        the backend's load (bounded). */
    void execute(const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReader& contentReader);

    /** Group 1 of the route match as a decimal slot index; 0 when missing or not a number. */
    [[nodiscard]] int parseFilterId(const httplib::Request& request) const;
    /** 201 with the record's JSON. */
    static void setSuccess(httplib::Response& response, const LoadedFilterWithBypass& loaded);

private:
    /** Why an upload is refused before anything is loaded. */
    struct Refused
    {
        int status;
        std::string message;
    };

    /** Answers a failed load. */
    struct LoadFilterFileErrorHandler
    {
        void operator()(const LoadFilterError& error) const;

        httplib::Response& response;
    };

    /** Reads the body and writes every "files[]" part whose plain name ends in ".cfg", ".zip"
        or ".wav" into the upload folder, as it comes; the stored files in request order (none
        when no part is kept, or the body is not multipart), or why the upload is refused
        (the first failure ends the reading; later parts are not stored). Such a name must be
        valid UTF-8. */
    tl::expected<std::vector<juce::File>, Refused> storeFiles(UploadFolder& folder,
                                                              const httplib::Request& request,
                                                              const httplib::ContentReader& contentReader);

    ConvolverBackend& convolverBackend;
    UploadStore& uploadStore;
    Logger& logger;
};

} // namespace zavo::web
