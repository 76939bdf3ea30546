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

PostFilterUseCase::PostFilterUseCase(ConvolverBackend& convolverBackendToUse, FileHandler& fileHandlerToUse,
                                     TimestampSource& timestampSourceToUse, Logger& loggerToUse,
                                     UploadLedger& ledgerToUse)
    : convolverBackend(convolverBackendToUse), fileHandler(fileHandlerToUse),
      timestampSource(timestampSourceToUse), logger(loggerToUse), ledger(ledgerToUse)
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

    const auto directoryName = timestampSource.create();
    const auto files = copyFiles(directoryName, parts);
    if (!files)
    {
        logger.log(files.error());
        response.status = 500;
        ApiErrorHandler::setMessage(response, "failed to copy file: " + files.error());
        fileHandler.deleteFilter(directoryName);
        return;
    }

    const std::lock_guard lock(ledger.mutex);
    const auto previous = convolverBackend.loadedFilter(filterId);
    const auto loaded = convolverBackend.loadFilterFile(filterId, chooseFileToLoad(*files));
    if (!loaded)
    {
        LoadFilterFileErrorHandler{*this, response, directoryName, previous}(loaded.error());
        return;
    }

    deletePreviouslyLoadedFilterIfExists(previous);
    settleTimedOutUploads();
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
        auto saved = fileHandler.saveFilterFile({directoryName, uploaded.part->content, uploaded.fileName});
        if (!saved)
            return tl::make_unexpected(saved.error().message);
        files.push_back(*saved);
    }
    return files;
}

void PostFilterUseCase::deletePreviouslyLoadedFilterIfExists(const std::optional<juce::File>& previous)
{
    if (!previous)
        return;
    if (const auto directoryName = fileHandler.uploadFolderNameOf(*previous))
        deleteUploadFolderUnlessInUse(*directoryName);
}

void PostFilterUseCase::setSuccess(httplib::Response& response, const LoadedFilterWithBypass& loaded)
{
    response.status = 201;
    response.set_content(dumpJson(loaded), "application/json");
}

std::set<std::string> PostFilterUseCase::uploadFoldersInUse() const
{
    std::set<std::string> folders;
    const auto addFolderOf = [&](const juce::File& file)
    {
        if (const auto directoryName = fileHandler.uploadFolderNameOf(file))
            folders.insert(*directoryName);
    };
    // This instance's slots first: reading them waits for loads queued before (see above).
    for (int slot = 0; slot < convolverBackend.filterCount(); ++slot)
        if (const auto file = convolverBackend.loadedFilter(slot))
            addFolderOf(*file);
    // Then every other instance in the process, such as a duplicated track's.
    for (const auto& file : convolverBackend.filesInUse())
        addFolderOf(file);
    return folders;
}

void PostFilterUseCase::deleteUploadFolderUnlessInUse(const std::string& directoryName)
{
    if (uploadFoldersInUse().count(directoryName) == 0)
        fileHandler.deleteFilter(directoryName);
}

void PostFilterUseCase::settleTimedOutUploads()
{
    // Every late load has run by now (see uploadFoldersInUse): its folder is in use if it
    // succeeded and has not been replaced since; the slot's previous folder if it failed.
    for (const auto& upload : ledger.timedOut)
    {
        deleteUploadFolderUnlessInUse(upload.directoryName);
        deletePreviouslyLoadedFilterIfExists(upload.previousFile);
    }
    ledger.timedOut.clear();
}

void PostFilterUseCase::LoadFilterFileErrorHandler::operator()(const LoadFilterError& error) const
{
    switch (error.kind)
    {
    case LoadFilterError::Kind::Timeout:
        response.status = 500;
        ApiErrorHandler::setMessage(response, "Time to load the filter was exceeded");
        // The load still runs later and may well install this folder's file.
        useCase.ledger.timedOut.push_back({directoryName, previousFile});
        return;
    case LoadFilterError::Kind::LoadFailed:
        response.status = 400;
        ApiErrorHandler::setMessage(response, error.message);
        break;
    case LoadFilterError::Kind::ResultUnknown:
        response.status = 500;
        ApiErrorHandler::setMessage(response, "File loading result unknown; please, refresh the page");
        break;
    }
    // The slot kept its previous set, so only the new folder goes.
    useCase.deleteUploadFolderUnlessInUse(directoryName);
}

} // namespace zavo::web
