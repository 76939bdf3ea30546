/*
 * Handles a filter upload. A multipart body is read through httplib's content reader, and each
 * "files[]" part with a filter extension is stored in a new upload folder. One stored file is
 * loaded into the slot from the route, and the response is the loaded record or an error status.
 * The lambda endPart finishes the previous part's writer before a new part starts, and once more
 * after the body ends. A write or finish failure is recorded in refused and stops reading.
 */
#include "PostFilterUseCase.h"

#include "RecordsJson.h"
#include "Utils.h"

#include <charconv>
#include <optional>

namespace zavo::web
{

namespace
{
const std::string partName = "files[]";

bool hasFilterExtension(const std::string& name)
{
    // The name must be longer than its four extension characters, so ".wav" alone is refused; the
    // test is case-sensitive, so "X.WAV" is read past.
    if (name.size() <= 4)
        return false;
    const auto extension = name.substr(name.size() - 4);
    return extension == ".cfg" || extension == ".zip" || extension == ".wav";
}

/** The first ".cfg" (it names the impulses stored beside it), else the first file. */
const juce::File& chooseFileToLoad(const std::vector<juce::File>& files)
{
    for (const auto& file : files)
        if (file.getFileExtension() == ".cfg")
            return file;
    // Requires a non-empty list; execute returns before this call when nothing was stored.
    return files.front();
}
} // namespace

PostFilterUseCase::PostFilterUseCase(ConvolverBackend& convolverBackendToUse, UploadStore& uploadStoreToUse,
                                     Logger& loggerToUse)
    : convolverBackend(convolverBackendToUse), uploadStore(uploadStoreToUse), logger(loggerToUse)
{
}

void PostFilterUseCase::execute(const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& contentReader)
{
    const auto filterId = parseFilterId(request);
    // Refused, the folder goes with it, and files already stored with the folder.
    auto folder = uploadStore.newFolder();
    const auto files = storeFiles(*folder, request, contentReader);
    // A body that is not multipart, or that holds no filter part, stores nothing and gets 400 with
    // the extension message; a refusal keeps its own status.
    if (!files || files->empty())
    {
        response.status = files ? 400 : files.error().status;
        ApiErrorHandler::setMessage(response,
                                    files ? "no filter files with valid extension (.cfg;.wav;.zip) uploaded"
                                          : files.error().message);
        return;
    }

    // On success, ownership of the folder passes to loadIntoSlot.
    const auto loaded = uploadStore.loadIntoSlot(filterId, chooseFileToLoad(*files), std::move(folder));
    if (!loaded)
    {
        LoadFilterFileErrorHandler{response}(loaded.error());
        return;
    }

    const auto parameters = convolverBackend.audioParameters();
    setSuccess(response, {*loaded, parameters.isBypassed, parameters.isBypassChangeEnabled});
}

int PostFilterUseCase::parseFilterId(const httplib::Request& request) const
{
    if (request.matches.size() < 2)
        return 0;
    // Group 1 of the route's match; a missing group or text that is not wholly a number, such as
    // "", gives slot 0, while "3" gives 3.
    const auto text = request.matches[1].str();
    int filterId = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), filterId);
    return error == std::errc() && end == text.data() + text.size() ? filterId : 0;
}

tl::expected<std::vector<juce::File>, PostFilterUseCase::Refused>
PostFilterUseCase::storeFiles(UploadFolder& folder, const httplib::Request& request,
                              const httplib::ContentReader& contentReader)
{
    std::vector<juce::File> stored;
    if (!request.is_multipart_form_data())
        return stored;

    std::optional<FilterFileWriter> writer;
    std::string sentName;
    std::optional<Refused> refused;
    const auto endPart = [&]
    {
        // Nothing was open, for example after a part that was read past.
        if (!writer)
            return true;
        logger.log(uploadedFileEntry(writer->size(), sentName));
        auto file = writer->finish();
        writer.reset();
        if (!file)
        {
            logger.log(file.error().message);
            // A file not fully written is not kept in stored, and returning false stops the
            // reader.
            refused = Refused{500, "failed to copy file: " + file.error().message};
            return false;
        }
        stored.push_back(*file);
        return true;
    };

    // The first callback runs at each part's header and the second for its content; either
    // returning false stops the reader. Content of a skipped part is dropped, and a failed write
    // calls endPart, whose finish reports the failure.
    const bool read = contentReader(
        [&](const httplib::MultipartFormData& part)
        {
            if (!endPart())
                return false;
            // Reduced before the extension test, so "dir/x.wav" counts as a filter file.
            const auto name = lastNamePart(part.filename);
            if (part.name != partName || !hasFilterExtension(name))
                return true; // not a filter file: its content is read past
            // A filter part with an unusable name refuses the whole upload with 400, not just that
            // part.
            if (!isValidUtf8(name))
            {
                refused = Refused{400, "file name is not valid UTF-8"};
                return false;
            }
            if (name.size() > maxFileNameBytes)
            {
                refused =
                    Refused{400, "file name longer than " + std::to_string(maxFileNameBytes) + " bytes"};
                return false;
            }
            auto opened = folder.openFile(name);
            if (!opened)
            {
                logger.log(opened.error().message);
                refused = Refused{500, "failed to copy file: " + opened.error().message};
                return false;
            }
            writer.emplace(std::move(*opened));
            // The full name as sent is kept for the log entry, not the reduced one.
            sentName = part.filename;
            return true;
        },
        [&](const char* data, std::size_t length)
        { return !writer || writer->write(data, length) || endPart(); });

    // Finishes the last part's writer; a failure there lands in refused.
    if (read)
        endPart();
    // Checked before read, so a specific refusal from a callback wins over the generic
    // malformed-body 400.
    if (refused)
        return tl::make_unexpected(*refused);
    if (!read)
        return tl::make_unexpected(Refused{400, "malformed multipart/form-data body"});
    return stored;
}

void PostFilterUseCase::setSuccess(httplib::Response& response, const LoadedFilterWithBypass& loaded)
{
    response.status = 201;
    response.set_content(dumpJson(loaded), "application/json");
}

void PostFilterUseCase::LoadFilterFileErrorHandler::operator()(const LoadFilterError& error) const
{
    // Timeout and ResultUnknown map to 500, LoadFailed to 400 with the loader's message, and
    // Replaced to 409.
    switch (error.kind)
    {
    case LoadFilterError::Kind::Timeout:
        response.status = 500;
        ApiErrorHandler::setMessage(response, "Time to load the filter was exceeded");
        return;
    case LoadFilterError::Kind::LoadFailed:
        response.status = 400;
        ApiErrorHandler::setMessage(response, error.message);
        return;
    case LoadFilterError::Kind::ResultUnknown:
        response.status = 500;
        ApiErrorHandler::setMessage(response, "File loading result unknown; please, refresh the page");
        return;
    case LoadFilterError::Kind::Replaced:
        // The slot holds what was asked for after this upload, never this file.
        response.status = 409;
        ApiErrorHandler::setMessage(response, error.message);
        return;
    }
}

} // namespace zavo::web
