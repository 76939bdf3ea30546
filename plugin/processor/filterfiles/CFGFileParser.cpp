/*
 * Turns a ".cfg" configuration's bytes into text, splits that text into a ParsedConfiguration, and
 * checks the values against configurationLimits. configurationText decodes first;
 * parseConfiguration then reads three header lines and four-line path blocks and never fails;
 * findConfigurationProblem reports only the first unacceptable value it meets. sampleRateTag gives
 * the tag that marks a configuration made for one exact rate.
 */
#include "CFGFileParser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace zavo
{
namespace
{
constexpr int firstPathLine = 3; // 0-based: lines 1 to 3 hold the header

juce::StringArray tokensOf(const juce::String& text, const char* separators)
{
    // Separators inside double quotes do not split a token, so a quoted span containing spaces
    // stays one token.
    return juce::StringArray::fromTokens(text, separators, "\"");
}

std::vector<double> parseDelays(const juce::String& line)
{
    std::vector<double> delays;
    for (const auto& token : tokensOf(line, " "))
        delays.push_back(token.getDoubleValue());
    return delays;
}

/** The C library's reading of a leading decimal number, kept within 32 bits so that an
    out-of-range channel is reported with a number near what was written. */
int32_t leadingInteger(const juce::String& text)
{
    // strtol reads only leading digits: "12abc" gives 12, and text with no digits gives 0;
    // "5000000000" is clamped to 2147483647, which isAcceptableChannel then rejects.
    const long value = std::strtol(text.toRawUTF8(), nullptr, 10);
    return static_cast<int32_t>(
        std::clamp<long>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

juce::String lineAt(const juce::StringArray& lines, int index)
{
    // Past the end of a truncated file this yields an empty line, so the callers read empty or
    // zero fields instead of indexing out of range.
    return index < lines.size() ? lines[index] : juce::String();
}

bool isAcceptableDelay(double milliseconds)
{
    // isfinite rejects NaN and infinity, which the range comparisons alone would not catch
    // reliably.
    return std::isfinite(milliseconds) && milliseconds >= 0.0 &&
           milliseconds <= configurationLimits::maxDelayMs;
}

bool isAcceptableChannel(int32_t channel)
{
    return channel >= 0 && channel < configurationLimits::maxChannels;
}

juce::String describeDelays(const std::vector<double>& delays, const char* kind, const juce::String& name)
{
    // Paths are counted from 1 in the message; only the first bad delay is reported.
    for (size_t p = 0; p < delays.size(); ++p)
        if (!isAcceptableDelay(delays[p]))
            return "Failed loading: " + juce::String(kind) + " delay of path " + juce::String(p + 1) +
                   " in " + name + " is not between 0 and " +
                   juce::String(configurationLimits::maxDelayMs, 0) + " ms - check your .cfg";
    return {};
}

juce::String describeMixList(const std::vector<ChannelGain>& entries, size_t path, const juce::String& name)
{
    for (const auto& entry : entries)
    {
        if (!isAcceptableChannel(entry.channel))
            return "Failed loading: channel " + juce::String(entry.channel) + " in the mix lists of path " +
                   juce::String(path + 1) + " in " + name + " is out of range - check your .cfg";
        // A gain written with an exponent can overflow a float, and an infinite gain would make
        // every output sample infinite.
        if (!std::isfinite(entry.gain))
            return "Failed loading: a gain in the mix lists of path " + juce::String(path + 1) + " in " +
                   name + " is too large - check your .cfg";
    }
    return {};
}
} // namespace

juce::String configurationText(const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*>(bytes.getData());
    // createStringFromData takes an int length, so any bytes past the int range are ignored.
    const auto size = static_cast<int>(std::min<size_t>(bytes.getSize(), std::numeric_limits<int>::max()));
    // The size check keeps the byte-order-mark test from reading past a buffer shorter than two
    // bytes.
    const bool utf16 = size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian(data) ||
                                     juce::CharPointer_UTF16::isByteOrderMarkLittleEndian(data));
    if (utf16 || juce::CharPointer_UTF8::isValidString(data, size))
        return juce::String::createStringFromData(data, size);

    // Each byte becomes the code point of the same value through unsigned char, so 0xE9 becomes
    // U+00E9 instead of a sign-extended negative value.
    std::u32string latin1(static_cast<size_t>(size), U'\0');
    std::transform(data, data + size, latin1.begin(),
                   [](char byte) { return static_cast<char32_t>(static_cast<unsigned char>(byte)); });
    return juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::juce_wchar*>(latin1.c_str())));
}

