/*
 * Tests the host's graph-file XML reader. A table gives texts it must take or refuse; its elements
 * are compared with those of the framework's own parser; its refusal messages must give a reason
 * and a line; and a quit callback must be able to stop a long read. The state decoder and the
 * layout parser are checked too. The read helper hands the text's UTF-8 bytes and an optional quit
 * callback to readXml, which sets root only on success. The parameterised suites name each test
 * after its case's name field.
 */
#include "FilterGraphXml.h"
#include "GraphXmlReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zavo::test
{
namespace
{
// accepted says whether readXml must succeed and hand back a root element.
struct ReadingCase
{
    std::string name;
    juce::String text;
    bool accepted;
};

juce::String repeated(const std::string& piece, int times)
{
    // The framework's strings grow a few bytes at a time: built here, in one piece.
    std::string text;
    // Reserving the full size first lets the loop append without regrowth. The 200000-level case,
    // for instance, needs 600000 bytes.
    text.reserve(piece.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i)
        text += piece;
    // Passing the byte count spares the conversion a scan for a terminator.
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

juce::Result read(const juce::String& text, std::unique_ptr<juce::XmlElement>& root,
                  const std::function<bool()>& quitRequested = {})
{
    // The reader takes raw UTF-8 as a pointer and a byte count. The count excludes the terminator.
    return filterGraphXml::readXml({text.toRawUTF8(), text.getNumBytesAsUTF8()}, root, quitRequested);
}

// A file shaped as the host writes it: header, CR LF line ends, entity and character references in
// an attribute, a STATE element and a layout. It serves as an accepted case and as a parser
// comparison.
const juce::String hostsOwnFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<FILTERGRAPH>\r\n  <FILTER uid=\"1\" x=\"0.5\">\r\n"
    "    <PLUGIN name=\"A &amp; B &lt;x&gt; &quot;q&quot; &apos; Studio's &#233;&#9;&#128286;\"/>\r\n"
    "    <STATE>4.abc</STATE>\r\n"
    "    <LAYOUT><INPUTS><BUS index=\"0\" layout=\"L R\"/></INPUTS><OUTPUTS/></LAYOUT>\r\n"
    "  </FILTER>\r\n</FILTERGRAPH>\r\n";

// Whether the reader takes each text. Most refused texts are ones where the framework's parser
// nests deeper than a simple count of tags says, or reads something else than what was written.
const ReadingCase readingCases[] = {
    {"HostsOwnFile", hostsOwnFile, true},
    {"SixteenLevels", repeated("<a>", 16) + repeated("</a>", 16), true},
    {"SeventeenLevels", repeated("<a>", 17), false},
    {"ClosedLevelsDoNotCount", "<r>" + repeated("<a></a>", 100) + "</r>", true},
    {"SelfClosedLevelsDoNotCount", "<r>" + repeated("<a/>", 100) + "</r>", true},
    {"CommentsAndCharacterData", "<?pi <d><d> ?><a><!-- <b><b><b> -->x<![CDATA[<c><c><c>]]></a>", true},
    {"ProcessingInstructionInsideElements", "<a><?pi?>text</a>", false},
    {"CharacterReferences", "<a x=\"&#60;&#x3C;\">&#123456;&#x10FFFF;</a>", true},
    {"ReferenceToZero", "<a>&#0;</a>", false},
    {"ReferenceToASurrogate", "<a>&#xD800;</a>", false},
    {"ReferenceBeyondUnicode", "<a>&#1234567;</a>", false},
    {"QuotedSelfCloseIsNoClose", "<a x='\"' y=\"/>\" >", false},
    // Values in single quotes are read as the framework reads them.
    {"SingleQuotes", "<a x='1'/>", true},
    {"ApostrophesInsideDoubleQuotes", "<a x=\"it's\" y=\"'\"><b z=\"''\"/></a>", true},
    {"SingleQuotesAfterADoubleQuotedValue", "<a x=\"it's\" y='/>' >", false},
    {"OddQuotes", "<a x=\"/>", false},
    {"AngleInTag", "<a <!-- x -->/>", false},
    {"AngleInValue", "<a x=\"<b/>\"/>", false},
    {"UnknownEntityInText", "<a>&unknown;</a>", false},
    {"UnknownEntityInTag", "<a x=\"&q\"/>;\">", false},
    {"BrokenHexReference", "<a>&#x</a><b>", false},
    {"DocumentType", "<!DOCTYPE a><a/>", false},
    {"AttributeTwice", "<a x=\"1\" x=\"2\"/>", false},
    {"ClosingTagOfAnotherElement", "<a><b></a></b>", false},
    {"CommentEndsAfterItsOpening", "<!--><a/>", false},
    {"WhatFollowsTheRootIsNotRead", "<a/><!DOCTYPE b>&unknown;<", true},
};

// No fixture state of its own. Each instantiation runs one ReadingCase.
class ReadingTest : public ::testing::TestWithParam<ReadingCase>
{
};

TEST_P(ReadingTest, AcceptsWhatTheHostWritesAndRefusesWhatItCannotFollow)
{
    std::unique_ptr<juce::XmlElement> root;
    const auto result = read(GetParam().text, root);
    EXPECT_EQ(result.wasOk(), GetParam().accepted) << result.getErrorMessage();
    // root must be set exactly when the read succeeds, and null whenever it fails.
    EXPECT_EQ(root != nullptr, GetParam().accepted);
    if (result.failed())
    {
        // Every refusal, whatever its reason, must point to a line.
        EXPECT_TRUE(result.getErrorMessage().contains("line ")) << result.getErrorMessage();
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ReadingTest, ::testing::ValuesIn(readingCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

/** The framework's reading of text, whose elements the reader must give too. */
std::unique_ptr<juce::XmlElement> frameworkReading(const juce::String& text)
{
    // Gives nullptr when the framework cannot read the text.
    return juce::XmlDocument(text).getDocumentElement();
}

void expectSameElements(const juce::String& text)
{
    std::unique_ptr<juce::XmlElement> root;
    ASSERT_TRUE(read(text, root).wasOk()) << text;
    const auto expected = frameworkReading(text);
    ASSERT_NE(expected, nullptr) << text;
    // Passing false makes attribute order count, so the reader must keep attributes in the order
    // the document gives them.
    EXPECT_TRUE(root->isEquivalentTo(expected.get(), false)) << "read:\n"
                                                             << root->toString() << "\nthe framework:\n"
                                                             << expected->toString();
}

TEST(XmlReadingTest, GivesTheElementsTheFrameworksParserGives)
{
    // The texts cover mixed line endings, text that is only white space, empty and adjacent CDATA
    // sections, a prolog, spacing around and between attributes, upper- and mixed-case entity
    // names, and multi-byte UTF-8.
    for (const auto& text : {
             hostsOwnFile,
             juce::String(
                 "<a>\r\n  one\r\ntwo\rthree\n\r\n  <b/>  tail &amp;&#13;&#10; <!-- c --> end\r\n</a>"),
             juce::String("<a>  \r\n <!-- only white space and a comment -->\t\r\n<b/>&#32;<c/></a>"),
             juce::String("<a><![CDATA[]]><![CDATA[ <x> &amp; \r\n ]]>text<![CDATA[!]]></a>"),
             juce::String("<!-- before --><?pi x?>\n<a x = 'v' y=\"w\"z=\"\"\t/>"),
             juce::String("<A x=\"&AMP;&Lt;&gT;&QuOt;&aPoS;&#X41;&#x0041;&#0065;\" y=\"\r\n\t\"/>"),
             juce::String::fromUTF8("<a n=\"\xc3\xa9\xe2\x80\x93\xf0\x9d\x84\x9e\">\xc3\xa9 &#233;</a>"),
         })
        expectSameElements(text);
}

TEST(XmlReadingTest, ReadsWhatTheFrameworkWritesAsItWasWritten)
{
    // Every character the writer escapes, in attributes and in text, at every nesting the host
    // writes and with the writer's line wrapping.
    const auto tricky = juce::String::fromUTF8("O'Brien's \"<&>\" \\ \xc3\xa9\t' new\nline\r\n\x01\x1f\x7f "
                                               "\xf0\x9d\x84\x9e end");
    juce::XmlElement graph("FILTERGRAPH");
    auto* filter = graph.createNewChildElement("FILTER");
    // Each value ends in its own index, so a swapped or lost attribute shows up as a difference.
    for (int i = 0; i < 22; ++i)
        filter->setAttribute("attribute" + juce::String(i), tricky + juce::String(i));
    // Text keeps no CR, with the framework's parser too: it reads CR LF as LF.
    filter->createNewChildElement("STATE")->addTextElement(tricky.removeCharacters("\r"));
    filter->createNewChildElement("LAYOUT")->createNewChildElement("INPUTS")->createNewChildElement("BUS");
    // A CONNECTION sibling checks that reading carries on correctly after the nested FILTER
    // closes.
    graph.createNewChildElement("CONNECTION")->setAttribute("srcFilter", 1);

    // The default multi-line format with its header, and a single line without one.
    for (const auto& format :
         {juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine().withoutHeader()})
    {
        const auto text = graph.toString(format);
        std::unique_ptr<juce::XmlElement> root;
        ASSERT_TRUE(read(text, root).wasOk()) << text;
        // The reading must equal both the tree that was written and what the framework's parser
        // makes of the same text.
        EXPECT_TRUE(root->isEquivalentTo(&graph, false)) << root->toString();
        expectSameElements(text);
    }
}

// An empty reason means the text must be accepted. Those cases sit exactly at a limit that is
// still allowed.
struct RefusalCase
{
    std::string name;
    juce::String text;
    /** The start of the reason. */
    juce::String reason;
};

// For example, a count of 2 gives <a n0="" n1=""/>.
juce::String elementWithAttributes(int count)
{
    std::string text("<a");
    for (int i = 0; i < count; ++i)
        text += " n" + std::to_string(i) + "=\"\"";
    return text + "/>";
}

// The root r plus children n1 to n(names-1) make exactly `names` distinct names. 1024 gives r and
// n1 through n1023.
juce::String elementsWithNames(int names)
{
    std::string text("<r>");
    for (int i = 1; i < names; ++i)
        text += "<n" + std::to_string(i) + "/>";
    return text + "</r>";
}

// Each limit is probed from both sides. 64 attributes pass and 65 fail. 1024 names pass and 1025
// fail. 999999 children plus the root make 1000000 elements, which pass, while one more fails.
const RefusalCase refusalCases[] = {
    {"UnclosedElement", "<a>\n<b>\n</b>\n",
     "the XML is broken: the element <a> that begins at line 1 is not closed"},
    {"ClosingTagOfAnotherElement", "<a>\n<b></a>",
     "the XML is broken at line 2: the closing tag </a> ends the element <b>"},
    {"AttributeTwice", "<a x=\"1\"\nx=\"2\"/>",
     "the XML is broken at line 2: the tag <a> gives the attribute \"x\" twice"},
    {"NoElement", "  <!-- nothing -->  ", "the XML is broken at line 1: there is no element"},
    {"UnknownEntity", "<a>\n\n&nbsp;</a>", "it holds an entity the host does not write (line 3)"},
    {"ReferenceToNoCharacter", "<a>&#0;</a>",
     "it holds a reference to a character that does not exist (line 1)"},
    {"DocumentType", "<!DOCTYPE a [<!ENTITY b \"c\">]><a>&b;</a>", "it holds a declaration"},
    {"ProcessingInstruction", "<a><?pi?></a>", "it holds a processing instruction inside its elements"},
    {"DeepNesting", repeated("<a>", 200000), "its elements nest more than 16 levels deep"},
    {"SixtyFourAttributes", elementWithAttributes(64), {}},
    {"SixtyFiveAttributes", elementWithAttributes(65), "an element holds more than 64 attributes"},
    {"ManyNames", elementsWithNames(1024), {}},
    {"TooManyNames", elementsWithNames(1025), "it uses more than 1024 different element and attribute names"},
    {"ManyElements", "<r>" + repeated("<a/>", 999999) + "</r>", {}},
    {"TooManyElements", "<r>" + repeated("<a/>", 1000000) + "</r>",
     "it holds more than 1000000 elements and attributes, far more than any graph"},
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(RefusalTest, SaysWhyAndWhere)
{
    std::unique_ptr<juce::XmlElement> root;
    const auto result = read(GetParam().text, root);
    // An empty reason marks a case at a limit, which must still be read.
    if (GetParam().reason.isEmpty())
    {
        EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
        return;
    }
    ASSERT_TRUE(result.failed());
    // Only the start is matched, so a message may add detail after its reason.
    EXPECT_TRUE(result.getErrorMessage().startsWith(GetParam().reason)) << result.getErrorMessage();
    EXPECT_EQ(root, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Texts, RefusalTest, ::testing::ValuesIn(refusalCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(XmlReadingTest, AQuitRequestStopsTheReadingBetweenItsPieces)
{
    // One attribute of three MiB of entities, as a crafted file holds.
    const auto text = "<FILTERGRAPH note=\"" + repeated("&amp;", (3 << 20) / 5) + "\"/>";
    int questions = 0;
    std::unique_ptr<juce::XmlElement> root;
    // The callback says yes on its second call, so the reader must stop at its second check.
    const auto stopped = read(text, root, [&questions] { return ++questions == 2; });
    EXPECT_EQ(stopped.getErrorMessage(), "the reading was stopped by a quit request");
    EXPECT_EQ(questions, 2) << "asked at the start and after the first MiB";
    EXPECT_EQ(root, nullptr);

    questions = 0;
    // A callback that says yes only after 100 calls never stops this text. Reading its three MiB
    // must still ask at least three times.
    EXPECT_TRUE(read(text, root, [&questions] { return ++questions > 100; }).wasOk());
    EXPECT_GE(questions, 3);
}

TEST(DecodeStateTest, DecodesWhatTheFrameworkEncodesAndRefusesImpossibleCounts)
{
    // Each size round-trips the framework's own base64 encoding, the empty block included.
    for (const size_t size : {0u, 1u, 2u, 3u, 4u, 100u, 1001u})
    {
        juce::MemoryBlock bytes;
        for (size_t i = 0; i < size; ++i)
            bytes.append("\x01\xff\x7f", 1 + i % 3);
        const auto decoded = filterGraphXml::decodeState(bytes.toBase64Encoding());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, bytes);
    }

    // Each text pairs a count prefix with data in a way the decoder must refuse. The list runs
    // from negative and huge counts to missing, signed and exponent forms, and text with no dot.
    for (const char* text : {"-1.abc", "2000000000.abc", "99999999999999.a", "4.abc", "x.abc", ".abc", "abc",
                             "1e3.a", "+3.abcd"})
        EXPECT_FALSE(filterGraphXml::decodeState(text).has_value()) << text;
}

TEST(ParseLayoutTest, RefusesDiscreteChannelsAndSpeakerCountsBeyondTheLimit)
{
    EXPECT_EQ(filterGraphXml::parseLayout("L R"), juce::AudioChannelSet::stereo());
    EXPECT_EQ(filterGraphXml::parseLayout("disabled"), juce::AudioChannelSet::disabled());
    EXPECT_EQ(filterGraphXml::parseLayout("1 2 3"), juce::AudioChannelSet::discreteChannels(3));
    // A numeric token is taken up to 256 and gives one channel. 257, 0 and a huge number are
    // refused.
    EXPECT_EQ(filterGraphXml::parseLayout("256")->size(), 1);
    EXPECT_FALSE(filterGraphXml::parseLayout("257").has_value());
    EXPECT_FALSE(filterGraphXml::parseLayout("0").has_value());
    EXPECT_FALSE(filterGraphXml::parseLayout("L 2147483647").has_value());
    // 257 speaker names exceed the limit, even though every name on its own is valid.
    EXPECT_FALSE(filterGraphXml::parseLayout(repeated("L ", 257)).has_value());
}

} // namespace
} // namespace zavo::test
