#pragma once

#include "Logger.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace zavo
{

/** The web server's log written to one of the framework's log files, up to a size limit.

    Clients decide how much the server logs, so the file is capped: once the next entry would
    take it past maxBytes, one closing line says that logging stopped and why, and nothing more
    is written to it. The file's start (the server's start line, the first requests and errors)
    is what stays, under the name the instance was given.

    Safe from several threads at once: the check against the limit and the write happen under
    one lock, so entries land whole and exactly one closing line is written. */
class FileLogger : public web::Logger
{
public:
    /** The size at which a server log stops: room for tens of thousands of requests. */
    static constexpr std::int64_t defaultMaxBytes = std::int64_t(10) * 1024 * 1024;

    /** Takes the file logger over; a null one makes every entry go nowhere. maxBytes counts the
        whole file, the framework's header included; only the closing line goes past it. */
    explicit FileLogger(std::unique_ptr<juce::FileLogger> logger, std::int64_t maxBytes = defaultMaxBytes);

    /** Writes the UTF-8 text as one message, or nothing once the limit has been reached. */
    void log(const std::string& text) override;

private:
    std::mutex mutex;
    std::unique_ptr<juce::FileLogger> fileLogger;
    const std::int64_t maxBytes;
    std::int64_t bytesInFile = 0;
    bool stopped = false;
};

} // namespace zavo
