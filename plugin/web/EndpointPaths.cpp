#include "EndpointPaths.h"

namespace zavo::web::EndpointPaths::V1
{

std::string make()
{
    return "/api/v1";
}

std::string filterPart()
{
    return "filter/([0-5])";
}

std::string makeFilter()
{
    return make() + "/" + filterPart();
}

std::optional<int> extractFilterIdWithRegex(const std::string& text, const std::regex& regex)
{
    std::smatch match;
    if (!std::regex_match(text, match, regex))
        return std::nullopt;
    // The pattern admits a single digit only, so the conversion cannot fail or overflow.
    return std::stoi(match[1].str());
}

} // namespace zavo::web::EndpointPaths::V1
