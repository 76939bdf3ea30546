/*
 * Escapes client text for log entries and writes entries to standard output.
 */
#include "Logger.h"

#include <cstdio>
#include <iostream>

namespace zavo::web
{

std::string escapeForLog(std::string_view clientText)
{
    std::string escaped;
    escaped.reserve(clientText.size());
    for (const auto character : clientText)
    {
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= 0x20 && byte != 0x7f)
        {
            escaped += character;
            continue;
        }
        // Five bytes hold the backslash, the x, two hex digits and the terminating NUL; byte 0x0a
        // becomes "\x0a".
        char code[5];
        std::snprintf(code, sizeof(code), "\\x%02x", byte);
        escaped += code;
    }
    return escaped;
}

void ConsoleLogger::log(const std::string& text)
{
    std::cout << text << '\n' << std::flush;
}

} // namespace zavo::web
