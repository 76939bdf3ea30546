/*
 * Encodes and decodes scan requests and replies. A request is decoded by splitting at its first
 * NUL into two UTF-8 strings. A reply is an XML LIST of plug-in descriptions, accepted only as
 * UTF-8 without NUL bytes or a document type declaration that ends with its root's close.
 */
#include "ScanMessages.h"

#include <cstring>

namespace
{
/** The text of a message, when it is valid UTF-8 without NUL bytes. */
std::optional<juce::String> readText(const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    // Empty text is refused here, so an empty format name or file is refused too; in a reply, a
    // NUL byte marks framing padding.
    if (size == 0 || std::memchr(bytes, 0, size) != nullptr)
        return std::nullopt;
    // Checked before converting, so invalid bytes are refused rather than altered.
    if (!juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(size)))
        return std::nullopt;
    return juce::String::fromUTF8(bytes, static_cast<int>(size));
}
} // namespace

juce::MemoryBlock ScanMessages::encodeRequest(const Request& request)
{
    juce::MemoryOutputStream stream;
    stream.write(request.formatName.toRawUTF8(), request.formatName.getNumBytesAsUTF8());
    stream.writeByte(0);
    stream.write(request.fileOrIdentifier.toRawUTF8(), request.fileOrIdentifier.getNumBytesAsUTF8());
    stream.writeByte(0);
    return stream.getMemoryBlock();
}

std::optional<ScanMessages::Request> ScanMessages::decodeRequest(const juce::MemoryBlock& message)
{
    const auto size = message.getSize();
    // The size bound is checked before any search through the bytes.
    if (size == 0 || size > maxRequestBytes)
        return std::nullopt;

    const auto* bytes = static_cast<const char*>(message.getData());
    const auto* firstEnd = static_cast<const char*>(std::memchr(bytes, 0, size));
    if (firstEnd == nullptr)
        return std::nullopt;

    const auto firstSize = static_cast<size_t>(firstEnd - bytes);
    const auto* second = firstEnd + 1;
    // For "VST3\0/a.vst3\0", 13 bytes: firstSize is 4, second starts at byte 5 and secondSize is
    // 8. Its last byte is NUL, so the path has 7 bytes; a further NUL inside it is refused by
    // readText.
    const auto secondSize = size - firstSize - 1;
    // The second string must end with the message, in its own NUL byte.
    if (secondSize == 0 || second[secondSize - 1] != 0)
        return std::nullopt;

    const auto formatName = readText(bytes, firstSize);
    const auto fileOrIdentifier = readText(second, secondSize - 1);
    if (!formatName.has_value() || !fileOrIdentifier.has_value())
        return std::nullopt;

    return Request{*formatName, *fileOrIdentifier};
}

juce::MemoryBlock ScanMessages::encodeReply(const juce::OwnedArray<juce::PluginDescription>& types)
{
    juce::XmlElement list("LIST");
    for (const auto* type : types)
        list.addChildElement(type->createXml().release());

    const auto text = list.toString();
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

std::unique_ptr<juce::XmlElement> ScanMessages::decodeReply(const juce::MemoryBlock& message)
{
    if (message.getSize() > maxReplyBytes)
        return nullptr;

    const auto text = readText(message.getData(), message.getSize());
    // A document type declaration is refused before parsing, so its entities are never expanded.
    if (!text.has_value() || text->contains("<!DOCTYPE"))
        return nullptr;

    auto root = juce::parseXML(*text);
    if (root == nullptr)
        return nullptr;

    // The framework's parser takes a document cut short after a complete child, or inside the
    // root's start tag, as a whole one: only a document that ends with its root's end is whole.
    const auto trimmed = text->trimEnd();
    // "<LIST><PLUGIN/>" cut before "</LIST>" parses, but does not end with "</LIST>" and is
    // refused. "<LIST/>" passes by the second test, having no children or text.
    const auto closed =
        trimmed.endsWith("</" + root->getTagName() + ">") ||
        (root->getNumChildElements() == 0 && root->getAllSubText().isEmpty() && trimmed.endsWith("/>"));
    return closed ? std::move(root) : nullptr;
}

void ScanMessages::readTypes(const juce::XmlElement& reply, juce::OwnedArray<juce::PluginDescription>& types)
{
    for (const auto* child : reply.getChildIterator())
    {
        auto type = std::make_unique<juce::PluginDescription>();
        // Elements that do not load are skipped, and the unique_ptr deletes them.
        if (type->loadFromXml(*child))
            types.add(type.release());
    }
}
