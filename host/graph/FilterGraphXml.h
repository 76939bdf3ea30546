#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

/** Reading a ".filtergraph" file safely. Graph files come from disk and from other users, and the
    framework's readers trust what they read: its XML parser recurses once per nesting level, its
    base-64 decoder sizes its buffer from the byte count written in the text, and its channel-set
    parser sets one bit per discrete channel number it reads. These functions refuse what would
    make those readers crash, hang or allocate gigabytes, before the text reaches them.

    Any thread; no shared state. */
namespace filterGraphXml
{
/** The largest graph file read: far above any real graph, far below what would exhaust memory. */
inline constexpr juce::int64 maxFileBytes = 128 * 1024 * 1024;

/** The deepest element nesting accepted; the host's own files nest four levels deep. */
inline constexpr int maxElementDepth = 16;

/** The highest discrete channel number, and the most speakers, a bus layout may name. */
inline constexpr int maxLayoutChannels = 256;

/** Reads file and parses it, requiring the root element "FILTERGRAPH". On failure the result
    says what went wrong: the file could not be read, is too large, is not XML the host writes
    (a document type declaration, nesting deeper than maxElementDepth, markup the check cannot
    follow), the XML is broken, or the root has another name. */
[[nodiscard]] juce::Result readGraphFile(const juce::File& file, std::unique_ptr<juce::XmlElement>& root);

/** Parses text as a graph file, as readGraphFile does with a file's content. */
[[nodiscard]] juce::Result parseGraphText(const juce::String& text, std::unique_ptr<juce::XmlElement>& root);

/** Checks that the framework's parser, given text, nests no deeper than maxElementDepth. It
    follows the parser's own reading of markup, comments, processing instructions, character
    data and entities, and refuses text where their reading could differ from its own: markup
    holding '<', single quotes outside double-quoted values or an odd number of double quotes,
    unknown or malformed entities, any "<!" that starts neither a comment nor character data
    (such as a document type declaration, whose entities the parser would expand), and
    processing instructions after the root element has begun, on which the parser loops
    forever. Text the host writes always passes. */
[[nodiscard]] juce::Result checkNesting(const juce::String& text);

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
