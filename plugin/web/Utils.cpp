#include "Utils.h"

#include <cstdio>

namespace zavo::web
{

tl::expected<nlohmann::json, json_ex::ParsingError> json_ex::tryParse(const std::string& text)
{
    try
    {
        return nlohmann::json::parse(text);
    }
    catch (const nlohmann::json::exception& error)
    {
        return tl::make_unexpected(ParsingError{error.what()});
    }
}

std::string dumpJson(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ApiErrorHandler::setMessage(httplib::Response& response, const std::optional<std::string>& message)
{
    if (!message)
        return;
    response.set_content(dumpJson(nlohmann::json{{"message", *message}}), "application/json");
}

std::string toString(const httplib::MultipartFormData& part)
{
    // The name comes from the client: a line break in it must not forge a log entry.
    std::string name;
    for (const auto character : part.filename)
    {
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= 0x20 && byte != 0x7f)
        {
            name += character;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
        name += escaped;
    }
    return "file length: " + std::to_string(part.content.size()) + "\nfile name: " + name + "\n";
}

} // namespace zavo::web
