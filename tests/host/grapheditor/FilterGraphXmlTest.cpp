#include "FilterGraphXml.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zavo::test
{
namespace
{
struct NestingCase
{
    std::string name;
    juce::String text;
    bool accepted;
};

juce::String repeated(const juce::String& piece, int times)
{
    juce::String text;
    for (int i = 0; i < times; ++i)
        text << piece;
    return text;
}

// Each refused text is one where a reading that ignored the rule would count fewer levels than
// the framework's parser nests.
const NestingCase nestingCases[] = {
    {"HostsOwnFile",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<FILTERGRAPH>\r\n  <FILTER uid=\"1\" x=\"0.5\">\r\n"
     "    <PLUGIN name=\"A &amp; B &lt;x&gt; &quot;q&quot; &apos; Studio's &#233;&#9;\"/>\r\n"
     "    <STATE>4.abc</STATE>\r\n"
     "    <LAYOUT><INPUTS><BUS index=\"0\" layout=\"L R\"/></INPUTS><OUTPUTS/></LAYOUT>\r\n"
     "  </FILTER>\r\n</FILTERGRAPH>\r\n",
     true},
    {"SixteenLevels", repeated("<a>", 16), true},
    {"SeventeenLevels", repeated("<a>", 17), false},
    {"ClosedLevelsDoNotCount", repeated("<a></a>", 100), true},
    {"SelfClosedLevelsDoNotCount", repeated("<a/>", 100), true},
    {"CommentsAndCharacterData", "<?pi <d><d> ?><a><!-- <b><b><b> -->x<![CDATA[<c><c><c>]]></a>", true},
    {"ProcessingInstructionInsideElements", "<a><?pi?>text</a>", false},
    {"CharacterReferences", "<a x=\"&#60;&#x3C;\">&#1234567;</a>", true},
    {"QuotedSelfCloseIsNoClose", "<a x='\"' y=\"/>\" >", false},
    {"SingleQuotes", "<a x='1'/>", false},
    {"ApostrophesInsideDoubleQuotes", "<a x=\"it's\" y=\"'\"><b z=\"''\"/></a>", true},
    {"SingleQuotesAfterADoubleQuotedValue", "<a x=\"it's\" y='/>' >", false},
    {"OddQuotes", "<a x=\"/>", false},
    {"AngleInTag", "<a <!-- x -->/>", false},
    {"UnknownEntityInText", "<a>&unknown;</a>", false},
    {"UnknownEntityInTag", "<a x=\"&q\"/>;\">", false},
    {"BrokenHexReference", "<a>&#x</a><b>", false},
    {"LongDecimalReference", "<a>&#12345678;</a>", false},
    {"DocumentType", "<!DOCTYPE a><a/>", false},
};

class NestingTest : public ::testing::TestWithParam<NestingCase>
{
};

TEST_P(NestingTest, AcceptsWhatTheHostWritesAndRefusesWhatItCannotFollow)
{
    EXPECT_EQ(filterGraphXml::checkNesting(GetParam().text).wasOk(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Texts, NestingTest, ::testing::ValuesIn(nestingCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(DecodeStateTest, DecodesWhatTheFrameworkEncodesAndRefusesImpossibleCounts)
{
    for (const size_t size : {0u, 1u, 2u, 3u, 4u, 100u, 1001u})
    {
        juce::MemoryBlock bytes;
        for (size_t i = 0; i < size; ++i)
            bytes.append("\x01\xff\x7f", 1 + i % 3);
        const auto decoded = filterGraphXml::decodeState(bytes.toBase64Encoding());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, bytes);
    }

    for (const char* text : {"-1.abc", "2000000000.abc", "99999999999999.a", "4.abc", "x.abc", ".abc", "abc",
                             "1e3.a", "+3.abcd"})
        EXPECT_FALSE(filterGraphXml::decodeState(text).has_value()) << text;
}

TEST(ParseLayoutTest, RefusesDiscreteChannelsAndSpeakerCountsBeyondTheLimit)
{
    EXPECT_EQ(filterGraphXml::parseLayout("L R"), juce::AudioChannelSet::stereo());
    EXPECT_EQ(filterGraphXml::parseLayout("disabled"), juce::AudioChannelSet::disabled());
    EXPECT_EQ(filterGraphXml::parseLayout("1 2 3"), juce::AudioChannelSet::discreteChannels(3));
    EXPECT_EQ(filterGraphXml::parseLayout("256")->size(), 1);
    EXPECT_FALSE(filterGraphXml::parseLayout("257").has_value());
    EXPECT_FALSE(filterGraphXml::parseLayout("0").has_value());
    EXPECT_FALSE(filterGraphXml::parseLayout("L 2147483647").has_value());
    EXPECT_FALSE(filterGraphXml::parseLayout(repeated("L ", 257)).has_value());
}

} // namespace
} // namespace zavo::test
