#pragma once

#include <string>
#include <string_view>

namespace zavo::web
{

/** A line log. Called from several of the server's threads at once. */
class Logger
{
public:
    virtual ~Logger() = default;
    /** Records one entry; text has no trailing newline but may hold newlines inside. */
    virtual void log(const std::string& text) = 0;
};

/** Text a client sent, made safe to put in a log entry: every control character (bytes below
    0x20) and DEL becomes "\xNN" with two lower-case hex digits; every other byte, UTF-8
    included, stays. A line break in a path or body then cannot start a line that looks like
    another entry, nor a terminal sequence rewrite what a reader of the log sees. */
std::string escapeForLog(std::string_view clientText);

/** The server's default logger: each entry to standard output, then a newline, flushed. */
class ConsoleLogger : public Logger
{
public:
    void log(const std::string& text) override;
};

} // namespace zavo::web
