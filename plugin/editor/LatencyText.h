#pragma once

#include <juce_core/juce_core.h>

namespace zavo::editor
{

/** The latency display's texts. Any input gives a text: a value that cannot be shown (no sample
    rate yet, a non-finite latency) gives "-". Fixed-point notation throughout, never the
    scientific form. Any thread. */

/** latencySamples cut to a whole number of samples: 1023.7 gives "1023". */
[[nodiscard]] juce::String formatLatencySamples(float latencySamples);

/** latencySamples / sampleRate in seconds with three significant figures, halves rounded away
    from zero: 1024 samples at 48 kHz give "0.0213", 48000 give "1.000", 452025 samples at
    44.1 kHz give "10.3"; no latency gives "0.00". */
[[nodiscard]] juce::String formatLatencySeconds(float latencySamples, double sampleRate);

} // namespace zavo::editor
