#include "FilterGraphXml.h"

#include "GraphXmlReader.h"
#include "QuitRequest.h"
#include "RegularFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace
{
constexpr const char* rootTag = "FILTERGRAPH";

juce::Result notAGraph(const juce::String& reason)
{
    return juce::Result::fail("Not a valid graph file: " + reason);
}

/** Reads UTF-8 text, checked valid, as a graph file. */
juce::Result parseUtf8(std::string_view text, std::unique_ptr<juce::XmlElement>& root,
                       const std::function<bool()>& quitRequested)
{
    std::unique_ptr<juce::XmlElement> parsed;
    if (const auto read = filterGraphXml::readXml(text, parsed, quitRequested); read.failed())
    {
        // A stopped reading says so as a failure to read, not as a fault of the file.
        if (read.getErrorMessage() == quitRequest::stoppedReading)
            return juce::Result::fail("Couldn't read the file: " + read.getErrorMessage());
        return notAGraph(read.getErrorMessage());
    }

    if (!parsed->hasTagName(rootTag))
        return notAGraph("its root element is \"" + parsed->getTagName() + "\", not \"" + rootTag + "\"");

    root = std::move(parsed);
    return juce::Result::ok();
}
} // namespace

namespace filterGraphXml
{
juce::Result readGraphFile(const juce::File& file, std::unique_ptr<juce::XmlElement>& root,
                           const std::function<bool()>& quitRequested)
{
    root.reset();

    // Refused before it is read, with the size the file has.
    if (regularFile::describeOther(file).isEmpty() && file.getSize() > maxFileBytes)
        return notAGraph("it is larger than any graph (" +
                         juce::File::descriptionOfSizeInBytes(file.getSize()) + ")");

    juce::MemoryBlock bytes;
    if (const auto read = regularFile::read(file, maxFileBytes, bytes, quitRequested); read.failed())
        return juce::Result::fail("Couldn't read the file: " + read.getErrorMessage());

    // Text with a UTF-16 byte-order mark is converted by the framework. Other text is read as
    // UTF-8 up to its first zero byte, as the framework's strings take it, after a byte-order
    // mark; malformed UTF-8 is refused, since the framework's text classes step over a malformed
    // sequence by its lead byte alone, which can carry them past the end of the text.
    const auto* data = static_cast<const char*>(bytes.getData());
    const auto size = bytes.getSize();
    const auto* unsignedData = reinterpret_cast<const unsigned char*>(data);
    if (size >= 2 && ((unsignedData[0] == 0xff && unsignedData[1] == 0xfe) ||
                      (unsignedData[0] == 0xfe && unsignedData[1] == 0xff)))
        return parseGraphText(juce::String::createStringFromData(data, static_cast<int>(size)), root,
                              quitRequested);

    std::string_view text(data, static_cast<size_t>(std::find(data, data + size, '\0') - data));
    if (text.size() >= 3 && text.compare(0, 3, "\xef\xbb\xbf") == 0)
        text.remove_prefix(3);
    if (!juce::CharPointer_UTF8::isValidString(text.data(), static_cast<int>(text.size())))
        return notAGraph("it is not UTF-8 text");

    return parseUtf8(text, root, quitRequested);
}

juce::Result parseGraphText(const juce::String& text, std::unique_ptr<juce::XmlElement>& root,
                            const std::function<bool()>& quitRequested)
{
    root.reset();

    const auto* raw = text.toRawUTF8();
    const auto size = std::strlen(raw);
    if (size > static_cast<size_t>(maxFileBytes))
        return notAGraph("it is larger than any graph");
    if (!juce::CharPointer_UTF8::isValidString(raw, static_cast<int>(size)))
        return notAGraph("it is not UTF-8 text");

    return parseUtf8({raw, size}, root, quitRequested);
}

std::optional<juce::MemoryBlock> decodeState(const juce::String& text)
{
    const auto dot = text.indexOfChar('.');
    if (dot < 0)
        return std::nullopt;

    const auto countText = text.substring(0, dot).trim();
    if (countText.isEmpty() || countText.length() > 10 || !countText.containsOnly("0123456789"))
        return std::nullopt;

    const auto count = countText.getLargeIntValue();
    const auto characters = static_cast<juce::int64>(text.length() - dot - 1);
    if (count > std::numeric_limits<int>::max() || count > characters * 6 / 8)
        return std::nullopt;

    juce::MemoryBlock bytes;
    bytes.fromBase64Encoding(text);
    return bytes;
}

std::optional<juce::AudioChannelSet> parseLayout(const juce::String& text)
{
    int speakers = 0;
    for (const auto& name : juce::StringArray::fromTokens(text, true))
    {
        if (name.isNotEmpty() && name[0] >= '0' && name[0] <= '9')
        {
            // The framework reads a number as that discrete channel, and sets one bit per channel.
            if (const auto channel = name.getIntValue(); channel < 1 || channel > maxLayoutChannels)
                return std::nullopt;
        }
        else if (juce::AudioChannelSet::getChannelTypeFromAbbreviation(name) ==
                 juce::AudioChannelSet::unknown)
        {
            continue;
        }

        if (++speakers > maxLayoutChannels)
            return std::nullopt;
    }
    return juce::AudioChannelSet::fromAbbreviatedString(text);
}
} // namespace filterGraphXml
