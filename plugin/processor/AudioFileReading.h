#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Longest impulse any reader accepts: about 87 seconds at 48 kHz. A header claiming more is
    treated as unreadable rather than trusted with an allocation. */
inline constexpr juce::int64 maxImpulseSamples = 1 << 22;

/** Most channels any reader accepts from one impulse file. */
inline constexpr unsigned int maxImpulseFileChannels = 64;

/** Asks each registered format in turn for a reader of stream, putting the stream back to
    its starting position between attempts. The first reader wins and owns the stream; when
    none accepts it the stream is deleted and the result is null. */
std::unique_ptr<juce::AudioFormatReader> getReaderFromStream(std::unique_ptr<juce::InputStream>&& stream,
                                                             juce::AudioFormatManager& formatManager);

/** Reads all channels of reader from sample 0 into a float buffer and reports the file's
    sample rate and bit depth. Returns an empty buffer when the read fails, and also when the
    header claims more channels or samples than a sane impulse has, or more sample data than
    an uncompressed file holds, so that a lying header never causes a huge allocation. */
juce::AudioBuffer<float> getBufferFromReader(juce::AudioFormatReader& reader, double& sampleRate,
                                             int& bitsPerSample);

/** True when the reader's header describes a length and channel count that can be read
    safely (see getBufferFromReader). */
bool hasPlausibleHeader(const juce::AudioFormatReader& reader);
