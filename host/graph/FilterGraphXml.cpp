#include "FilterGraphXml.h"

#include "GraphXmlReader.h"
#include "QuitRequest.h"
#include "RegularFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
constexpr const char* rootTag = "FILTERGRAPH";

juce::Result notAGraph(const juce::String& reason)
{
    return juce::Result::fail("Not a valid graph file: " + reason);
}

/** Whether bytes, up to the first zero byte, are well-formed UTF-8. */
bool isValidUtf8(const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*>(bytes.getData());
    const auto* end = data + bytes.getSize();
    const auto* zero = std::find(data, end, '\0');
    return juce::CharPointer_UTF8::isValidString(data, static_cast<int>(zero - data));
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

    // The framework's text classes step over a malformed UTF-8 sequence by its lead byte alone,
    // which can carry them past the end of the text: such bytes never become a string. Text
    // with a UTF-16 byte-order mark is converted by the framework, and checked again below.
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    const auto isUtf16 = bytes.getSize() >= 2 &&
                         ((data[0] == 0xff && data[1] == 0xfe) || (data[0] == 0xfe && data[1] == 0xff));
    if (!isUtf16 && !isValidUtf8(bytes))
        return notAGraph("it is not UTF-8 text");

    return parseGraphText(
        juce::String::createStringFromData(bytes.getData(), static_cast<int>(bytes.getSize())), root,
        quitRequested);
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

    std::unique_ptr<juce::XmlElement> parsed;
    if (const auto read = readXml({raw, size}, parsed, quitRequested); read.failed())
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
