/*
 * Helpers for the web handlers: parsing JSON into a value-or-error instead of throwing, compact
 * dumping that tolerates bad UTF-8, a JSON message body for error replies, and a log line for
 * uploaded files.
 */
#include "Utils.h"

#include "Logger.h"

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

std::string uploadedFileEntry(std::uint64_t length, const std::string& sentName)
{
    return "file length: " + std::to_string(length) + "\nfile name: " + escapeForLog(sentName) + "\n";
}

} // namespace zavo::web
