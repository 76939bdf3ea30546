#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zavo::web
{

namespace json_ex
{
struct ParsingError
{
    std::string message; ///< the JSON library's description of what is wrong
};

/** Parses the whole text as one JSON value, strictly (no comments, nothing after the value,
    an empty text is an error). No JSON exception leaves it. */
tl::expected<nlohmann::json, ParsingError> tryParse(const std::string& text);
} // namespace json_ex

namespace ApiErrorHandler
{
/** With a message: the body becomes {"message": text} as application/json; without one,
    nothing changes. Never touches the status. Invalid UTF-8 in the text is replaced, so the
    answer is always valid JSON. */
void setMessage(httplib::Response& response, const std::optional<std::string>& message);
} // namespace ApiErrorHandler

/** "file length: <bytes>\nfile name: <name as sent>\n", logged for every uploaded file; the
    name passes through escapeForLog. */
std::string uploadedFileEntry(std::uint64_t length, const std::string& sentName);

/** Compact JSON text of a value; invalid UTF-8 in strings is replaced rather than thrown on. */
std::string dumpJson(const nlohmann::json& value);

} // namespace zavo::web
