#pragma once

#include <optional>
#include <regex>
#include <string>

namespace zavo::web::EndpointPaths::V1
{

/** "/api/v1", the root of the REST API. */
std::string make();

/** The slot pattern; its group 1 is the slot index (0 to 5 only). */
std::string filterPart();

/** make() + "/" + filterPart(). */
std::string makeFilter();

/** Applies regex to the whole text; on a match, group 1 as a decimal slot index. */
std::optional<int> extractFilterIdWithRegex(const std::string& text, const std::regex& regex);

} // namespace zavo::web::EndpointPaths::V1
