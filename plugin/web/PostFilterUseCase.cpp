#include "PostFilterUseCase.h"

#include "RecordsJson.h"
#include "Utils.h"

#include <charconv>

namespace zavo::web
{

namespace
{
const std::string partName = "files[]";

bool hasFilterExtension(const std::string& name)
{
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
    return files.front();
}
} // namespace

PostFilterUseCase::PostFilterUseCase(ConvolverBackend& convolverBackendToUse, UploadStore& uploadStoreToUse,
                                     Logger& loggerToUse)
    : convolverBackend(convolverBackendToUse), uploadStore(uploadStoreToUse), logger(loggerToUse)
{
}

void PostFilterUseCase::execute(const httplib::Request& request, httplib::Response& response)
{
    const auto filterId = parseFilterId(request);
    const auto parts = filterFileParts(request);
    if (parts.empty())
    {
        response.status = 400;
        ApiErrorHandler::setMessage(response,
                                    "no filter files with valid extension (.cfg;.wav;.zip) uploaded");
        return;
    }

    const auto directoryName = uploadStore.newFolderName();
    const auto files = copyFiles(directoryName, parts);
    if (!files)
    {
        logger.log(files.error());
        response.status = 500;
        ApiErrorHandler::setMessage(response, "failed to copy file: " + files.error());
        uploadStore.deleteUnloadedFolder(directoryName);
        return;
    }

    const auto loaded = uploadStore.loadIntoSlot(filterId, chooseFileToLoad(*files), directoryName);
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
    const auto text = request.matches[1].str();
    int filterId = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), filterId);
    return error == std::errc() && end == text.data() + text.size() ? filterId : 0;
}

std::vector<PostFilterUseCase::UploadedPart>
PostFilterUseCase::filterFileParts(const httplib::Request& request)
{
    // Parts under one name keep the order the request carries them in.
    std::vector<UploadedPart> parts;
    const auto [first, last] = request.files.equal_range(partName);
    for (auto entry = first; entry != last; ++entry)
        if (const auto name = plainFileName(entry->second.filename); name && hasFilterExtension(*name))
            parts.push_back({&entry->second, *name});
    return parts;
}

tl::expected<std::vector<juce::File>, std::string>
PostFilterUseCase::copyFiles(const std::string& directoryName, const std::vector<UploadedPart>& parts)
{
    std::vector<juce::File> files;
    for (const auto& uploaded : parts)
    {
        logger.log(toString(*uploaded.part));
        auto saved = uploadStore.saveFilterFile({directoryName, uploaded.part->content, uploaded.fileName});
        if (!saved)
            return tl::make_unexpected(saved.error().message);
        files.push_back(*saved);
    }
    return files;
}

void PostFilterUseCase::setSuccess(httplib::Response& response, const LoadedFilterWithBypass& loaded)
{
    response.status = 201;
    response.set_content(dumpJson(loaded), "application/json");
}

void PostFilterUseCase::LoadFilterFileErrorHandler::operator()(const LoadFilterError& error) const
{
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
    }
}

} // namespace zavo::web
