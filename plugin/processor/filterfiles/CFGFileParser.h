#pragma once

#include "CFGFile.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace zavo
{

/** One path block of a configuration, as written: the impulse is still a name. */
struct ConfiguredPath
{
    juce::String impulseName; ///< folders already removed, see impulseFileName()
    int32_t channelIndex = 0;
    std::vector<ChannelGain> inputs;
    std::vector<ChannelGain> outputs;
};

/** The text of a ".cfg" file, split into its fields. */
struct ParsedConfiguration
{
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    std::vector<double> inputDelays;  ///< milliseconds, by path
    std::vector<double> outputDelays; ///< milliseconds, by path
    std::vector<ConfiguredPath> paths;
};

/** The text held by a configuration file's bytes: UTF-8 (a byte-order mark is skipped) or
    UTF-16 with its byte-order mark; any other bytes are taken one character each (Latin-1),
    since the framework's strings must never be built from invalid UTF-8. */
[[nodiscard]] juce::String configurationText(const juce::MemoryBlock& bytes);

/** Splits configuration text into its fields. Never fails: missing lines read as empty, and
    numbers that do not parse read as 0. Values are not checked; see findConfigurationProblem(). */
[[nodiscard]] ParsedConfiguration parseConfiguration(const juce::String& text);

/** One mix-list line: "2" is channel 2 at gain 1.0, "2.5" channel 2 at gain 0.5. */
[[nodiscard]] std::vector<ChannelGain> parseMixList(const juce::String& line);

/** The impulse file name of a path's first line: trimmed, with any folder in front removed
    (the part after the last "\", else after the last "/"), unless that separator starts it. */
[[nodiscard]] juce::String impulseFileName(const juce::String& line);

/** The tag that names a configuration made for sampleRate, e.g. "48" for 48000 Hz, or
    "UNSUPPORTED" for a rate without one. */
[[nodiscard]] juce::String sampleRateTag(double sampleRate);

/** Limits that keep a configuration from hostile sources within what a slot can hold. */
namespace configurationLimits
{
inline constexpr size_t maxPaths = 256;
inline constexpr int32_t maxChannels = 256;  ///< channel numbers run from 0 to maxChannels - 1
inline constexpr double maxDelayMs = 1000.0; ///< per input or output delay
inline constexpr juce::int64 maxTextBytes = 1 << 20;
} // namespace configurationLimits

/** The first value of config that lies outside configurationLimits or is not a finite number,
    described for a load failure of the file named name, or an empty string when every value is
    acceptable. */
[[nodiscard]] juce::String findConfigurationProblem(const ParsedConfiguration& config,
                                                    const juce::String& name);

} // namespace zavo
