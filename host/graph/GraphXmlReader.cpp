#include "GraphXmlReader.h"

#include "QuitRequest.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
/** How much text is read between two questions whether to stop. */
constexpr size_t stopCheckBytes = 1 << 20;

constexpr char32_t highestCharacter = 0x10ffff;

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/** The characters that begin element and attribute names, and those that go on, of the names
    the framework's writer takes (it also takes non-ASCII letters, which the host never writes in
    a name). */
bool isNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

int digitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char toLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isCharacter(char32_t c)
{
    return c != 0 && c <= highestCharacter && !(c >= 0xd800 && c <= 0xdfff);
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
    {
        out += static_cast<char>(c);
    }
    else if (c < 0x800)
    {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    else
    {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

juce::String toString(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

/** One reading of one text. Elements not yet attached to their parent are held by the level
    they belong to, so that a failure anywhere frees everything read so far. */
class Reader
{
public:
    Reader(std::string_view textToRead, const std::function<bool()>& quitQuery)
        : text(textToRead), quitRequested(quitQuery)
    {
    }

    juce::Result read(std::unique_ptr<juce::XmlElement>& root)
    {
        root.reset();
        if (!readDocument())
            return juce::Result::fail(*failure);
        root = std::move(rootElement);
        return juce::Result::ok();
    }

private:
    /** An element whose end tag is still to come. */
    struct OpenElement
    {
        juce::XmlElement* element;
        std::string_view name;
        /** Where its start tag ends. */
        size_t position;
    };

    bool readDocument()
    {
        if (!skipPrologue())
            return false;
        if (atEnd())
            return broken("there is no element");
        if (text[pos] != '<')
            return broken("there is text before the first element");

        return readElement(true) && readContent();
    }

    /** Skips white space, comments and processing instructions before the root element. */
    bool skipPrologue()
    {
        for (;;)
        {
            if (!keepGoing())
                return false;
            skipSpace();
            if (startsWith("<?"))
            {
                if (!skipPast("<?", "?>", "a processing instruction is not closed"))
                    return false;
            }
            else if (startsWith("<!--"))
            {
                if (!skipPast("<!--", "-->", "a comment is not closed"))
                    return false;
            }
            else if (startsWith("<!"))
            {
                return refuseDeclaration();
            }
            else
            {
                return true;
            }
        }
    }

    /** Reads the inside of the open elements until the root element ends. */
    bool readContent()
    {
        while (!open.empty())
        {
            if (!keepGoing())
                return false;
            if (atEnd())
            {
                const auto& innermost = open.back();
                return broken("the element <" + toString(innermost.name) + "> that begins at line " +
                                  juce::String(static_cast<juce::int64>(lineAt(innermost.position))) +
                                  " is not closed",
                              false);
            }

            if (text[pos] != '<')
            {
                if (!readCharacters())
                    return false;
                continue;
            }

            if (startsWith("<!--"))
            {
                // Comments inside text are left out; the text goes on after them.
                if (!skipPast("<!--", "-->", "a comment is not closed"))
                    return false;
            }
            else if (startsWith("<![CDATA["))
            {
                if (!addPendingText())
                    return false;
                pos += 9;
                const auto end = text.find("]]>", pos);
                if (end == std::string_view::npos)
                    return broken("a CDATA section is not closed");
                if (!addText(text.substr(pos, end - pos)))
                    return false;
                pos = end + 3;
            }
            else if (startsWith("<!"))
            {
                return refuseDeclaration();
            }
            else if (startsWith("<?"))
            {
                return refuse("it holds a processing instruction inside its elements");
            }
            else if (startsWith("</"))
            {
                if (!addPendingText() || !readEndTag())
                    return false;
            }
            else
            {
                if (!addPendingText() || !readElement(false))
                    return false;
            }
        }
        return true;
    }

    /** Reads a start tag at pos and puts its element in place: as the root, or as the last child
        of the innermost open element. The element stays open unless its tag closed it. */
    bool readElement(bool isRoot)
    {
        std::string_view name;
        bool selfClosed = false;
        auto element = readStartTag(name, selfClosed);
        if (element == nullptr)
            return false;
        auto* raw = element.get();
        if (isRoot)
            rootElement = std::move(element);
        else
            addChild(std::move(element));
        return selfClosed || openElement(raw, name);
    }

    /** Reads "<name attributes>" or "<name attributes/>" at pos; gives the name, and whether
        the tag closed the element too. */
    std::unique_ptr<juce::XmlElement> readStartTag(std::string_view& name, bool& selfClosed)
    {
        ++pos;
        name = readName();
        if (name.empty())
        {
            broken("a '<' starts no element");
            return nullptr;
        }
        const auto* tag = identifierFor(name);
        if (tag == nullptr)
            return nullptr;

        if (!countItem())
            return nullptr;
        auto element = std::make_unique<juce::XmlElement>(*tag);
        attributeNames.clear();

        for (;;)
        {
            if (!keepGoing())
                return nullptr;
            skipSpace();
            if (atEnd())
            {
                broken("the tag <" + toString(name) + "> is not closed");
                return nullptr;
            }

            if (startsWith("/>"))
            {
                pos += 2;
                selfClosed = true;
                return element;
            }
            if (text[pos] == '>')
            {
                ++pos;
                selfClosed = false;
                return element;
            }

            const auto attributeName = readName();
            if (attributeName.empty())
            {
                broken("the tag <" + toString(name) + "> holds a character that is no part of an attribute");
                return nullptr;
            }
            if (!readAttribute(*element, name, attributeName))
                return nullptr;
        }
    }

    /** Reads '=' and the quoted value after an attribute's name, and sets the attribute. */
    bool readAttribute(juce::XmlElement& element, std::string_view tag, std::string_view name)
    {
        const auto* identifier = identifierFor(name);
        if (identifier == nullptr)
            return false;

        if (std::find(attributeNames.begin(), attributeNames.end(), identifier) != attributeNames.end())
            return broken("the tag <" + toString(tag) + "> gives the attribute \"" + toString(name) +
                          "\" twice");
        if (attributeNames.size() >= static_cast<size_t>(filterGraphXml::maxAttributesPerElement))
            return refuse("an element holds more than " +
                          juce::String(filterGraphXml::maxAttributesPerElement) + " attributes");
        if (!countItem())
            return false;

        skipSpace();
        if (atEnd() || text[pos] != '=')
            return broken("the attribute \"" + toString(name) + "\" has no value");
        ++pos;
        skipSpace();
        if (atEnd() || (text[pos] != '"' && text[pos] != '\''))
            return broken("the value of the attribute \"" + toString(name) + "\" is not in quotes");

        const auto quote = text[pos++];
        buffer.clear();
        for (;;)
        {
            const auto runEnd = std::min(text.find_first_of(quote == '"' ? "\"&<" : "'&<", pos), text.size());
            buffer.append(text.substr(pos, runEnd - pos));
            pos = runEnd;
            if (atEnd())
                return broken("the value of the attribute \"" + toString(name) + "\" is not closed");
            if (text[pos] == quote)
                break;
            if (text[pos] == '<')
                return broken("the value of the attribute \"" + toString(name) + "\" holds a '<'");
            if (!keepGoing() || !readEntity(buffer, nullptr))
                return false;
        }
        ++pos;

        element.setAttribute(*identifier, toString(buffer));
        attributeNames.push_back(identifier);
        return true;
    }

    /** Reads "</name>" at pos, which must name the innermost open element, and closes it. */
    bool readEndTag()
    {
        pos += 2;
        const auto name = readName();
        skipSpace();
        if (atEnd() || text[pos] != '>')
            return broken("a closing tag is not closed");
        ++pos;

        const auto& innermost = open.back();
        if (name != innermost.name)
            return broken("the closing tag </" + toString(name) + "> ends the element <" +
                          toString(innermost.name) + ">");

        // Children were collected in order and are attached from the last, each in front: an
        // element appends a child only by walking all the children it has.
        auto& children = pending[open.size() - 1];
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            innermost.element->prependChildElement(child->release());
        children.clear();
        open.pop_back();
        return true;
    }

    /** Reads text up to the next '<' into the pending text. */
    bool readCharacters()
    {
        for (;;)
        {
            const auto runEnd = std::min(text.find_first_of("<&\r", pos), text.size());
            for (auto i = pos; i < runEnd && !pendingHasContent; ++i)
                pendingHasContent = !isSpace(text[i]);
            pendingText.append(text.substr(pos, runEnd - pos));
            pos = runEnd;

            if (atEnd() || text[pos] == '<')
                return true;

            if (text[pos] == '\r')
            {
                // As the framework's parser reads text: CR LF and a lone CR become LF.
                ++pos;
                if (atEnd() || text[pos] != '\n')
                    pendingText += '\n';
                continue;
            }

            if (!keepGoing() || !readEntity(pendingText, &pendingHasContent))
                return false;
        }
    }

    /** Reads the entity at pos ('&') and appends its character to out; hasContent, when given,
        becomes true when that character is not white space. */
    bool readEntity(std::string& out, bool* hasContent)
    {
        ++pos;
        static constexpr std::pair<std::string_view, char> predefined[] = {
            {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
        for (const auto& [name, character] : predefined)
            if (startsWithIgnoringCase(name))
            {
                pos += name.size();
                out += character;
                if (hasContent != nullptr)
                    *hasContent = true;
                return true;
            }

        if (atEnd() || text[pos] != '#')
            return refuse("it holds an entity the host does not write");
        ++pos;

        const bool hex = !atEnd() && (text[pos] == 'x' || text[pos] == 'X');
        if (hex)
            ++pos;

        char32_t code = 0;
        size_t digits = 0;
        for (; !atEnd(); ++pos, ++digits)
        {
            const auto value = digitValue(text[pos], hex);
            if (value < 0)
                break;
            // Past the highest character the value only has to stay past it.
            code = std::min<char32_t>(code * (hex ? 16 : 10) + static_cast<char32_t>(value),
                                      highestCharacter + 1);
        }

        if (digits == 0 || atEnd() || text[pos] != ';')
            return refuse("it holds an entity the host does not write");
        ++pos;
        if (!isCharacter(code))
            return refuse("it holds a reference to a character that does not exist");

        appendUtf8(out, code);
        if (hasContent != nullptr && !(code < 0x80 && isSpace(static_cast<char>(code))))
            *hasContent = true;
        return true;
    }

    /** Adds the pending text as a text element of the innermost open element, unless it is only
        white space. False when there are too many elements. */
    bool addPendingText()
    {
        const auto hasContent = pendingHasContent;
        pendingHasContent = false;
        if (hasContent && !addText(pendingText))
            return false;
        pendingText.clear();
        return true;
    }

    bool addText(std::string_view characters)
    {
        if (!countItem())
            return false;
        addChild(
            std::unique_ptr<juce::XmlElement>(juce::XmlElement::createTextElement(toString(characters))));
        return true;
    }

    bool countItem()
    {
        if (++items <= filterGraphXml::maxItems)
            return true;
        return refuse("it holds more than " + juce::String(filterGraphXml::maxItems) +
                      " elements and attributes, far more than any graph");
    }

    void addChild(std::unique_ptr<juce::XmlElement> child)
    {
        pending[open.size() - 1].push_back(std::move(child));
    }

    bool openElement(juce::XmlElement* element, std::string_view name)
    {
        if (open.size() >= static_cast<size_t>(filterGraphXml::maxElementDepth))
            return refuse("its elements nest more than " + juce::String(filterGraphXml::maxElementDepth) +
                          " levels deep");
        open.push_back({element, name, pos});
        return true;
    }

    /** The framework's identifier for an element or attribute name, made once per name: making
        one looks it up in the framework's table of names, under a lock. */
    const juce::Identifier* identifierFor(std::string_view name)
    {
        if (const auto found = identifiers.find(name); found != identifiers.end())
            return &found->second;
        if (identifiers.size() >= static_cast<size_t>(filterGraphXml::maxNames))
        {
            refuse("it uses more than " + juce::String(filterGraphXml::maxNames) +
                   " different element and attribute names");
            return nullptr;
        }
        return &identifiers.emplace(name, juce::Identifier(toString(name))).first->second;
    }

    std::string_view readName()
    {
        const auto start = pos;
        if (atEnd() || !isNameStart(text[pos]))
            return {};
        while (!atEnd() && isNameChar(text[pos]))
            ++pos;
        return text.substr(start, pos - start);
    }

    void skipSpace()
    {
        while (!atEnd() && isSpace(text[pos]))
            ++pos;
    }

    /** Moves past the opening at pos and the next terminator after it; a failure saying
        problem when there is none. */
    bool skipPast(std::string_view opening, std::string_view terminator, const char* problem)
    {
        const auto end = text.find(terminator, pos + opening.size());
        if (end == std::string_view::npos)
            return broken(problem);
        pos = end + terminator.size();
        return true;
    }

    bool refuseDeclaration()
    {
        return refuse("it holds a declaration (such as a document type), which graph files never have");
    }

    [[nodiscard]] bool atEnd() const { return pos >= text.size(); }

    [[nodiscard]] bool startsWith(std::string_view prefix) const
    {
        return text.compare(pos, prefix.size(), prefix) == 0;
    }

    [[nodiscard]] bool startsWithIgnoringCase(std::string_view prefix) const
    {
        if (text.size() - pos < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (toLowerAscii(text[pos + i]) != prefix[i])
                return false;
        return true;
    }

    /** False, and the reading fails, once a quit is requested. */
    bool keepGoing()
    {
        if (pos < nextStopCheck)
            return true;
        nextStopCheck = pos + stopCheckBytes;
        if (quitRequested == nullptr || !quitRequested())
            return true;
        failure = quitRequest::stoppedReading;
        return false;
    }

    [[nodiscard]] size_t lineAt(size_t position) const
    {
        return 1 + static_cast<size_t>(std::count(
                       text.begin(),
                       text.begin() + static_cast<std::ptrdiff_t>(std::min(position, text.size())), '\n'));
    }

    /** Fails for a reason of its own, naming the line. */
    bool refuse(const juce::String& reason)
    {
        failure = reason + " (line " + juce::String(static_cast<juce::int64>(lineAt(pos))) + ")";
        return false;
    }

    /** Fails because the text is not the XML the host reads, saying what is wrong and, unless
        what says it, where. */
    bool broken(const juce::String& what, bool atLine = true)
    {
        failure =
            "the XML is broken" +
            (atLine ? " at line " + juce::String(static_cast<juce::int64>(lineAt(pos))) : juce::String()) +
            ": " + what;
        return false;
    }

    const std::string_view text;
    const std::function<bool()>& quitRequested;
    size_t pos = 0;
    size_t nextStopCheck = 0;
    std::optional<juce::String> failure;

    std::unique_ptr<juce::XmlElement> rootElement;
    std::vector<OpenElement> open;
    /** The children read so far of each open element, by its level. */
    std::vector<std::unique_ptr<juce::XmlElement>> pending[filterGraphXml::maxElementDepth];

    std::string pendingText;
    bool pendingHasContent = false;
    int items = 0;
    std::string buffer;
    /** The attributes of the tag being read, to find one given twice. */
    std::vector<const juce::Identifier*> attributeNames;
    std::unordered_map<std::string_view, juce::Identifier> identifiers;
};
} // namespace

namespace filterGraphXml
{
juce::Result readXml(std::string_view text, std::unique_ptr<juce::XmlElement>& root,
                     const std::function<bool()>& quitRequested)
{
    return Reader(text, quitRequested).read(root);
}
} // namespace filterGraphXml
