#include "ZipBundleReader.h"

#include "AudioFileReading.h"
#include "ConvolutionEngine.h"

namespace zavo
{
namespace
{
juce::String multichannelMessage(const juce::String& entryName)
{
    return "Failed loading: wav file " + entryName +
           " is multichannel. For multichannel operation use a .cfg file";
}
} // namespace

juce::String bundleMessage(const juce::File& bundle)
{
    return "Failed loading: check your zip file " + bundle.getFileName() +
           " contains 32-bit float .wav files with matching sample rates";
}

tl::expected<CFGFile, juce::String> readZipBundle(juce::InputStream& stream, const juce::File& bundle,
                                                  juce::AudioFormatManager& formatManager,
                                                  double processingRate)
{
    juce::ZipFile archive(&stream, false);

    for (int index = 0; index < archive.getNumEntries(); ++index)
    {
        const auto* entry = archive.getEntry(index);
        const auto& name = entry->filename;
        if (name.contains("__MACOSX") || !name.contains("wav"))
            continue;
        // The reader checks an entry's header against the size the directory declares before it
        // allocates, so bounding that size refuses a bomb or a huge entry before decompressing.
        if (entry->uncompressedSize < 0 || entry->uncompressedSize > maxBundleEntryBytes)
            continue;

        auto reader = getReaderFromStream(
            std::unique_ptr<juce::InputStream>(archive.createStreamForEntry(index)), formatManager);
        if (reader == nullptr || reader->sampleRate != processingRate)
            continue;

        // This entry decides. Its channel count is known from the header, before its data is read.
        if (reader->numChannels > 2)
            return tl::unexpected(multichannelMessage(name));

        double entryRate = 0.0;
        int bitDepth = 0;
        const auto buffer = getBufferFromReader(*reader, entryRate, bitDepth);
        if (buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0)
            return tl::unexpected(multichannelMessage(name));

        auto set = ConvolutionEngine::createCFGFileFromStereoBuffer(buffer, entryRate, bitDepth);
        set.file = bundle;
        set.numFileChannels = buffer.getNumChannels();
        for (auto& path : set.paths)
            path.file = bundle;
        return set;
    }
    return tl::unexpected(bundleMessage(bundle));
}

} // namespace zavo
