#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string_view>

namespace filterGraphXml
{
/** The deepest element nesting accepted; the host's own files nest four levels deep. The
    framework deletes, copies and writes elements recursively, one call per level. */
inline constexpr int maxElementDepth = 16;

/** The most attributes one element may have; the host writes at most 22. An element searches
    its attributes on every addition, so their number is bounded. */
inline constexpr int maxAttributesPerElement = 64;

/** The most different element and attribute names a file may use; the host's files use about
    40. The framework keeps every attribute name for the life of the process, in one sorted
    table that each new name is inserted into. */
inline constexpr int maxNames = 1024;

/** The most elements (texts among them) and attributes a file may hold, together: a node of a
    graph takes about fifty, and the host opens at most 4096 nodes of a file. Each takes memory
    and time of its own, so their number is bounded. */
inline constexpr int maxItems = 1'000'000;

/** Reads XML text (valid UTF-8) into the framework's elements in one pass, in time linear in
    the text. The framework's own parser takes time that grows with the square of the entities
    in one attribute value, and reads markup the host never writes, such as document types
    whose entities it expands.

    It reads what the framework's writer writes and gives the elements the framework's parser
    gives: comments, processing instructions (the XML declaration among them) and white space
    before the root element; elements with attributes in double or single quotes, taken as they
    stand but for entities; text, in which CR LF and a lone CR become LF, and which is dropped
    when it is only white space; comments inside text, which are left out; CDATA sections, each
    a text of its own; the entities "amp", "lt", "gt", "quot" and "apos" in any letter case, and
    decimal and hexadecimal character references. What follows the root element is not read.

    It refuses, saying why and on which line: declarations (a document type, say), processing
    instructions inside elements, unknown or malformed entities, references to no character,
    '<' in an attribute value, an attribute given twice, a closing tag that names another
    element, anything else that is not such XML, elements nested deeper than maxElementDepth,
    more than maxAttributesPerElement attributes on one element, more than maxNames names and
    more than maxItems elements and attributes.

    quitRequested, when given, is asked after every MiB of text; once it answers true the
    reading ends, with the reason quitRequest::stoppedReading. On failure root is empty. Any
    thread; no shared state. */
[[nodiscard]] juce::Result readXml(std::string_view text, std::unique_ptr<juce::XmlElement>& root,
                                   const std::function<bool()>& quitRequested = {});
} // namespace filterGraphXml
