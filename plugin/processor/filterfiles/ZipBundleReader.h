#pragma once

#include "CFGFile.h"
#include "StopFlag.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <tl/expected.hpp>

namespace zavo
{

/** Largest archive entry a bundle reader opens: a stereo impulse of the longest accepted
    length in 64-bit samples, plus room for its header. Larger entries are passed over unread. */
inline constexpr juce::int64 maxBundleEntryBytes = (juce::int64{1} << 22) * 2 * 8 + (1 << 20);

/** Reads the impulse recorded at processingRate from a ".zip" bundle of ".wav" files into a
    two-path set that names the bundle as its file, or gives the message that explains why
    there is none. Message thread; the stream stays the caller's. Asks stop (when given)
    between the pieces it unpacks and reads: throws WorkStopped once it is set. */
[[nodiscard]] tl::expected<CFGFile, juce::String>
readZipBundle(juce::InputStream& stream, const juce::File& bundle, juce::AudioFormatManager& formatManager,
              double processingRate, const StopFlag* stop = nullptr);

/** The message for a bundle with no usable entry, also used when the bundle cannot be opened. */
[[nodiscard]] juce::String bundleMessage(const juce::File& bundle);

} // namespace zavo
