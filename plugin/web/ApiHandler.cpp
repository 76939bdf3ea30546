/*
 * Routes the plugin's HTTP requests to use cases and writes their results into the library's
 * responses. GET paths are peeled one segment at a time ("api", then "v1", then the endpoint), and
 * every other GET is served from the page archive. Each use case checks that the backend it needs
 * is set, parses the JSON body, calls the backend and returns either JSON or an ApiError, which
 * answer turns into a status and body. Backends, upload store and page files are stored by the
 * setters, and the handlers never replace them. An unset backend makes its routes answer 500.
 * Uploads go to PostFilterUseCase, which writes its own response.
 */
#include "ApiHandler.h"

#include "EndpointPaths.h"
#include "PostFilterUseCase.h"
#include "RecordsJson.h"
#include "SharedBody.h"
#include "Utils.h"

#include <regex>

namespace zavo::web
{

namespace
{
using ApiError = ApiHandler::ApiError;
using ApiResult = ApiHandler::ApiResult;

// Returned by every route that needs the convolver backend when none is set; the empty context
// means the body holds only the message.
ApiError noConvolverBackendError()
{
    return {500, "No plugin processor backend", nlohmann::json::object()};
}

ApiError noAudioBackendError()
{
    return {500, "No audio backend set; cannot get nor set audio settings.", nlohmann::json::object()};
}

ApiError notFound()
{
    // With no message, answer sends the 404 status with an empty body.
    return {404, std::nullopt, nlohmann::json::object()};
}

/** The edge: a use case's result becomes the library's status and body. */
void answer(httplib::Response& response, const ApiResult& result)
{
    // A value becomes a 200 whose body is that JSON.
    if (result)
    {
        response.status = 200;
        response.set_content(dumpJson(*result), "application/json");
        return;
    }

    const auto& error = result.error();
    response.status = error.status;
    // An error without a message, such as notFound, sends its status alone.
    if (!error.message)
        return;
    // The context is copied so that "message" is written beside its members; for a failed settings
    // patch, the body is the merged settings plus "message".
    auto body = error.context;
    body["message"] = *error.message;
    response.set_content(dumpJson(body), "application/json");
}

/** The text after the first "/", empty when there is none. */
juce::String afterFirstSlash(const juce::String& text)
{
    // "v1/audio-settings" gives "audio-settings"; "api" with no slash gives "", which then matches
    // no route.
    return text.contains("/") ? text.fromFirstOccurrenceOf("/", false, false) : juce::String();
}

const std::regex& filterGainPatternString()
{
    // Compiled once on first use; the initialisation of a function-local static is thread-safe, so
    // concurrent handlers share one regex.
    static const std::regex regex(EndpointPaths::V1::filterPart() + "/" + "gain");
    return regex;
}

const std::regex& filterFilesRegex()
{
    static const std::regex regex(EndpointPaths::V1::filterPart() + "/" + "files");
    return regex;
}
} // namespace

// The logger starts non-null, and setLogger refuses null, so the use cases call logger without a
// check.
ApiHandler::ApiHandler() : logger(std::make_shared<ConsoleLogger>()) {}

void ApiHandler::setLogger(std::shared_ptr<Logger> newLogger)
{
    if (newLogger != nullptr)
        logger = std::move(newLogger);
}

void ApiHandler::setConvolverBackend(const std::shared_ptr<ConvolverBackend>& backend)
{
    convolverBackend = backend;
}

void ApiHandler::setAudioBackend(std::shared_ptr<AudioBackend> backend)
{
    audioBackend = std::move(backend);
}

void ApiHandler::setUploadStore(std::unique_ptr<UploadStore> store)
{
    uploadStore = std::move(store);
}

void ApiHandler::setPageArchive(const PageArchive& archive)
{
    // Each call replaces the previous PageFiles with one built from this archive.
    pageFiles = std::make_unique<PageFiles>(archive);
}

void ApiHandler::handleGetRequest(const juce::String& path, const std::string& acceptEncoding,
                                  httplib::Response& response) const
{
    if (path.startsWith("api"))
    {
        handleApiGetRequest(afterFirstSlash(path), response);
        return;
    }

    // An empty path, the site root, is answered with index.html.
    const auto filePath = path.isEmpty() ? juce::String("index.html") : path;
    // Until setPageArchive is called, every page request answers 404.
    const auto file = pageFiles != nullptr ? pageFiles->find(filePath, acceptEncoding) : std::nullopt;
    if (!file)
    {
        answer(response, tl::make_unexpected(notFound()));
        return;
    }
    // Given as a provider of a known length, which the library sends as it is, never compressing
    // it again; the server sends its bytes by reference, never copying them for a slow client.
    if (!file->contentEncoding.empty())
        response.set_header("Content-Encoding", file->contentEncoding);
    // Sent even when the file is uncompressed, because which bytes are chosen depends on
    // Accept-Encoding, so caches must key on that header.
    response.set_header("Vary", "Accept-Encoding");
    // The size is taken from the shared body, so the length is known before any byte is streamed.
    response.set_content_provider(file->body->size(), file->mimeType, SharedBodyProvider{file->body});
}

void ApiHandler::handleApiGetRequest(const juce::String& path, httplib::Response& response) const
{
    if (path.startsWith("v1"))
        handleApiV1GetRequest(afterFirstSlash(path), response);
    else
        answer(response, tl::make_unexpected(notFound()));
}

void ApiHandler::handleApiV1GetRequest(const juce::String& path, httplib::Response& response) const
{
    using EndpointPaths::V1::extractFilterIdWithRegex;

    // Converted once, because the filter patterns run on std::string.
    const auto text = path.toStdString();
    // The prefix tests run first; only when neither matches is the text tried against the gain
    // pattern and then the files pattern, each yielding the slot id it captured. Anything else
    // answers 404.
    if (path.startsWith("audio-settings"))
        handleGetCurrentAudioSettings(response);
    else if (path.startsWith("audio-parameters"))
        handleGetAudioParameters(response);
    else if (const auto gainSlot = extractFilterIdWithRegex(text, filterGainPatternString()))
        handleGetFilterbankGainInfo(*gainSlot, response);
    else if (const auto filesSlot = extractFilterIdWithRegex(text, filterFilesRegex()))
        handleGetFilterFiles(*filesSlot, response);
    else
        answer(response, tl::make_unexpected(notFound()));
}

void ApiHandler::handleGetAudioParameters(httplib::Response& response) const
{
    answer(response, getAudioParameters());
}

void ApiHandler::handleGetFilterbankGainInfo(int filterId, httplib::Response& response) const
{
    answer(response, getFilterbankGainInfo(filterId));
}

void ApiHandler::handleGetFilterFiles(int filterId, httplib::Response& response) const
{
    answer(response, getFilterFiles(filterId));
}

void ApiHandler::handleGetCurrentAudioSettings(httplib::Response& response) const
{
    answer(response, getCurrentAudioSettings());
}

void ApiHandler::handlePatchAudioSettings(const httplib::Request& request, httplib::Response& response) const
{
    answer(response, patchAudioSettings(request.body));
}

void ApiHandler::handlePutAudioDeviceType(const httplib::Request& request, httplib::Response& response) const
{
    answer(response, putAudioDeviceType(request.body));
}

void ApiHandler::handlePutFilterbankGain(const httplib::Request& request, httplib::Response& response) const
{
    // The route admits a single digit only, so the index always converts.
    answer(response, putFilterbankGain(std::stoi(request.matches[1].str()), request.body));
}

// Unlike its neighbours, it takes the body text itself, so the caller decides where the body comes
// from.
void ApiHandler::handlePutAudioParameters(const std::string& body, httplib::Response& response) const
{
    answer(response, putAudioParameters(body));
}

void ApiHandler::handlePostFilter(const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& contentReader)
{
    // Both checks run before contentReader is touched, so a refused upload reads none of the body.
    if (convolverBackend == nullptr)
    {
        answer(response, tl::make_unexpected(noConvolverBackendError()));
        return;
    }
    if (uploadStore == nullptr)
    {
        answer(response, tl::make_unexpected(ApiError{500, "No file handler set; cannot receive files.",
                                                      nlohmann::json::object()}));
        return;
    }
    // Built per request around references to the members; it writes status and body itself,
    // bypassing answer.
    PostFilterUseCase(*convolverBackend, *uploadStore, *logger).execute(request, response, contentReader);
}

ApiResult ApiHandler::getAudioParameters() const
{
    if (convolverBackend == nullptr)
        return tl::make_unexpected(noConvolverBackendError());
    return convolverBackend->audioParameters();
}

ApiResult ApiHandler::getFilterbankGainInfo(int filterId) const
{
    if (convolverBackend == nullptr)
        return tl::make_unexpected(noConvolverBackendError());
    // With filterCount 4, ids 0 to 3 pass and 4 or -1 answers 400.
    if (filterId < 0 || filterId >= convolverBackend->filterCount())
        return tl::make_unexpected(ApiError{400, "Filter ID is out of range!", nlohmann::json::object()});
    return convolverBackend->filterGainInfo(filterId);
}

ApiResult ApiHandler::getFilterFiles(int filterId) const
{
    if (convolverBackend == nullptr)
        return tl::make_unexpected(noConvolverBackendError());

    // A slot with nothing loaded leaves loadedFilterFile unset; there is no range check here, and
    // the struct becomes JSON on return.
    GetFilterFilesResponse files;
    if (const auto file = convolverBackend->loadedFilter(filterId))
        files.loadedFilterFile = file->getFileName().toStdString();
    return files;
}

ApiResult ApiHandler::getCurrentAudioSettings() const
{
    if (audioBackend == nullptr)
        return tl::make_unexpected(noAudioBackendError());
    return mergedAudioSettings();
}

ApiResult ApiHandler::patchAudioSettings(const std::string& body) const
{
    if (audioBackend == nullptr)
        return tl::make_unexpected(noAudioBackendError());

    const auto parsed = json_ex::tryParse(body);
    if (!parsed)
        return tl::make_unexpected(jsonParsingError(parsed.error().message));

    // The parsed body is read into options; whatever readAudioSettingsOptions makes of absent
    // fields, the backend applies it.
    const auto changed = audioBackend->changeAudioSettings(readAudioSettingsOptions(*parsed));
    if (changed)
        return mergedAudioSettings();

    // The message is escaped so it cannot add lines to the log.
    logger->log("Error when setting audio settings: " + escapeForLog(changed.error().message));
    // Error kinds below 4 answer 400 and the rest 500, so kind 2 gives 400 and kind 4 gives 500.
    // The merged settings go into the context, so the client sees the device state after the
    // failed change.
    return tl::make_unexpected(
        ApiError{changed.error().kind < 4 ? 400 : 500, changed.error().message, mergedAudioSettings()});
}

ApiResult ApiHandler::putAudioDeviceType(const std::string& body) const
{
    if (audioBackend == nullptr)
        return tl::make_unexpected(noAudioBackendError());

    const auto parsed = json_ex::tryParse(body);
    if (!parsed)
        return tl::make_unexpected(jsonParsingError(parsed.error().message));

    // A missing property gets a fixed message; any other failure names the text that could not be
    // read.
    const auto name = readAudioDeviceTypeName(*parsed);
    if (!name)
        return tl::make_unexpected(
            jsonParsingError(name.error().kind == DeviceTypeNameError::Kind::Missing
                                 ? "missing property"
                                 : "Failed to parse audio device type: " + name.error().text));

    const auto changed = audioBackend->changeAudioDeviceType(*name);
    if (changed)
        return mergedAudioSettings();
    return tl::make_unexpected(
        ApiError{400, "Failed to change audio device type: " + changed.error(), mergedAudioSettings()});
}

ApiResult ApiHandler::putFilterbankGain(int filterId, const std::string& body) const
{
    if (convolverBackend == nullptr)
        return tl::make_unexpected(noConvolverBackendError());
    // Only a slot with a loaded filter accepts a gain. This check comes before parsing, so an
    // empty slot answers 400 even when the body is malformed.
    if (!convolverBackend->loadedFilter(filterId))
        return tl::make_unexpected(
            ApiError{400, "setting parameters of a filterbank without a loaded filter is not allowed",
                     nlohmann::json::object()});

    const auto parsed = json_ex::tryParse(body);
    if (!parsed)
        return tl::make_unexpected(jsonParsingError(parsed.error().message));

    const auto gainDb = readGainDb(*parsed);
    if (!gainDb)
        return tl::make_unexpected(jsonParsingError("Failed to parse Filterbank Gain: " + gainDb.error()));

    convolverBackend->setGainByFilterId(filterId, *gainDb);
    // The gain info is read back after the set, so the answer shows what the backend kept rather
    // than what was sent.
    return convolverBackend->filterGainInfo(filterId);
}

ApiResult ApiHandler::putAudioParameters(const std::string& body) const
{
    if (convolverBackend == nullptr)
        return tl::make_unexpected(noConvolverBackendError());

    const auto parsed = json_ex::tryParse(body);
    if (!parsed)
        return tl::make_unexpected(jsonParsingError(parsed.error().message));

    const auto parameters = readSettableAudioParameters(*parsed);
    if (!parameters)
        return tl::make_unexpected(
            jsonParsingError("Failed to parse AudioParameters: " + parameters.error()));

    convolverBackend->setAudioParameters(*parameters);
    // It is read back the same way, so the answer shows the parameters the backend actually holds.
    return convolverBackend->audioParameters();
}

ApiError ApiHandler::jsonParsingError(const std::string& text) const
{
    // The library's text may quote the body: a control character in it must not forge a log line.
    logger->log("ApiHandler: exception while parsing JSON file" + escapeForLog(text));
    // The text goes out unescaped in the JSON body, where the serialiser quotes it.
    return {400, text, nlohmann::json::object()};
}

nlohmann::json ApiHandler::mergedAudioSettings() const
{
    // Each caller checks audioBackend first, because this dereferences it. merge_patch lays the
    // supported settings over the current ones: on a shared key the supported value wins, and a
    // null value in the patch removes that key.
    nlohmann::json settings = audioBackend->currentSettings();
    settings.merge_patch(nlohmann::json(audioBackend->supportedSettings()));
    return settings;
}

} // namespace zavo::web
