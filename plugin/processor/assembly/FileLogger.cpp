/*
 * Writes server log entries to a framework log file while counting its bytes, starting from the
 * file's size on disk; once an entry would pass the limit, one closing line is written and later
 * entries are dropped.
 */
#include "FileLogger.h"

namespace zavo
{

namespace
{
/** Bytes the framework's logger adds to every message: its line end. */
std::int64_t lineEndBytes()
{
    return static_cast<std::int64_t>(juce::String(juce::newLine).getNumBytesAsUTF8());
}
} // namespace

FileLogger::FileLogger(std::unique_ptr<juce::FileLogger> logger, std::int64_t maxBytesToUse)
    : fileLogger(std::move(logger)), maxBytes(maxBytesToUse),
      bytesInFile(fileLogger != nullptr ? fileLogger->getLogFile().getSize() : 0)
{
}

void FileLogger::log(const std::string& text)
{
    const std::scoped_lock lock(mutex);
    if (fileLogger == nullptr || stopped)
        return;

    const auto message = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    // Counts the line end the logger appends too, so bytesInFile follows the real file size: 20
    // bytes of text with a two-byte line end add 22.
    const auto messageBytes = static_cast<std::int64_t>(message.getNumBytesAsUTF8()) + lineEndBytes();
    if (bytesInFile + messageBytes <= maxBytes)
    {
        fileLogger->logMessage(message);
        bytesInFile += messageBytes;
        return;
    }

    // Set under the lock before the closing line, so that line is written exactly once.
    stopped = true;
    fileLogger->logMessage("Logging stopped: this log has reached its size limit of " +
                           juce::String(maxBytes) + " bytes; later entries are not written");
}

} // namespace zavo
