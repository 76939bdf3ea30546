/*
 * Tests hasSoundWavChunkTable and CheckedWavAudioFormat on WAVE byte images built in memory. Each
 * image is a header and a "fmt " chunk followed by chunks whose declared lengths are chosen
 * freely, so a length can disagree with the bytes actually present. Rows whose tables hold
 * together must pass the check and leave the stream where it started. Rows whose tables do not
 * must also get no reader from the format.
 */
#include "CheckedWavAudioFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// declaredLength is written as given, independent of body's size; that lets rows overstate a
// chunk's length.
struct Chunk
{
    std::string id;
    juce::uint32 declaredLength;
    std::string body;
};

// Writes value little-endian, lowest byte first; for example, 16 becomes the bytes 0x10, 0, 0, 0.
void putInt(std::string& bytes, juce::uint32 value)
{
    for (int byte = 0; byte < 4; ++byte)
        bytes.push_back(static_cast<char>((value >> (8 * byte)) & 0xffu));
}

/** A WAVE file of the given chunks after a valid mono 32-bit float "fmt " chunk. */
std::string waveFile(const std::string& kind, const std::vector<Chunk>& chunks)
{
    // kind is the four-byte container tag, "RIFF" or "RF64". The overall size field after it is
    // left 0.
    std::string bytes = kind;
    putInt(bytes, 0);
    bytes += "WAVEfmt ";
    putInt(bytes, 16);
    bytes += std::string("\x03\x00\x01\x00", 4);
    putInt(bytes, 48000);
    putInt(bytes, 48000 * 4);
    bytes += std::string("\x04\x00\x20\x00", 4);
    for (const auto& chunk : chunks)
    {
        bytes += chunk.id;
        putInt(bytes, chunk.declaredLength);
        bytes += chunk.body;
    }
    return bytes;
}

// Sixteen zero bytes, the body the rows pair with a declared data length of 16.
const std::string fourSamples(16, '\0');

struct Row
{
    const char* what;
    std::string bytes;
    bool sound;
};

TEST(CheckedWavAudioFormat, RefusesChunkTablesThatDoNotHoldTogetherBeforeTheFrameworkParsesThem)
{
    const std::string kilobyte(1024, 'x');
    // The "note" row declares 3 bytes but carries 4, the extra byte padding the next chunk to an
    // even offset. The non-WAVE row counts as sound, so the check passes over other file types.
    // The last row's LIST chunk is fully present yet still refused for its size.
    const std::vector<Row> rows{
        {"plain file", waveFile("RIFF", {{"data", 16, fourSamples}}), true},
        {"odd chunk padded to even", waveFile("RIFF", {{"note", 3, "abc?"}, {"data", 16, fourSamples}}),
         true},
        {"small metadata chunk", waveFile("RIFF", {{"iXML", 1024, kilobyte}, {"data", 16, fourSamples}}),
         true},
        {"RF64 data sized by ds64", waveFile("RF64", {{"data", 0xffffffffu, fourSamples}}), true},
        {"not a WAVE file", "OggS and more bytes than a header", true},
        {"sample chunk claiming 2 GiB",
         waveFile("RIFF", {{"smpl", 0x7ffffff0u, std::string(36, '\0')}, {"data", 16, fourSamples}}), false},
        {"cue chunk claiming more than the file",
         waveFile("RIFF", {{"cue ", 4096, std::string(64, '\0')}, {"data", 16, fourSamples}}), false},
        {"unknown chunk claiming more than the file",
         waveFile("RIFF", {{"junk", 100000, kilobyte}, {"data", 16, fourSamples}}), false},
        {"data claiming more than the file", waveFile("RIFF", {{"data", 1600, fourSamples}}), false},
        {"metadata chunk over 1 MiB",
         waveFile("RIFF",
                  {{"LIST", (1u << 20) + 2, std::string((1u << 20) + 2, '\0')}, {"data", 16, fourSamples}}),
         false},
    };

    for (const auto& row : rows)
    {
        juce::MemoryInputStream stream(row.bytes.data(), row.bytes.size(), false);
        stream.setPosition(0);
        EXPECT_EQ(zavo::hasSoundWavChunkTable(stream), row.sound) << row.what;
        EXPECT_EQ(stream.getPosition(), 0) << row.what << ": the stream goes back where it was";

        zavo::CheckedWavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(
            new juce::MemoryInputStream(row.bytes.data(), row.bytes.size(), false), true));
        // Sound rows may still get no reader (the non-WAVE row, for one), so only refused rows
        // have their reader checked.
        if (!row.sound)
        {
            EXPECT_EQ(reader, nullptr) << row.what;
        }
    }
}
} // namespace
