#pragma once

#include "AudioBackend.h"
#include "ConvolverBackend.h"
#include "Logger.h"
#include "StaticFiles.h"
#include "UploadStore.h"

#include <httplib.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string>

namespace zavo::web
{

/** The REST API's reads and writes of slots, gains, bypass, master trim and audio settings,
    the filter upload, and the browser page's files.

    Each route is a use case returning either its JSON answer or an ApiError; the public
    handle... functions are the edge that writes that result into the library's response.

    Threading: the setters are called before the server starts; the handlers run on the HTTP
    worker threads, several at once, and take no lock (the backends guard themselves). */
class ApiHandler
{
public:
    /** A failed request: its status and, when there is one, the "message" of its JSON body,
        written beside the members of context. */
    struct ApiError
    {
        int status = 500;
        std::optional<std::string> message;
        nlohmann::json context = nlohmann::json::object();
    };
    using ApiResult = tl::expected<nlohmann::json, ApiError>;

    /** Logs to standard output until setLogger. */
    ApiHandler();

    /** A null logger is ignored. */
    void setLogger(std::shared_ptr<Logger> newLogger);
    void setConvolverBackend(const std::shared_ptr<ConvolverBackend>& backend);
    /** Null included: without one, the audio-settings routes answer with an error. */
    void setAudioBackend(std::shared_ptr<AudioBackend> backend);
    /** Null included: without one, uploads are refused. */
    void setUploadStore(std::unique_ptr<UploadStore> store);
    /** The page files answered for every GET outside the API; empty: those answer 404. */
    void setPageArchive(const PageArchive& archive);

    /** Every GET but the is-standalone query; path is the request path without its leading
        "/". Paths beginning with "api" go to the API; every other one is a page file ("" is
        "index.html") with the Content-Type of its extension, compressed once for the encodings
        acceptEncoding names (PageFiles), or 404. */
    void handleGetRequest(const juce::String& path, const std::string& acceptEncoding,
                          httplib::Response& response) const;
    /** path: the text after "api/". */
    void handleApiGetRequest(const juce::String& path, httplib::Response& response) const;
    /** path: the text after "api/v1/". */
    void handleApiV1GetRequest(const juce::String& path, httplib::Response& response) const;

    void handleGetAudioParameters(httplib::Response& response) const;
    void handleGetFilterbankGainInfo(int filterId, httplib::Response& response) const;
    void handleGetFilterFiles(int filterId, httplib::Response& response) const;
    void handleGetCurrentAudioSettings(httplib::Response& response) const;

    void handlePatchAudioSettings(const httplib::Request& request, httplib::Response& response) const;
    void handlePutAudioDeviceType(const httplib::Request& request, httplib::Response& response) const;
    /** The slot index is group 1 of the route match. */
    void handlePutFilterbankGain(const httplib::Request& request, httplib::Response& response) const;
    void handlePutAudioParameters(const std::string& body, httplib::Response& response) const;
    /** The multipart upload into the slot of group 1 of the route match, its body read through
        contentReader; blocks while the slot loads (bounded by the backend). */
    void handlePostFilter(const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& contentReader);

private:
    [[nodiscard]] ApiResult getAudioParameters() const;
    [[nodiscard]] ApiResult getFilterbankGainInfo(int filterId) const;
    [[nodiscard]] ApiResult getFilterFiles(int filterId) const;
    [[nodiscard]] ApiResult getCurrentAudioSettings() const;
    [[nodiscard]] ApiResult patchAudioSettings(const std::string& body) const;
    [[nodiscard]] ApiResult putAudioDeviceType(const std::string& body) const;
    [[nodiscard]] ApiResult putFilterbankGain(int filterId, const std::string& body) const;
    [[nodiscard]] ApiResult putAudioParameters(const std::string& body) const;

    /** Logs the text and makes the 400 answer for a body that could not be read. */
    [[nodiscard]] ApiError jsonParsingError(const std::string& text) const;
    /** The device's current settings merged with what it supports. */
    [[nodiscard]] nlohmann::json mergedAudioSettings() const;

    std::shared_ptr<AudioBackend> audioBackend;
    std::shared_ptr<ConvolverBackend> convolverBackend;
    std::shared_ptr<Logger> logger;
    std::unique_ptr<UploadStore> uploadStore;
    std::unique_ptr<PageFiles> pageFiles;
};

} // namespace zavo::web
