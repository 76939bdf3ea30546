/*
 * Builds one access-log line pair from a request, escaping every part and capping the copied body
 * at maxLoggedBodyBytes.
 */
#include "AccessLog.h"

#include "Logger.h"

namespace zavo::web
{

std::string accessLogEntry(const std::string& method, const std::string& path, const std::string& body)
{
    auto entry = "Request: " + escapeForLog(method) + escapeForLog(path) + "\nBody: ";
    if (body.size() <= maxLoggedBodyBytes)
        return entry + escapeForLog(body);
    // A string_view cuts without copying the whole body first; a 10000-byte body logs 4096 bytes,
    // then "(body truncated: 4096 of 10000 bytes)".
    return entry + escapeForLog(std::string_view(body).substr(0, maxLoggedBodyBytes)) +
           "\n(body truncated: " + std::to_string(maxLoggedBodyBytes) + " of " + std::to_string(body.size()) +
           " bytes)";
}

} // namespace zavo::web
