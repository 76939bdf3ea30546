#pragma once

#include "Logger.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace zavo
{

/** The web server's log written to one of the framework's log files. Safe from several
    threads at once: the framework's file logger writes each message whole under its own lock. */
class FileLogger : public web::Logger
{
public:
    /** Takes the file logger over; a null one makes every entry go nowhere. */
    explicit FileLogger(std::unique_ptr<juce::FileLogger> logger) : fileLogger(std::move(logger)) {}

    /** Writes the UTF-8 text as one message. */
    void log(const std::string& text) override
    {
        if (fileLogger != nullptr)
            fileLogger->logMessage(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    }

    [[nodiscard]] juce::FileLogger* getFileLogger() const noexcept { return fileLogger.get(); }

private:
    std::unique_ptr<juce::FileLogger> fileLogger;
};

} // namespace zavo
