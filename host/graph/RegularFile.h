#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Reading the files a user names or keeps (graph files, the settings file) only when they are
    regular files: opening a FIFO waits until something writes to it, which may be never, and a
    device may never end. Any thread; no shared state. */
namespace regularFile
{
/** What file names when it is not a regular file (links followed): "a folder", "a FIFO", "a
    device", "a socket" or "a special file"; empty when it is a regular file or names nothing. */
[[nodiscard]] juce::String describeOther(const juce::File& file);

/** The reason given for file when it is not a regular file: "it is a FIFO, not a regular file";
    empty when it is a regular file or names nothing. */
[[nodiscard]] juce::String notRegularReason(const juce::File& file);

/** Reads file whole into bytes, when it is a regular file of at most maxBytes. It is opened
    without waiting (so a FIFO or device put in its place meanwhile never holds the caller) and
    checked again once open, and read in pieces, asking quitRequested (when given) between them.
    On failure the result says why: "there is no such file", notRegularReason, "it is larger
    than ...", quitRequest::stoppedReading, or the system's error. */
[[nodiscard]] juce::Result read(const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes,
                                const std::function<bool()>& quitRequested = {});
} // namespace regularFile
