/*
 * Vets and reads impulse audio files so that no header can cause a large allocation before it has
 * been checked. getReaderFromStream finds a reader by trying each registered format on one stream.
 * hasReadableHeader and hasPlausibleHeader judge that reader's header, and getBufferFromReader
 * reads samples only once the header passes. The rate and length check, the regular-file test and
 * the user-facing messages are separate functions that callers run before reading. The functions
 * share no state.
 */
#include "AudioFileReading.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
/** A rate as a person writes it: whole hertz without a fraction, otherwise as few digits as
    show it (the framework would switch large values to scientific form). */
juce::String formatHertz(double rate)
{
    // Ten significant digits keep every rate of up to ten integer digits in fixed form and drop
    // trailing zeros, so 44100.0 prints as "44100" and 44100.5 as "44100.5".
    char text[64];
    std::snprintf(text, sizeof(text), "%.10g", rate);
    return text;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> getReaderFromStream(std::unique_ptr<juce::InputStream>&& stream,
                                                             juce::AudioFormatManager& formatManager)
{
    if (stream == nullptr)
        return nullptr;

    // A format that refuses the stream may already have read from it, so the position is kept and
    // each next format starts from the same byte.
    const auto start = stream->getPosition();

    for (auto* format : formatManager)
    {
        // deleteStreamIfOpeningFails = false: a refusing format must leave the stream to us.
        if (auto* reader = format->createReaderFor(stream.get(), false))
        {
            // Ownership passes to the reader here; without release the unique_ptr would delete a
            // stream the reader still uses.
            stream.release(); // now owned by the reader
            return std::unique_ptr<juce::AudioFormatReader>(reader);
        }
        stream->setPosition(start);
    }

    // When no format accepts, the stream is deleted as the unique_ptr leaves scope.
    return nullptr;
}

bool hasPlausibleHeader(const juce::AudioFormatReader& reader)
{
    // The length bound is kept apart from hasReadableHeader so that a caller can believe a long
    // header and report its length with its own message.
    return hasReadableHeader(reader) && reader.lengthInSamples <= maxImpulseSamples;
}

bool hasReadableHeader(const juce::AudioFormatReader& reader)
{
    // numChannels is unsigned, so the comparison needs no cast; 0 and 65 channels are both
    // refused.
    if (reader.numChannels == 0 || reader.numChannels > maxImpulseFileChannels)
        return false;
    if (reader.lengthInSamples <= 0)
        return false;

    // Uncompressed data can be checked against the stream: a header that claims more
    // frames than the file holds would otherwise be read as a long run of silence.
    const auto& formatName = reader.getFormatName();
    const bool isUncompressed =
        formatName.startsWithIgnoreCase("WAV") || formatName.startsWithIgnoreCase("AIFF");
    if (isUncompressed && reader.input != nullptr && reader.bitsPerSample > 0)
    {
        const auto totalLength = reader.input->getTotalLength();
        // The int64 cast keeps the product from overflowing int. For example, 1000 frames of
        // stereo 24-bit audio need 1000 * 2 * 3 = 6000 bytes, so a 5000-byte file is refused. The
        // total length also counts the header, so this check is a lower bound.
        const auto bytesNeeded = reader.lengthInSamples * static_cast<juce::int64>(reader.numChannels) *
                                 (reader.bitsPerSample / 8);
        // A negative total means the stream cannot tell its length, and then the check is skipped.
        if (totalLength >= 0 && bytesNeeded > totalLength)
            return false;
    }
    return true;
}

juce::AudioBuffer<float> getBufferFromReader(juce::AudioFormatReader& reader, double& sampleRate,
                                             int& bitsPerSample, const zavo::StopFlag* stop)
{
    // The rate and depth are reported even when the header is refused and the buffer comes back
    // empty.
    sampleRate = reader.sampleRate;
    bitsPerSample = static_cast<int>(reader.bitsPerSample);

    if (!hasPlausibleHeader(reader))
        return {};

    const auto numChannels = static_cast<int>(reader.numChannels);
    // The cast keeps every digit because hasPlausibleHeader capped the length at
    // maxImpulseSamples, which fits an int.
    const auto numSamples = static_cast<int>(reader.lengthInSamples);
    juce::AudioBuffer<float> buffer(numChannels, numSamples);

    // Pieces of 65536 samples let a stop request end a long read; a full maxImpulseSamples read
    // takes 64 pieces.
    constexpr int piece = 1 << 16;
    for (int start = 0; start < numSamples; start += piece)
    {
        zavo::StopFlag::throwIfSet(stop);
        const auto count = std::min(piece, numSamples - start);
        // The same start serves as buffer offset and file position, so buffer index matches file
        // frame; a failed piece discards everything read so far.
        if (!reader.read(&buffer, start, count, start, true, true))
            return {};
    }
    return buffer;
}

bool isRegularFile(const juce::File& file)
{
    struct stat status = {};
    // stat follows symbolic links, so a link to a regular file passes; a missing path fails the
    // stat and gives false.
    return ::stat(file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISREG(status.st_mode);
}

juce::String notRegularFileMessage(const juce::File& file)
{
    return "Failed loading: " + file.getFileName() + " is not a regular file";
}

double samplesAtRate(juce::int64 length, double fileRate, double processingRate)
{
    // The ceiling never undercounts: 1000 samples taken from 44100 Hz to 48000 Hz gives 1088.4,
    // which becomes 1089.
    const bool resampled = processingRate > 0.0 && fileRate != processingRate;
    return resampled ? std::ceil(static_cast<double>(length) * processingRate / fileRate)
                     : static_cast<double>(length);
}

juce::String findImpulseRateProblem(const juce::AudioFormatReader& reader, const juce::String& name,
                                    double processingRate)
{
    const auto rate = reader.sampleRate;
    // The test is written negated so that a NaN rate, which fails both comparisons, is refused as
    // well.
    if (!(rate >= minImpulseSampleRate && rate <= maxImpulseSampleRate))
        return "Failed loading: wav file " + name + " has a sample rate of " + formatHertz(rate) +
               " Hz; impulse files must be recorded at " + formatHertz(minImpulseSampleRate) + " to " +
               formatHertz(maxImpulseSampleRate) + " Hz";

    // The file's own length is checked first, so a file that is too long by itself gets the
    // message that says so.
    if (reader.lengthInSamples > maxImpulseSamples)
        return "Failed loading: wav file " + name + " is too long: it holds more than " +
               juce::String(maxImpulseSamples) + " samples";
    if (samplesAtRate(reader.lengthInSamples, rate, processingRate) > static_cast<double>(maxImpulseSamples))
        return "Failed loading: wav file " + name + " is too long: at the processing rate of " +
               formatHertz(processingRate) + " Hz it would hold more than " +
               juce::String(maxImpulseSamples) + " samples";
    return {};
}

juce::String notReadableMessage(const juce::String& name)
{
    return "Failed loading: " + name + " is not a readable WAV file";
}

juce::String nonFiniteSamplesMessage(const juce::String& name)
{
    return "Failed loading: wav file " + name +
           " holds samples that are not finite numbers (NaN or infinity)";
}
