#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace zavo
{

/** The framework's WAV format, refusing files whose chunk table does not hold together before
    the framework's reader parses it. That reader trusts the sizes in metadata chunks: a file of
    a hundred bytes whose "smpl" chunk claims two gigabytes keeps it busy for minutes while it
    grows by gigabytes. Filter files arrive from the network, so such a file must simply be
    unreadable. */
class CheckedWavAudioFormat : public juce::WavAudioFormat
{
public:
    /** Largest metadata chunk (the ones the framework parses into its metadata) accepted; real
        ones hold a few kilobytes at most. */
    static constexpr juce::uint32 maxMetadataChunkBytes = 1 << 20;

    /** Null, like any refused stream, when the chunk table is damaged; otherwise the framework's
        reader. */
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;
};

/** True unless stream holds a RIFF or RF64 WAVE file with a chunk that claims more bytes than
    the file holds, or a metadata chunk larger than CheckedWavAudioFormat::maxMetadataChunkBytes.
    Streams of any other kind, or of unknown length, are left to the readers. The stream is put
    back where it was. */
[[nodiscard]] bool hasSoundWavChunkTable(juce::InputStream& stream);

} // namespace zavo
