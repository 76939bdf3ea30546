/*
 * Tests the .cfg text parser, the sample-rate tags and the limit checks. Each table row's text is
 * written to a temporary file and read back as bytes. The bytes go through configurationText and
 * parseConfiguration, and the result is compared field by field with the expected
 * ParsedConfiguration. Read from the rows, the layout is: a first line of rate, input count and
 * output count; an input-delay line; an output-delay line; then blocks of four lines giving
 * impulse name, channel, input mix list and output mix list. The later tests feed parsed text to
 * sampleRateTag and findConfigurationProblem.
 */
#include "CFGFileParser.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using zavo::ConfiguredPath;
using zavo::ParsedConfiguration;

namespace
{
// One table row: what labels it in test output, text is the exact file content, expected is the
// parse it must give.
struct ParserCase
{
    const char* what;
    const char* text;
    ParsedConfiguration expected;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const ParserCase& row, std::ostream* out)
{
    *out << '"' << row.what << '"';
}

// Builds an expected path in the order name, channel index, input list, output list. Each list
// entry is written as {channel, gain}, as the rows use it.
ConfiguredPath path(const juce::String& name, int32_t channel, std::vector<ChannelGain> inputs,
                    std::vector<ChannelGain> outputs)
{
    return {name, channel, std::move(inputs), std::move(outputs)};
}

// Compares only the fields the parser fills. Per-path failures carry the path index through
// SCOPED_TRACE.
void expectSame(const ParsedConfiguration& actual, const ParsedConfiguration& expected)
{
    EXPECT_EQ(actual.numInputs, expected.numInputs);
    EXPECT_EQ(actual.numOutputs, expected.numOutputs);
    EXPECT_EQ(actual.inputDelays, expected.inputDelays);
    EXPECT_EQ(actual.outputDelays, expected.outputDelays);
    // ASSERT, not EXPECT: the loop below indexes both vectors by actual's size, so unequal sizes
    // must stop the test first.
    ASSERT_EQ(actual.paths.size(), expected.paths.size());
    for (size_t p = 0; p < actual.paths.size(); ++p)
    {
        SCOPED_TRACE("path " + std::to_string(p));
        EXPECT_EQ(actual.paths[p].impulseName, expected.paths[p].impulseName);
        EXPECT_EQ(actual.paths[p].channelIndex, expected.paths[p].channelIndex);
        EXPECT_EQ(actual.paths[p].inputs, expected.paths[p].inputs);
        EXPECT_EQ(actual.paths[p].outputs, expected.paths[p].outputs);
    }
}

// Trace of the second row: "0.5 1.25" gives channel 0 at 0.5 and channel 1 at 0.25; "2.05 3.0 4"
// gives channel 2 at 0.05, then 3 and 4 at gain 1. In the tab row, "0\t1" is one token read as 0,
// and the quoted "1 2" reads as 0 inputs. "/abs.wav" keeps its leading slash, while the other two
// names lose their folders. The non-UTF-8 row expects the lone high byte to come back as one
// character of the name.
const ParserCase parserCases[] = {
    {"a full two-path file",
     "48000 2 2\n0 0\n0 0\nleft.wav\n0\n0.0\n0.0\nright.wav\n1\n1.0\n1.0\n",
     {2,
      2,
      {0.0, 0.0},
      {0.0, 0.0},
      {path("left.wav", 0, {{0, 1.0f}}, {{0, 1.0f}}), path("right.wav", 1, {{1, 1.0f}}, {{1, 1.0f}})}}},
    {"gains are the digits after the point; 0 and missing digits mean 1",
     "0 1 2\n\n\nir.wav\n0\n0.5 1.25\n2.05 3.0 4\n",
     {1, 2, {}, {}, {path("ir.wav", 0, {{0, 0.5f}, {1, 0.25f}}, {{2, 0.05f}, {3, 1.0f}, {4, 1.0f}})}}},
    {"two spaces give an empty token: channel 0 at gain 1",
     "0 2 2\n0\n0\nir.wav\n0\n0  1\n1 \n",
     {2, 2, {0.0}, {0.0}, {path("ir.wav", 0, {{0, 1.0f}, {0, 1.0f}, {1, 1.0f}}, {{1, 1.0f}, {0, 1.0f}})}}},
    {"delays, empty tokens included, one entry per token",
     "0 3 3\n1.5 0 2\n 4\n",
     {3, 3, {1.5, 0.0, 2.0}, {0.0, 4.0}, {}}},
    {"blank lines between blocks are skipped, a blank channel line reads as 0",
     "0 2 2\n0 0\n0 0\n\n\na.wav\n\n0\n0\n\n\nb.wav\n1\n1\n1",
     {2,
      2,
      {0.0, 0.0},
      {0.0, 0.0},
      {path("a.wav", 0, {{0, 1.0f}}, {{0, 1.0f}}), path("b.wav", 1, {{1, 1.0f}}, {{1, 1.0f}})}}},
    {"a line of spaces starts a block with an empty name",
     "0 1 1\n0\n0\n   \n0\n0\n0\n",
     {1, 1, {0.0}, {0.0}, {path("", 0, {{0, 1.0f}}, {{0, 1.0f}})}}},
    {"lines missing at the end read as empty",
     "0 1 1\n0\n0\nir.wav\n3",
     {1, 1, {0.0}, {0.0}, {path("ir.wav", 3, {}, {})}}},
    {"carriage returns end lines too",
     "0 1 1\r\n0\r0\r\nir.wav\r\n1\r\n0.5\r\n0\r\n",
     {1, 1, {0.0}, {0.0}, {path("ir.wav", 1, {{0, 0.5f}}, {{0, 1.0f}})}}},
    {"folders are dropped from names, backslash first",
     "0 1 1\n0\n0\nC:\\IRs\\left.wav\n0\n0\n0\n  IRs/right.wav  \n0\n0\n0\n/abs.wav\n0\n0\n0\n",
     {1,
      1,
      {0.0},
      {0.0},
      {path("left.wav", 0, {{0, 1.0f}}, {{0, 1.0f}}), path("right.wav", 0, {{0, 1.0f}}, {{0, 1.0f}}),
       path("/abs.wav", 0, {{0, 1.0f}}, {{0, 1.0f}})}}},
    {"quoted text is one token and tabs do not separate",
     "0 \"1 2\" 2\n0\t1\n0\nir.wav\n0\n1.5\t2\n-1.5\n",
     {0, 2, {0.0}, {0.0}, {path("ir.wav", 0, {{1, 0.5f}}, {{-1, 0.5f}})}}},
    {"text that is not a number reads as 0",
     "rate many x\nabc\n\nir.wav\nfirst\nleft.x\n",
     {0, 0, {0.0}, {}, {path("ir.wav", 0, {{0, 1.0f}}, {})}}},
    {"a byte-order mark is skipped",
     "\xef\xbb\xbf"
     "0 1 1\n0\n0\nir.wav\n0\n0\n0\n",
     {1, 1, {0.0}, {0.0}, {path("ir.wav", 0, {{0, 1.0f}}, {{0, 1.0f}})}}},
    {"bytes that are not UTF-8 are read one character each",
     "0 1 1\n0\n0\ncaf\xe9.wav\n0\n0\n0\n",
     {1, 1, {0.0}, {0.0}, {path(juce::CharPointer_UTF8("caf\xc3\xa9.wav"), 0, {{0, 1.0f}}, {{0, 1.0f}})}}},
    {"an empty text", "", {}},
};

// Empty fixture; it only binds ParserCase to TEST_P.
class CFGFileParserTest : public ::testing::TestWithParam<ParserCase>
{
};
} // namespace

