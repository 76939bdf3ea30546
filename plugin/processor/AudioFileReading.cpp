#include "AudioFileReading.h"

std::unique_ptr<juce::AudioFormatReader> getReaderFromStream(std::unique_ptr<juce::InputStream>&& stream,
                                                             juce::AudioFormatManager& formatManager)
{
    if (stream == nullptr)
        return nullptr;

    const auto start = stream->getPosition();

    for (auto* format : formatManager)
    {
        // deleteStreamIfOpeningFails = false: a refusing format must leave the stream to us.
        if (auto* reader = format->createReaderFor(stream.get(), false))
        {
            stream.release(); // now owned by the reader
            return std::unique_ptr<juce::AudioFormatReader>(reader);
        }
        stream->setPosition(start);
    }

    return nullptr;
}

bool hasPlausibleHeader(const juce::AudioFormatReader& reader)
{
    if (reader.numChannels == 0 || reader.numChannels > maxImpulseFileChannels)
        return false;
    if (reader.lengthInSamples <= 0 || reader.lengthInSamples > maxImpulseSamples)
        return false;

    // Uncompressed data can be checked against the stream: a header that claims more
    // frames than the file holds would otherwise be read as a long run of silence.
    const auto& formatName = reader.getFormatName();
    const bool isUncompressed =
        formatName.startsWithIgnoreCase("WAV") || formatName.startsWithIgnoreCase("AIFF");
    if (isUncompressed && reader.input != nullptr && reader.bitsPerSample > 0)
    {
        const auto totalLength = reader.input->getTotalLength();
        const auto bytesNeeded = reader.lengthInSamples * static_cast<juce::int64>(reader.numChannels) *
                                 (reader.bitsPerSample / 8);
        if (totalLength >= 0 && bytesNeeded > totalLength)
            return false;
    }
    return true;
}

juce::AudioBuffer<float> getBufferFromReader(juce::AudioFormatReader& reader, double& sampleRate,
                                             int& bitsPerSample)
{
    sampleRate = reader.sampleRate;
    bitsPerSample = static_cast<int>(reader.bitsPerSample);

    if (!hasPlausibleHeader(reader))
        return {};

    const auto numChannels = static_cast<int>(reader.numChannels);
    const auto numSamples = static_cast<int>(reader.lengthInSamples);
    juce::AudioBuffer<float> buffer(numChannels, numSamples);

    if (!reader.read(&buffer, 0, numSamples, 0, true, true))
        return {};

    return buffer;
}
