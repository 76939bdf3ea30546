/*
 * Decides from a request's method, Host and Origin whether it must be refused. Host text is split
 * into host and port, lower-cased, and accepted when it is an IP address, "localhost" or a listed
 * name. For state-changing methods, an http Origin must name the same host and port as Host, with
 * a missing port read as 80. The list of names is built once, by fromEnvironment or the
 * constructor, and is only read afterwards.
 */
#include "RequestGuard.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace zavo::web
{

namespace
{
// Lower-cases byte by byte through unsigned char, so bytes above 127 never reach std::tolower as
// negative values.
std::string toLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct Authority
{
    std::string host; ///< lower case; an IPv6 address without its brackets
    std::string port; ///< empty when the text names none
};

/** Splits "host", "host:port", "[v6]" or "[v6]:port"; nothing when the text is malformed. */
std::optional<Authority> splitAuthority(const std::string& text)
{
    if (text.empty())
        return std::nullopt;

    // Bracketed IPv6: "[::1]:8080" gives host "::1" and port "8080"; anything after "]" other than
    // a colon makes the text malformed.
    if (text.front() == '[')
    {
        const auto close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        const auto rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return std::nullopt;
        return Authority{toLower(text.substr(1, close - 1)), rest.empty() ? std::string() : rest.substr(1)};
    }

    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return Authority{toLower(text), {}};
    // A second colon outside brackets, as in a bare "::1", makes the text malformed.
    if (text.find(':', colon + 1) != std::string::npos)
        return std::nullopt;
    return Authority{toLower(text.substr(0, colon)), text.substr(colon + 1)};
}

bool isIpAddress(const std::string& host)
{
    // Sixteen bytes hold either an IPv4 or an IPv6 address; only the success of parsing is used,
    // not the parsed value.
    std::array<unsigned char, 16> address{};
    return inet_pton(AF_INET, host.c_str(), address.data()) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address.data()) == 1;
}

bool changesState(const std::string& method)
{
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

/** The host and port an http Origin names, with port 80 filled in. The server speaks plain
    HTTP only, so its own page never has another scheme. */
std::optional<Authority> originAuthority(const std::string& origin)
{
    const std::string scheme = "http://";
    if (toLower(origin.substr(0, scheme.size())) != scheme)
        return std::nullopt; // "null", file pages and other schemes name no host of ours
    auto authority = splitAuthority(origin.substr(scheme.size()));
    if (authority && authority->port.empty())
        authority->port = "80";
    return authority;
}
} // namespace

RequestGuard::RequestGuard(std::vector<std::string> names)
{
    for (auto& name : names)
        if (!name.empty())
            allowedHostNames.push_back(toLower(std::move(name)));
}

RequestGuard RequestGuard::fromEnvironment()
{
    std::vector<std::string> names;

    std::array<char, 256> hostName{};
    // Passing one byte less than the zeroed buffer keeps a final terminator even when the name is
    // truncated.
    if (gethostname(hostName.data(), hostName.size() - 1) == 0 && hostName.front() != '\0')
    {
        names.emplace_back(hostName.data());
        names.push_back(std::string(hostName.data()) + ".local");
    }

    if (const char* listed = std::getenv(allowedHostsVariable))
    {
        std::string name;
        for (const char* c = listed;; ++c)
        {
            // Every comma, blank or the end closes a name, so "a, b" yields "a", "" and "b"; the
            // constructor drops the empty one.
            if (*c == '\0' || *c == ',' || std::isspace(static_cast<unsigned char>(*c)))
            {
                names.push_back(name);
                name.clear();
                if (*c == '\0')
                    break;
            }
            else
                name.push_back(*c);
        }
    }
    return RequestGuard(std::move(names));
}

std::optional<std::string> RequestGuard::check(const std::string& method,
                                               const std::optional<std::string>& host,
                                               const std::optional<std::string>& origin) const
{
    if (host && !isAllowedHost(*host))
        return "Host name not allowed";

    if (origin && changesState(method) && *origin != developmentOrigin)
    {
        const auto from = originAuthority(*origin);
        auto to = host ? splitAuthority(*host) : std::nullopt;
        if (to && to->port.empty())
            to->port = "80";
        if (!from || !to || from->host != to->host || from->port != to->port)
            return "Cross-origin request refused";
    }
    return std::nullopt;
}

bool RequestGuard::isAllowedHost(const std::string& host) const
{
    const auto authority = splitAuthority(host);
    // Host "a:b:c" cannot be split and is refused before any name is compared.
    if (!authority)
        return false;
    return isIpAddress(authority->host) || authority->host == "localhost" ||
           std::find(allowedHostNames.begin(), allowedHostNames.end(), authority->host) !=
               allowedHostNames.end();
}

} // namespace zavo::web
