#pragma once

#include "StopFlag.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Longest impulse any reader accepts: about 87 seconds at 48 kHz. A header claiming more is
    treated as unreadable rather than trusted with an allocation. */
inline constexpr juce::int64 maxImpulseSamples = 1 << 22;

/** Most channels any reader accepts from one impulse file. */
inline constexpr unsigned int maxImpulseFileChannels = 64;

/** The sample rates an impulse file may be recorded at. Outside them a rate is a damaged or
    hostile header, and resampling to the processing rate would take absurd amounts of memory. */
inline constexpr double minImpulseSampleRate = 8000.0;
inline constexpr double maxImpulseSampleRate = 768000.0;

/** Samples length samples at fileRate become once resampled to processingRate; length itself
    when processingRate is 0 (not known yet) or equals fileRate. */
[[nodiscard]] double samplesAtRate(juce::int64 length, double fileRate, double processingRate);

/** True when file is a regular file (links followed). Filter files are opened only then:
    opening a FIFO waits until something writes to it, which may be never, and a device may
    never end. */
[[nodiscard]] bool isRegularFile(const juce::File& file);

/** The message for a filter file that exists but is not a regular file (a FIFO, a device, a
    folder). */
[[nodiscard]] juce::String notRegularFileMessage(const juce::File& file);

/** Why the impulse file called name, as reader's header describes it, cannot be played at
    processingRate: its sample rate lies outside the accepted range, or a channel holds more
    than maxImpulseSamples, in the file or once resampled. Empty when it can. Reads no sample. */
[[nodiscard]] juce::String findImpulseRateProblem(const juce::AudioFormatReader& reader,
                                                  const juce::String& name, double processingRate);

/** The message for an impulse file called name that no reader takes (a text file named
    ".wav", say): saying it is not a WAV file at all tells the user more than a hint at its
    sample format would. */
[[nodiscard]] juce::String notReadableMessage(const juce::String& name);

/** The message for an impulse file called name that holds NaN or infinite samples. */
[[nodiscard]] juce::String nonFiniteSamplesMessage(const juce::String& name);

/** Asks each registered format in turn for a reader of stream, putting the stream back to
    its starting position between attempts. The first reader wins and owns the stream; when
    none accepts it the stream is deleted and the result is null. */
std::unique_ptr<juce::AudioFormatReader> getReaderFromStream(std::unique_ptr<juce::InputStream>&& stream,
                                                             juce::AudioFormatManager& formatManager);

/** Reads all channels of reader from sample 0 into a float buffer and reports the file's
    sample rate and bit depth. Returns an empty buffer when the read fails, and also when the
    header claims more channels or samples than a sane impulse has, or more sample data than
    an uncompressed file holds, so that a lying header never causes a huge allocation. Reads
    in pieces, asking stop (when given) between them: throws zavo::WorkStopped once it is set. */
juce::AudioBuffer<float> getBufferFromReader(juce::AudioFormatReader& reader, double& sampleRate,
                                             int& bitsPerSample, const zavo::StopFlag* stop = nullptr);

/** True when the reader's header describes 1 to maxImpulseFileChannels channels, some samples,
    and no more sample data than an uncompressed file holds: a header that can be believed,
    whatever its length. */
bool hasReadableHeader(const juce::AudioFormatReader& reader);

/** True when the reader's header can be believed (hasReadableHeader) and describes at most
    maxImpulseSamples per channel: what can be read safely (see getBufferFromReader). */
bool hasPlausibleHeader(const juce::AudioFormatReader& reader);