std::vector<ChannelGain> parseMixList(const juce::String& line)
{
    std::vector<ChannelGain> entries;
    for (const auto& token : tokensOf(line, " "))
    {
        // "2.25" splits into "2" and "25", giving channel 2 at gain 0.25; for "3" parts[1] is
        // empty, "0." reads as 0, and the gain becomes 1.
        const auto parts = tokensOf(token, ".");
        ChannelGain entry;
        entry.channel = parts.isEmpty() ? 0 : leadingInteger(parts[0]);
        // The gain is written as its decimal digits only; 0 cannot be written and stands for 1.
        const auto gain = static_cast<float>(("0." + parts[1]).getDoubleValue());
        entry.gain = gain == 0.0f ? 1.0f : gain;
        entries.push_back(entry);
    }
    return entries;
}

juce::String impulseFileName(const juce::String& line)
{
    // A backslash decides first: "a/b\\c.wav" gives "c.wav", and "\\x/y.wav" stays whole because
    // its last backslash is at index 0, so the slash is never looked at.
    const auto name = line.trim();
    for (const auto separator : {'\\', '/'})
    {
        const int index = name.lastIndexOfChar(static_cast<juce::juce_wchar>(separator));
        if (index > 0)
            return name.substring(index + 1);
        if (index == 0)
            return name;
    }
    return name;
}

ParsedConfiguration parseConfiguration(const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines(text);

    ParsedConfiguration config;
    // Token 0 of the first line is not used; a missing token reads as an empty string, so its
    // count becomes 0.
    const auto header = tokensOf(lineAt(lines, 0), " ");
    config.numInputs = header[1].getIntValue();
    config.numOutputs = header[2].getIntValue();
    config.inputDelays = parseDelays(lineAt(lines, 1));
    config.outputDelays = parseDelays(lineAt(lines, 2));

    // Each path takes four lines from its name line on; a block cut short by the end of the file
    // still becomes a path, with empty mix lists and channel 0.
    for (int line = firstPathLine; line < lines.size();)
    {
        // An empty line where a block would start separates blocks; inside a block every line counts.
        if (lines[line].isEmpty())
        {
            ++line;
            continue;
        }
        ConfiguredPath path;
        path.impulseName = impulseFileName(lines[line]);
        path.channelIndex = lineAt(lines, line + 1).getIntValue();
        path.inputs = parseMixList(lineAt(lines, line + 2));
        path.outputs = parseMixList(lineAt(lines, line + 3));
        config.paths.push_back(std::move(path));
        line += 4;
    }
    return config;
}

juce::String sampleRateTag(double sampleRate)
{
    struct Tag
    {
        double rate;
        const char* tag;
    };
    // Rates match only exactly: 44100.0 gives "441", while 44099.9 gives "UNSUPPORTED".
    static constexpr Tag tags[] = {{44100.0, "441"},  {48000.0, "48"},   {88200.0, "882"},  {96000.0, "96"},
                                   {176400.0, "176"}, {192000.0, "192"}, {352800.0, "352"}, {384000.0, "384"},
                                   {705600.0, "705"}, {768000.0, "768"}};
    for (const auto& entry : tags)
        if (entry.rate == sampleRate)
            return entry.tag;
    return "UNSUPPORTED";
}

juce::String findConfigurationProblem(const ParsedConfiguration& config, const juce::String& name)
{
    // The path count is checked before anything else, so an oversized file is refused without
    // walking its mix lists.
    if (config.paths.size() > configurationLimits::maxPaths)
        return "Failed loading: " + name + " has more than " + juce::String(configurationLimits::maxPaths) +
               " paths - check your .cfg";

    // A channel count may equal maxChannels, but a channel number must stay below it, since
    // numbers start at 0.
    if (config.numInputs < 0 || config.numInputs > configurationLimits::maxChannels ||
        config.numOutputs < 0 || config.numOutputs > configurationLimits::maxChannels)
        return "Failed loading: the channel counts in the first line of " + name +
               " are out of range - check your .cfg";

    if (auto problem = describeDelays(config.inputDelays, "input", name); problem.isNotEmpty())
        return problem;
    if (auto problem = describeDelays(config.outputDelays, "output", name); problem.isNotEmpty())
        return problem;

    for (size_t p = 0; p < config.paths.size(); ++p)
    {
        const auto& path = config.paths[p];
        if (auto problem = describeMixList(path.inputs, p, name); problem.isNotEmpty())
            return problem;
        if (auto problem = describeMixList(path.outputs, p, name); problem.isNotEmpty())
            return problem;
    }
    return {};
}

} // namespace zavo
