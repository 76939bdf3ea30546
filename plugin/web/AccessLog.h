#pragma once

#include <cstddef>
#include <string>

namespace zavo::web
{

/** Longest request body the access log copies; a log must not grow by a whole upload, nor
    keep more of what a client sent than is useful for finding a fault. */
constexpr std::size_t maxLoggedBodyBytes = 4096;

/** "Request: " method path, a newline, "Body: " body. A body longer than maxLoggedBodyBytes
    is cut there and followed by a newline and "(body truncated: <logged> of <length> bytes)",
    counted in the bytes received. Method, path and body pass through escapeForLog, so the
    only line breaks in an entry are its own two. */
std::string accessLogEntry(const std::string& method, const std::string& path, const std::string& body);

} // namespace zavo::web
