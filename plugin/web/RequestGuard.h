#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zavo::web
{

/** Refuses requests that a web page in the user's browser, rather than the user, has sent:
    the server listens on every interface without a login, so any page the browser shows can
    reach it, directly or by rebinding its own host name to this machine.

    - Host: accepted when absent, an IP address, "localhost", one of this machine's names, or a
      name in the allow-list; anything else is a rebound name and is refused (all methods).
    - Origin: for methods that change state (all but GET, HEAD and OPTIONS), an Origin that
      names another host and port than Host is refused, except the local development origin
      the CORS header names.

    Threading: immutable after construction; check may run on several threads at once. */
class RequestGuard
{
public:
    /** Names accepted in Host besides IP addresses and "localhost"; compared ignoring case. */
    explicit RequestGuard(std::vector<std::string> allowedHostNames);

    /** This machine's host name (also with ".local"), plus the names listed, separated by
        commas or blanks, in the environment variable named by allowedHostsVariable. */
    [[nodiscard]] static RequestGuard fromEnvironment();

    /** Why the request must be refused (answer 403), or nothing when it may go on. */
    [[nodiscard]] std::optional<std::string> check(const std::string& method,
                                                   const std::optional<std::string>& host,
                                                   const std::optional<std::string>& origin) const;

    static constexpr const char* allowedHostsVariable = "ZAVO_WEB_ALLOWED_HOSTS";
    /** The only cross origin allowed: the local development server of the browser page. */
    static constexpr const char* developmentOrigin = "http://localhost:8888";

private:
    [[nodiscard]] bool isAllowedHost(const std::string& host) const;

    std::vector<std::string> allowedHostNames;
};

} // namespace zavo::web
