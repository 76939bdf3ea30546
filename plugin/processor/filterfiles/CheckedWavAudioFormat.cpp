#include "CheckedWavAudioFormat.h"

#include <array>

namespace zavo
{

namespace
{
bool isMetadataChunk(const char* id)
{
    // The chunks whose contents the framework's reader copies into memory and parses.
    static constexpr std::array<const char*, 10> parsed{"bext", "smpl", "inst", "INST", "cue ",
                                                        "axml", "iXML", "LIST", "acid", "Trkn"};
    for (const auto* name : parsed)
        if (std::memcmp(id, name, 4) == 0)
            return true;
    return false;
}

bool walkChunks(juce::InputStream& stream, juce::int64 start, juce::int64 total)
{
    char riff[12];
    if (total - start < 12 || stream.read(riff, 12) != 12)
        return true; // too short to be a WAVE file: the readers refuse it themselves
    const bool isRf64 = std::memcmp(riff, "RF64", 4) == 0;
    if ((std::memcmp(riff, "RIFF", 4) != 0 && !isRf64) || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return true;

    // Every chunk takes at least 8 bytes, so the walk ends after at most total / 8 steps.
    auto position = start + 12;
    while (total - position >= 8)
    {
        char id[4];
        if (!stream.setPosition(position) || stream.read(id, 4) != 4)
            return false;
        const auto length = static_cast<juce::uint32>(stream.readInt());

        // In RF64 files the data chunk's size lives in the "ds64" chunk; the data runs on to
        // the end, where the framework's reader checks it.
        if (isRf64 && length == 0xffffffffu && std::memcmp(id, "data", 4) == 0)
            return true;

        const auto remaining = total - position - 8;
        if (static_cast<juce::int64>(length) > remaining)
            return false;
        if (isMetadataChunk(id) && length > CheckedWavAudioFormat::maxMetadataChunkBytes)
            return false;
        position += 8 + static_cast<juce::int64>(length) + (length & 1u);
    }
    return true;
}
} // namespace

bool hasSoundWavChunkTable(juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    const auto total = stream.getTotalLength();
    if (total < 0)
        return true;
    const bool sound = walkChunks(stream, start, total);
    stream.setPosition(start);
    return sound;
}

juce::AudioFormatReader* CheckedWavAudioFormat::createReaderFor(juce::InputStream* sourceStream,
                                                                bool deleteStreamIfOpeningFails)
{
    if (sourceStream != nullptr && !hasSoundWavChunkTable(*sourceStream))
    {
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }
    return juce::WavAudioFormat::createReaderFor(sourceStream, deleteStreamIfOpeningFails);
}

} // namespace zavo