// Going through a real file exercises the same byte loading and configurationText decoding that a
// loaded .cfg takes.
TEST_P(CFGFileParserTest, SplitsTheTextIntoItsFields)
{
    const auto& c = GetParam();
    SCOPED_TRACE(c.what);
    const auto file = zavo::test::makeTempFolder("parser").getChildFile("case.cfg");
    // strlen sets the length, so a row's text ends at its first NUL byte; no row contains one.
    ASSERT_TRUE(file.replaceWithData(c.text, std::strlen(c.text)));

    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    expectSame(zavo::parseConfiguration(zavo::configurationText(bytes)), c.expected);
}

// Instances are named case0, case1 and so on by index, because the what strings hold spaces and
// punctuation that test names cannot carry.
INSTANTIATE_TEST_SUITE_P(Cases, CFGFileParserTest, ::testing::ValuesIn(parserCases),
                         [](const ::testing::TestParamInfo<ParserCase>& param)
                         { return "case" + std::to_string(param.index); });

// Only the ten listed rates get a tag, and only on an exact match: 48000.5 misses 48000, and 22050
// and 0 are unsupported.
TEST(CFGFileParser, TagsEachSupportedRateAndNothingElse)
{
    const std::pair<double, const char*> tags[] = {
        {44100.0, "441"},    {48000.0, "48"},   {88200.0, "882"},         {96000.0, "96"},
        {176400.0, "176"},   {192000.0, "192"}, {352800.0, "352"},        {384000.0, "384"},
        {705600.0, "705"},   {768000.0, "768"}, {22050.0, "UNSUPPORTED"}, {48000.5, "UNSUPPORTED"},
        {0.0, "UNSUPPORTED"}};
    for (const auto& [rate, tag] : tags)
        EXPECT_EQ(zavo::sampleRateTag(rate), tag) << rate;
}

