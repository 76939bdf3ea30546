#include "FilterGraphXml.h"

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

using Chars = juce::String::CharPointerType;

bool startsWith(Chars p, const char* prefix)
{
    return juce::CharacterFunctions::compareUpTo(p, juce::CharPointer_ASCII(prefix),
                                                 static_cast<int>(std::strlen(prefix))) == 0;
}

bool startsWithIgnoringCase(Chars p, const char* prefix)
{
    return p.compareIgnoreCaseUpTo(juce::CharPointer_ASCII(prefix), static_cast<int>(std::strlen(prefix))) ==
           0;
}

/** Moves p past the entity it points at ('&'), when it is one the framework's parser reads
    exactly: a predefined name or a short character reference. False for anything else, whose
    reading by the parser can jump over markup. */
bool skipEntity(Chars& p)
{
    auto q = p + 1;
    for (const auto* name : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        if (startsWithIgnoringCase(q, name))
        {
            p = q + static_cast<int>(std::strlen(name));
            return true;
        }

    if (*q != '#')
        return false;
    ++q;

    const bool hex = *q == 'x' || *q == 'X';
    if (hex)
        ++q;

    int digits = 0;
    for (; digits < 8; ++digits, ++q)
        if (hex ? juce::CharacterFunctions::getHexDigitValue(*q) < 0 : !(*q >= '0' && *q <= '9'))
            break;

    if (digits == 0 || digits > (hex ? 6 : 7) || *q != ';')
        return false;
    p = q + 1;
    return true;
}

/** Whether bytes, up to the first zero byte, are well-formed UTF-8. */
bool isValidUtf8(const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*>(bytes.getData());
    const auto* end = data + bytes.getSize();
    const auto* zero = std::find(data, end, '\0');
    return juce::CharPointer_UTF8::isValidString(data, static_cast<int>(zero - data));
}

/** Moves p past the text up to and including terminator; false (p unchanged) when it does not
    occur, where the parser stops reading. */
bool skipPast(Chars& p, const char* terminator)
{
    const auto index = p.indexOf(juce::CharPointer_ASCII(terminator));
    if (index < 0)
        return false;
    p += index + static_cast<int>(std::strlen(terminator));
    return true;
}
} // namespace

namespace filterGraphXml
{
juce::Result readGraphFile(const juce::File& file, std::unique_ptr<juce::XmlElement>& root)
{
    root.reset();

    if (file.isDirectory())
        return juce::Result::fail("Couldn't read the file: it is a folder");
    if (!file.existsAsFile())
        return juce::Result::fail("Couldn't read the file: there is no such file");
    if (file.getSize() > maxFileBytes)
        return notAGraph("it is larger than any graph (" +
                         juce::File::descriptionOfSizeInBytes(file.getSize()) + ")");

    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return juce::Result::fail("Couldn't read the file: " + stream.getStatus().getErrorMessage());

    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock(bytes);
    if (stream.getStatus().failed())
        return juce::Result::fail("Couldn't read the file: " + stream.getStatus().getErrorMessage());

    // The framework's text classes step over a malformed UTF-8 sequence by its lead byte alone,
    // which can carry them past the end of the text: such bytes never become a string. Text
    // with a UTF-16 byte-order mark is converted by the framework, and checked again below.
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    const auto isUtf16 = bytes.getSize() >= 2 &&
                         ((data[0] == 0xff && data[1] == 0xfe) || (data[0] == 0xfe && data[1] == 0xff));
    if (!isUtf16 && !isValidUtf8(bytes))
        return notAGraph("it is not UTF-8 text");

    return parseGraphText(
        juce::String::createStringFromData(bytes.getData(), static_cast<int>(bytes.getSize())), root);
}

juce::Result parseGraphText(const juce::String& text, std::unique_ptr<juce::XmlElement>& root)
{
    root.reset();

    const auto* raw = text.toRawUTF8();
    const auto size = std::strlen(raw);
    if (size > static_cast<size_t>(maxFileBytes))
        return notAGraph("it is larger than any graph");
    if (!juce::CharPointer_UTF8::isValidString(raw, static_cast<int>(size)))
        return notAGraph("it is not UTF-8 text");

    if (const auto nesting = checkNesting(text); nesting.failed())
        return nesting;

    juce::XmlDocument document(text);
    auto parsed = document.getDocumentElement();
    if (parsed == nullptr)
    {
        const auto error = document.getLastParseError();
        return notAGraph("the XML is broken" + (error.isNotEmpty() ? " (" + error + ")" : juce::String()));
    }

    if (!parsed->hasTagName(rootTag))
        return notAGraph("its root element is \"" + parsed->getTagName() + "\", not \"" + rootTag + "\"");

    root = std::move(parsed);
    return juce::Result::ok();
}

juce::Result checkNesting(const juce::String& text)
{
    int depth = 0;
    bool rootStarted = false;

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        if (*p == '&')
        {
            if (!skipEntity(p))
                return notAGraph("it holds an entity the host does not write");
            continue;
        }

        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (startsWith(p, "<!--"))
        {
            p += 4;
            if (!skipPast(p, "-->"))
                break;
            continue;
        }

        if (startsWith(p, "<![CDATA["))
        {
            p += 9;
            if (!skipPast(p, "]]>"))
                break;
            continue;
        }

        if (startsWith(p, "<!"))
            return notAGraph(
                "it holds a declaration (such as a document type), which graph files never have");

        if (startsWith(p, "<?"))
        {
            // Inside an element, the parser skips a processing instruction and then rolls back
            // to it for the text that follows, forever. Files have one only before the root.
            if (rootStarted)
                return notAGraph("it holds a processing instruction inside its elements");
            p += 2;
            if (!skipPast(p, "?>"))
                break;
            continue;
        }

        if (p[1] == '/')
        {
            // The parser ends the innermost element here, whatever the name says.
            depth = juce::jmax(0, depth - 1);
            if (!skipPast(p, ">"))
                break;
            continue;
        }

        rootStarted = true;

        // An element's start tag: up to the first '>'. With no '<' in it, single quotes only
        // inside double-quoted values (the framework's writer leaves an apostrophe in a value
        // as it is), an even number of double quotes and only exact entities, that '>' is
        // where the parser ends the tag too.
        ++p;
        int doubleQuotes = 0;
        juce::juce_wchar previous = 0;
        for (;;)
        {
            const auto c = *p;
            if (c == 0)
                return juce::Result::ok(); // the parser runs out of text inside this tag

            if (c == '>')
                break;
            if (c == '<' || (c == '\'' && doubleQuotes % 2 == 0))
                return notAGraph("it holds markup the host does not write");
            if (c == '"')
                ++doubleQuotes;

            if (c == '&')
            {
                if (!skipEntity(p))
                    return notAGraph("it holds an entity the host does not write");
                previous = ';';
                continue;
            }

            previous = c;
            ++p;
        }

        if (doubleQuotes % 2 != 0)
            return notAGraph("it holds markup the host does not write");

        ++p;
        if (previous != '/' && ++depth > maxElementDepth)
            return notAGraph("its elements nest more than " + juce::String(maxElementDepth) + " levels deep");
    }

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
