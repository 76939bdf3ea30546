#include "LatencyText.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace zavo::editor
{

namespace
{
const juce::String unknown{"-"};
} // namespace

juce::String formatLatencySamples(float latencySamples)
{
    if (!std::isfinite(latencySamples))
        return unknown;

    // Adding zero turns the -0 of a small negative value into 0.
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f", std::trunc(static_cast<double>(latencySamples)) + 0.0);
    return text;
}

juce::String formatLatencySeconds(float latencySamples, double sampleRate)
{
    const auto quotient = static_cast<double>(latencySamples) / sampleRate;
    if (!std::isfinite(quotient) ||
        std::abs(quotient) > static_cast<double>(std::numeric_limits<float>::max()))
        return unknown;

    const auto seconds = static_cast<double>(static_cast<float>(quotient));
    if (seconds == 0.0)
        return "0.00";

    // p decimals leave three significant figures: the digits are seconds * 10^p, rounded.
    const auto p = 3 - static_cast<int>(std::ceil(std::log10(std::abs(seconds))));
    const auto digits = std::llround(seconds * std::pow(10.0, p));

    char text[64];
    if (p >= 0)
    {
        std::snprintf(text, sizeof(text), "%.*f", p, static_cast<double>(digits) / std::pow(10.0, p));
        return text;
    }

    // Large values: the rounded digits followed by zeros, exact where a double would not be.
    std::snprintf(text, sizeof(text), "%lld", digits);
    return juce::String(text) + juce::String::repeatedString("0", -p);
}

} // namespace zavo::editor