// An empty message means no problem. Otherwise the message names the first bad value, with paths
// counted from 1. For example, "0 -1" on the input-delay line blames path 2, and "-3.5" in a mix
// list is reported as channel -3. An overflowing channel such as 99999999999 is reported as
// 2147483647. Delays of 1e999 or 0.5e400 fail the 0 to 1000 ms range. Gains past a float's or a
// double's range are reported as too large.
TEST(CFGFileParser, NamesTheFirstValueOutsideTheLimits)
{
    const std::pair<const char*, const char*> cases[] = {
        {"0 2 2\n0 0\n0 0\nir.wav\n0\n0 1\n0 1\n", ""},
        {"0 2 2\n0 -1\n0\nir.wav\n0\n0\n0\n",
         "Failed loading: input delay of path 2 in x.cfg is not between 0 and 1000 ms - check your .cfg"},
        {"0 2 2\n0\n1e999\nir.wav\n0\n0\n0\n",
         "Failed loading: output delay of path 1 in x.cfg is not between 0 and 1000 ms - check your .cfg"},
        {"0 2 2\n0\n1000.5\nir.wav\n0\n0\n0\n",
         "Failed loading: output delay of path 1 in x.cfg is not between 0 and 1000 ms - check your .cfg"},
        {"0 2 2\n0\n0\nir.wav\n0\n0 -3.5\n0\n",
         "Failed loading: channel -3 in the mix lists of path 1 in x.cfg is out of range - check your .cfg"},
        {"0 2 2\n0\n0\nir.wav\n0\n0\n0\nir.wav\n0\n0\n99999999999\n",
         "Failed loading: channel 2147483647 in the mix lists of path 2 in x.cfg is out of range - check "
         "your .cfg"},
        {"0 2 2\n0\n0\nir.wav\n0\n0\n256\n",
         "Failed loading: channel 256 in the mix lists of path 1 in x.cfg is out of range - check your .cfg"},
        {"0 -2 2\n0\n0\nir.wav\n0\n0\n0\n",
         "Failed loading: the channel counts in the first line of x.cfg are out of range - check your .cfg"},
        // Gains written with an exponent: beyond a float's range, or beyond a double's.
        {"0 2 2\n0\n0\nir.wav\n0\n0.5e40\n0\n",
         "Failed loading: a gain in the mix lists of path 1 in x.cfg is too large - check your .cfg"},
        {"0 2 2\n0\n0\nir.wav\n0\n0\n0\nir.wav\n0\n1\n0 1.5e400\n",
         "Failed loading: a gain in the mix lists of path 2 in x.cfg is too large - check your .cfg"},
        {"0 2 2\n0.5e400\n0\nir.wav\n0\n0\n0\n",
         "Failed loading: input delay of path 1 in x.cfg is not between 0 and 1000 ms - check your .cfg"},
        {"0 2 2\n0\n0 0.5e40\nir.wav\n0\n0\n0\n",
         "Failed loading: output delay of path 2 in x.cfg is not between 0 and 1000 ms - check your .cfg"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(zavo::findConfigurationProblem(zavo::parseConfiguration(text), "x.cfg"), message) << text;

    // The loop runs p from 0 to maxPaths inclusive, so it writes maxPaths + 1 path blocks, one
    // over the limit.
    juce::String manyPaths = "0 1 1\n0\n0\n";
    for (size_t p = 0; p <= zavo::configurationLimits::maxPaths; ++p)
        manyPaths << "ir.wav\n0\n0\n0\n";
    EXPECT_EQ(zavo::findConfigurationProblem(zavo::parseConfiguration(manyPaths), "x.cfg"),
              "Failed loading: x.cfg has more than 256 paths - check your .cfg");
}
