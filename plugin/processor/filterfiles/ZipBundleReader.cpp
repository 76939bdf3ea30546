#include "ZipBundleReader.h"

#include "AudioFileReading.h"
#include "FiniteSamples.h"

#include <algorithm>
#include <memory>

namespace zavo
{
namespace
{
juce::String multichannelMessage(const juce::String& entryName)
{
    return "Failed loading: wav file " + entryName +
           " is multichannel. For multichannel operation use a .cfg file";
}

/** The bytes of an entry, unpacked: never more than the size the archive declares for it, so
    that an entry which inflates without end costs no more than an honest one. An entry whose
    data holds more or less than that size is refused: the archive is damaged or made to harm. */
tl::expected<juce::MemoryBlock, juce::String> unpackEntry(juce::ZipFile& archive, int index,
                                                          const juce::File& bundle, const StopFlag* stop)
{
    const auto& entry = *archive.getEntry(index);
    const auto declared = static_cast<size_t>(entry.uncompressedSize);
    const std::unique_ptr<juce::InputStream> stream(archive.createStreamForEntry(index));

    // One byte more than declared tells whether the data goes on.
    juce::MemoryBlock bytes(declared + 1);
    size_t unpacked = 0;
    while (stream != nullptr && unpacked < bytes.getSize())
    {
        StopFlag::throwIfSet(stop);
        const auto wanted = static_cast<int>(std::min<size_t>(bytes.getSize() - unpacked, 1 << 20));
        const auto read = stream->read(static_cast<char*>(bytes.getData()) + unpacked, wanted);
        if (read <= 0)
            break;
        unpacked += static_cast<size_t>(read);
    }

    if (unpacked != declared)
        return tl::unexpected("Failed loading: zip file " + bundle.getFileName() + " is damaged: entry " +
                              entry.filename + " unpacks to " + (unpacked > declared ? "more" : "fewer") +
                              " than the " + juce::String(static_cast<juce::int64>(declared)) +
                              " bytes declared for it");
    bytes.setSize(declared);
    return bytes;
}
} // namespace

juce::String bundleMessage(const juce::File& bundle)
{
    return "Failed loading: check your zip file " + bundle.getFileName() +
           " contains 32-bit float .wav files with matching sample rates";
}

tl::expected<CFGFile, juce::String> readZipBundle(juce::InputStream& stream, const juce::File& bundle,
                                                  juce::AudioFormatManager& formatManager,
                                                  double processingRate, const StopFlag* stop)
{
    juce::ZipFile archive(&stream, false);

    for (int index = 0; index < archive.getNumEntries(); ++index)
    {
        const auto* entry = archive.getEntry(index);
        const auto& name = entry->filename;
        if (name.contains("__MACOSX") || !name.contains("wav"))
            continue;
        // An entry is unpacked up to the size the directory declares for it, so bounding that
        // size bounds the memory and time any entry can take.
        if (entry->uncompressedSize < 0 || entry->uncompressedSize > maxBundleEntryBytes)
            continue;

        auto bytes = unpackEntry(archive, index, bundle, stop);
        if (!bytes)
            return tl::unexpected(bytes.error());

        auto reader =
            getReaderFromStream(std::make_unique<juce::MemoryInputStream>(std::move(*bytes)), formatManager);
        if (reader == nullptr || reader->sampleRate != processingRate)
            continue;

        // This entry decides. Its channel count is known from the header, before its data is read.
        if (reader->numChannels > 2)
            return tl::unexpected(multichannelMessage(name));
        if (auto problem = findImpulseRateProblem(*reader, name, processingRate); problem.isNotEmpty())
            return tl::unexpected(problem);

        double entryRate = 0.0;
        int bitDepth = 0;
        const auto buffer = getBufferFromReader(*reader, entryRate, bitDepth, stop);
        if (buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0)
            return tl::unexpected(multichannelMessage(name));
        if (!hasOnlyFiniteSamples(buffer))
            return tl::unexpected(nonFiniteSamplesMessage(name));

        return createCFGFileFromStereoBuffer(buffer, entryRate, bitDepth, bundle);
    }
    return tl::unexpected(bundleMessage(bundle));
}

} // namespace zavo
