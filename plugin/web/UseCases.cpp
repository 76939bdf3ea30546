/*
 * Carries out two requests: reporting whether the host runs stand-alone, and selecting a filter
 * slot. Selection checks for a backend, an index within the slot count and a loaded file, in that
 * order. Every error carries its status and, when there is a backend, the slot still selected.
 */
#include "UseCases.h"

#include "EndpointPaths.h"
#include "RecordsJson.h"

namespace zavo::web
{

std::string GetIsStandaloneApp::route()
{
    return EndpointPaths::V1::make() + "/" + "is-standalone-app";
}

GetIsStandaloneApp::Result GetIsStandaloneApp::execute(const Request&) const
{
    // Always status 200, with the flag given at construction.
    return {StatusCode::ok, nlohmann::json{{"isStandaloneApp", isStandaloneApp}}};
}

std::string SelectFilter::route()
{
    return EndpointPaths::V1::makeFilter() + "/" + "select";
}

SelectFilter::Result SelectFilter::execute(const Request& request) const
{
    if (backend == nullptr)
        return tl::make_unexpected(
            Error{static_cast<int>(StatusCode::internalServerError), "No plugin processor backend", {}});

    // The route admits a single digit only, so the index always converts.
    const auto index = std::stoi(request.matches[1].str());
    // An index outside the backend's slot count answers 404 and leaves the selection unchanged.
    if (index < 0 || index >= backend->filterCount())
        return tl::make_unexpected(Error{static_cast<int>(StatusCode::notFound), "invalid filter index",
                                         backend->selectedFilterIndex()});

    // Selecting an empty slot is refused with 400, so the selected slot always holds a file.
    if (!backend->loadedFilter(index))
        return tl::make_unexpected(Error{static_cast<int>(StatusCode::badRequest),
                                         "cannot select a filterbank without loaded filter file(s)",
                                         backend->selectedFilterIndex()});

    backend->setSelectedFilter(index);
    // The answer reports the index read back from the backend after setting it.
    return Ok<SelectedFilterbank>{StatusCode::ok, SelectedFilterbank{backend->selectedFilterIndex()}};
}

void to_json(nlohmann::json& json, const SelectFilter::Error& error)
{
    json = nlohmann::json{{"message", error.message}, {"statusCode", error.statusCode}};
    // The key is left out when empty, which happens only for the missing-backend error.
    if (error.selectedFilterbankIndex)
        json["selectedFilterbankIndex"] = *error.selectedFilterbankIndex;
}

} // namespace zavo::web
