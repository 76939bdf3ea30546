#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

/** Reading a ".filtergraph" file safely. Graph files come from disk and from other users, and the
    framework's readers trust what they read: its XML parser recurses once per nesting level and
    takes time that grows with the square of the entities in an attribute, its base-64 decoder
    sizes its buffer from the byte count written in the text, and its channel-set parser sets
    one bit per discrete channel number it reads. These functions read the text themselves
    (GraphXmlReader.h) and refuse what would make those readers crash, hang or allocate
    gigabytes.

    Any thread; no shared state. */
namespace filterGraphXml
{
/** The largest graph file read: far above any real graph, far below what would exhaust memory. */
inline constexpr juce::int64 maxFileBytes = 128 * 1024 * 1024;

/** The highest discrete channel number, and the most speakers, a bus layout may name. */
inline constexpr int maxLayoutChannels = 256;

/** Reads file and parses it, requiring the root element "FILTERGRAPH". Only a regular file is
    read, and it is opened without waiting, so a FIFO or a device in its place never holds the
    caller. quitRequested, when given, is asked between pieces of the reading; once it answers
    true the reading ends. On failure the result says what went wrong: the file could not be read
    (it is missing, not a regular file, or the reading was stopped), is too large, is not UTF-8
    text, is not XML the host reads (see readXml), or its root has another name. */
[[nodiscard]] juce::Result readGraphFile(const juce::File& file, std::unique_ptr<juce::XmlElement>& root,
                                         const std::function<bool()>& quitRequested = {});

/** Parses text as a graph file, as readGraphFile does with a file's content. */
[[nodiscard]] juce::Result parseGraphText(const juce::String& text, std::unique_ptr<juce::XmlElement>& root,
                                          const std::function<bool()>& quitRequested = {});

/** The bytes of a "STATE" text in the framework's base-64 form ("<byte count>.<characters>"),
    as the framework's decoder gives them, or nothing when the byte count is missing, negative,
    not a plain decimal number, or larger than the characters can hold. */
[[nodiscard]] std::optional<juce::MemoryBlock> decodeState(const juce::String& text);

/** The channel set a bus layout text names (abbreviated speaker names and discrete channel
    numbers, blank-separated; "disabled" or no known name gives the empty set), or nothing when it
    names a discrete channel outside 1 to maxLayoutChannels or more than maxLayoutChannels
    speakers. */
[[nodiscard]] std::optional<juce::AudioChannelSet> parseLayout(const juce::String& text);
} // namespace filterGraphXml
