/*
 * Checks both latency formatters row by row against exact strings. formatLatencySamples drops any
 * fraction, shows negatives as "0" and shows every non-finite input as "-". formatLatencySeconds
 * divides samples by the rate and keeps three significant figures. It answers "-" when the rate is
 * zero, when either input is not finite, or when the quotient is not finite.
 */
#include "LatencyText.h"

#include <gtest/gtest.h>

#include <limits>

using zavo::editor::formatLatencySamples;
using zavo::editor::formatLatencySeconds;

// Truncation, not rounding: 1023.7 gives "1023" and 0.9 gives "0", while -0.5 is held at "0".
TEST(LatencyText, SamplesAreCutToWholeSamples)
{
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    const struct
    {
        float latency;
        const char* expected;
    } rows[] = {
        {0.0f, "0"},
        {37.0f, "37"},
        {1023.7f, "1023"},
        {0.9f, "0"},
        {-0.5f, "0"},
        {16777216.0f, "16777216"},
        // The largest float, written out in full: never in scientific form.
        {std::numeric_limits<float>::max(), "340282346638528859811704183484516925440"},
        {std::numeric_limits<float>::quiet_NaN(), "-"},
        {infinity, "-"},
        {-infinity, "-"},
    };

    for (const auto& row : rows)
        EXPECT_EQ(formatLatencySamples(row.latency), row.expected) << row.latency;
}

// Worked rows: 1024 / 48000 = 0.021333 becomes "0.0213", and 48000 / 48000 keeps its trailing
// zeros as "1.000". 123456789 / 1 turns the figures past the third into zeros instead of an
// exponent. Float max / 0.5 overflows a float and so shows "-".
TEST(LatencyText, SecondsShowThreeSignificantFiguresWithHalvesAwayFromZero)
{
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float latency;
        double rate;
        const char* expected;
    } rows[] = {
        {1024.0f, 48000.0, "0.0213"},
        {1024.0f, 44100.0, "0.0232"},
        {48000.0f, 48000.0, "1.000"},
        {100000.0f, 44100.0, "2.27"},
        {1000000.0f, 1000.0, "1000"},
        // 10.25 s exactly: the framework's rounding would make it 10.2.
        {452025.0f, 44100.0, "10.3"},
        {0.5f, 768000.0, "0.000000651"},
        {123456789.0f, 1.0, "123000000"},
        {std::numeric_limits<float>::max(), 8000.0, "42500000000000000000000000000000000"},
        {std::numeric_limits<float>::max(), 0.5, "-"}, // beyond what a float holds
        {0.0f, 48000.0, "0.00"},
        // No sample rate before the host prepares the plug-in.
        {1024.0f, 0.0, "-"},
        {0.0f, 0.0, "-"},
        {nan, 48000.0, "-"},
        {infinity, 48000.0, "-"},
        {1024.0f, nan, "-"},
    };

    // Streaming both inputs names the failing row in gtest's message.
    for (const auto& row : rows)
        EXPECT_EQ(formatLatencySeconds(row.latency, row.rate), row.expected)
            << row.latency << " at " << row.rate;
}
