#pragma once

#include "ConvolverBackend.h"
#include "Logger.h"
#include "Records.h"
#include "UploadStore.h"

#include <httplib.h>
#include <juce_core/juce_core.h>
#include <tl/expected.hpp>

#include <string>
#include <vector>

namespace zavo::web
{

/** POST /api/v1/filter/N/files: stores the uploaded filter files in a new upload folder, loads
    one of them into slot N and answers 201 with its name and the bypass state. The upload store
    decides what becomes of the folders.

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

    PostFilterUseCase(ConvolverBackend& convolverBackend, UploadStore& uploadStore, Logger& logger);

    /** The whole upload; fills response. Blocks during the backend's load (bounded). */
    void execute(const httplib::Request& request, httplib::Response& response);

    /** Group 1 of the route match as a decimal slot index; 0 when missing or not a number. */
    [[nodiscard]] int parseFilterId(const httplib::Request& request) const;
    /** Stores every part in the upload folder, in order; the stored files, or the message of
        the first failure (later parts are not stored). */
    tl::expected<std::vector<juce::File>, std::string> copyFiles(const std::string& directoryName,
                                                                 const std::vector<UploadedPart>& parts);
    /** 201 with the record's JSON. */
    static void setSuccess(httplib::Response& response, const LoadedFilterWithBypass& loaded);

private:
    /** Answers a failed load. */
    struct LoadFilterFileErrorHandler
    {
        void operator()(const LoadFilterError& error) const;

        httplib::Response& response;
    };

    /** The "files[]" parts whose plain names end in ".cfg", ".zip" or ".wav", in request order. */
    [[nodiscard]] static std::vector<UploadedPart> filterFileParts(const httplib::Request& request);

    ConvolverBackend& convolverBackend;
    UploadStore& uploadStore;
    Logger& logger;
};

} // namespace zavo::web
