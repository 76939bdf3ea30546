#pragma once

#include <string>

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

/** The server's default logger: each entry to standard output, then a newline, flushed. */
class ConsoleLogger : public Logger
{
public:
    void log(const std::string& text) override;
};

} // namespace zavo::web
