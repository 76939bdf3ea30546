#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

/** The messages between the host's plug-in scanner and its scan worker, one request per plug-in
    file and one reply per request, in request order.

    A request is the name of the plug-in format that asks, then the file or identifier to scan,
    each as UTF-8 bytes followed by one NUL byte, and nothing else. A reply is the UTF-8 text of
    an XML document whose root holds one plug-in description element per type found.

    Decoding trusts nothing: a message that is empty, too large, cut short, not UTF-8 or not in
    this form is refused. The framework's message framing pads a message that the other side
    could not finish writing with zero bytes, so a NUL byte inside a reply marks it as cut short.
    Any thread. */
struct ScanMessages
{
    /** What a worker is asked to scan. */
    struct Request
    {
        juce::String formatName;
        juce::String fileOrIdentifier;
    };

    /** The largest request accepted: far more than any path or plug-in identifier needs. */
    static constexpr size_t maxRequestBytes = 64 * 1024;

    /** The largest reply accepted: room for thousands of plug-in types. */
    static constexpr size_t maxReplyBytes = 8 * 1024 * 1024;

    [[nodiscard]] static juce::MemoryBlock encodeRequest(const Request& request);

    /** The request, or nothing when the message is refused. */
    [[nodiscard]] static std::optional<Request> decodeRequest(const juce::MemoryBlock& message);

    /** The reply for the types found: an XML document with the root "LIST" (empty when nothing was
        found), written with the framework's default format (declaration header, CR LF line
        ends). */
    [[nodiscard]] static juce::MemoryBlock
    encodeReply(const juce::OwnedArray<juce::PluginDescription>& types);

    /** The reply's root element, or nullptr when the message is refused. Any root name is
        accepted; a document type declaration never is (the worker never writes one, and its
        entities would be expanded). */
    [[nodiscard]] static std::unique_ptr<juce::XmlElement> decodeReply(const juce::MemoryBlock& message);

    /** The plug-in types of a decoded reply: every child element that reads as a plug-in
        description, in order; the others are skipped. */
    static void readTypes(const juce::XmlElement& reply, juce::OwnedArray<juce::PluginDescription>& types);
};
