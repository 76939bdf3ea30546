/*
 * Builds the raw HTTP/1.1 answer for a Refusal by hand. It has a status line with a fixed reason
 * phrase, the development origin as the allowed origin, and "Connection: close". Its JSON body's
 * byte count goes into Content-Length, so the text is complete as it stands.
 */
#include "Refusal.h"

#include "RequestGuard.h"
#include "Utils.h"

namespace zavo::web
{

namespace
{
const char* reasonPhrase(int status)
{
    switch (status)
    {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // Any status not listed still gets a phrase, so the status line always has its three parts.
    default:
        return "Error";
    }
}
} // namespace

std::string refusalAnswer(const Refusal& refusal)
{
    const auto body = dumpJson(nlohmann::json{{"message", refusal.message}});
    return "HTTP/1.1 " + std::to_string(refusal.status) + " " + reasonPhrase(refusal.status) +
           "\r\nAccess-Control-Allow-Origin: " + RequestGuard::developmentOrigin +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/json\r\n\r\n" + body;
}

} // namespace zavo::web
