/*
 * Tests readZipBundle, which picks the WAV entry recorded at the processing rate out of a zip
 * bundle. Bundles are built with juce::ZipFile::Builder from small WAV or text entries. Each audio
 * entry's first sample encodes its position in the bundle, so the loaded impulse shows which entry
 * was chosen. Each row expects either that entry or an exact error message. A last test covers a
 * file that is not a zip and a bundle whose directory claims a huge entry.
 */
#include "ZipBundleReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zavo::test;

namespace
{
struct Entry
{
    const char* name;
    double rate;  ///< 0: the entry holds text, not audio
    // For example, the second entry's channels all start with 0.2f.
    int channels; ///< each channel's first sample is 0.1 x its entry's position in the bundle
};

struct BundleCase
{
    const char* what;
    std::vector<Entry> entries;
    double processingRate;
    // When it is -1, expectedMessage must equal the error exactly; otherwise expectedMessage goes
    // unused.
    int expectedEntry; ///< index of the entry that loads, or -1
    const char* expectedMessage;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const BundleCase& row, std::ostream* out)
{
    *out << '"' << row.what << '"';
}

/** Writes the entries into a bundle; returns it. */
juce::File writeBundle(const juce::File& folder, const std::vector<Entry>& entries)
{
    // Each entry is first written to a file named by its index in folder, then added under its
    // stored name at compression level 9.
    juce::ZipFile::Builder builder;
    for (size_t e = 0; e < entries.size(); ++e)
    {
        const auto& entry = entries[e];
        auto source = folder.getChildFile("entry" + juce::String(static_cast<int>(e)));
        if (entry.rate == 0.0)
        {
            source.replaceWithText("not audio");
        }
        else
        {
            std::vector<std::vector<float>> channels(static_cast<size_t>(entry.channels),
                                                     std::vector<float>(32, 0.0f));
            for (auto& channel : channels)
                channel[0] = 0.1f * static_cast<float>(e + 1);
            writeWav(source, makeBuffer(channels), entry.rate);
        }
        builder.addFile(source, 9, entry.name);
    }
    auto bundle = folder.getChildFile("bundle.zip");
    // Deleted first, since createOutputStream on an existing file writes after its old content.
    bundle.deleteFile();
    auto stream = bundle.createOutputStream();
    builder.writeToStream(*stream, nullptr);
    return bundle;
}

// The "__MACOSX/._" entry is passed over even at the right rate. A three-channel entry fails the
// whole load although a stereo one follows. The upper-case "WAV" name is not matched. A text entry
// whose name contains "wav" is tried and refused by its content.
const BundleCase bundleCases[] = {
    {"the entry at the processing rate",
     {{"ir_44k.wav", 44100.0, 2}, {"ir_48k.wav", 48000.0, 2}},
     48000.0,
     1,
     ""},
    {"a mono entry", {{"ir_48k.wav", 48000.0, 1}}, 48000.0, 0, ""},
    {"no entry at the processing rate",
     {{"ir_44k.wav", 44100.0, 2}, {"ir_48k.wav", 48000.0, 2}},
     96000.0,
     -1,
     "Failed loading: check your zip file bundle.zip contains 32-bit float .wav files with matching sample "
     "rates"},
    {"resource forks are passed over",
     {{"__MACOSX/._ir_48k.wav", 48000.0, 2}, {"ir_48k.wav", 48000.0, 2}},
     48000.0,
     1,
     ""},
    {"a multichannel entry decides",
     {{"folder/ir_48k.wav", 48000.0, 3}, {"ir_48k.wav", 48000.0, 2}},
     48000.0,
     -1,
     "Failed loading: wav file folder/ir_48k.wav is multichannel. For multichannel operation use a .cfg "
     "file"},
    {"the first entry at the rate wins",
     {{"a_48k.wav", 48000.0, 2}, {"b_48k.wav", 48000.0, 2}},
     48000.0,
     0,
     ""},
    {"wav matches with case",
     {{"IR_48K.WAV", 48000.0, 2}},
     48000.0,
     -1,
     "Failed loading: check your zip file bundle.zip contains 32-bit float .wav files with matching sample "
     "rates"},
    {"any name with wav is tried, its content decides",
     {{"wavs/readme.txt", 0.0, 0}, {"wavs/ir.aif.wav", 48000.0, 2}},
     48000.0,
     1,
     ""},
    {"an empty bundle",
     {},
     48000.0,
     -1,
     "Failed loading: check your zip file bundle.zip contains 32-bit float .wav files with matching sample "
     "rates"},
};

class ZipBundleReaderTest : public ::testing::TestWithParam<BundleCase>
{
protected:
    // Registers the basic formats so the manager can open the WAV entries.
    ZipBundleReaderTest() { formats.registerBasicFormats(); }

    // The File is passed beside the stream because the result's file fields and the error
    // message's name come from it.
    tl::expected<CFGFile, juce::String> read(const juce::File& bundle, double rate)
    {
        juce::FileInputStream stream(bundle);
        return zavo::readZipBundle(stream, bundle, formats, rate);
    }

    juce::AudioFormatManager formats;
    juce::File folder = makeTempFolder("bundles");
};
} // namespace

TEST_P(ZipBundleReaderTest, LoadsTheEntryRecordedAtTheProcessingRate)
{
    const auto& c = GetParam();
    SCOPED_TRACE(c.what);
    const auto bundle = writeBundle(folder, c.entries);

    const auto set = read(bundle, c.processingRate);

    if (c.expectedEntry < 0)
    {
        ASSERT_FALSE(set.has_value());
        EXPECT_EQ(set.error(), c.expectedMessage);
        return;
    }
    // Streaming error() shows the loader's message if a load that should succeed fails.
    ASSERT_TRUE(set.has_value()) << set.error();
    const auto& entry = c.entries[static_cast<size_t>(c.expectedEntry)];
    EXPECT_EQ(set->file, bundle);
    EXPECT_EQ(set->sampleRate, entry.rate);
    EXPECT_EQ(set->numFileChannels, entry.channels);
    // Two paths are expected even from the mono entry.
    ASSERT_EQ(set->paths.size(), 2u);
    for (const auto& path : set->paths)
    {
        EXPECT_EQ(path.file, bundle);
        // Every path's first sample must carry the chosen entry's marker, for example 0.2f for
        // entry 1.
        EXPECT_FLOAT_EQ(path.impulse.getSample(0, 0), 0.1f * static_cast<float>(c.expectedEntry + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipBundleReaderTest, ::testing::ValuesIn(bundleCases),
                         [](const ::testing::TestParamInfo<BundleCase>& param)
                         { return "case" + std::to_string(param.index); });

TEST_F(ZipBundleReaderTest, RefusesWhatIsNotABundleOrDeclaresAHugeEntry)
{
    const auto message =
        juce::String("Failed loading: check your zip file bundle.zip contains 32-bit float .wav "
                     "files with matching sample rates");
    // Plain text named like a bundle gets the same generic message as a bundle with no matching
    // entry.
    const auto text = folder.getChildFile("bundle.zip");
    text.replaceWithText("not a zip at all");
    EXPECT_EQ(read(text, 48000.0).error(), message);

    // The directory of an otherwise good bundle claims an entry far larger than any impulse:
    // it is passed over unread.
    const auto bundle = writeBundle(folder, {{"ir_48k.wav", 48000.0, 2}});
    // Confirms the bundle loads before patching, so the later failure comes from the patch alone.
    ASSERT_TRUE(read(bundle, 48000.0).has_value());
    juce::MemoryBlock bytes;
    ASSERT_TRUE(bundle.loadFileAsData(bytes));
    auto* data = static_cast<char*>(bytes.getData());
    // The ZIP central-directory header signature. Each such header holds the entry's uncompressed
    // size at byte offset 24, hence the bound i + 28.
    const char directorySignature[] = {'P', 'K', 1, 2};
    bool patched = false;
    for (size_t i = 0; i + 28 <= bytes.getSize(); ++i)
        if (std::memcmp(data + i, directorySignature, 4) == 0)
        {
            // About 2 GiB, far above any impulse; it is written in the machine's byte order over
            // the size field.
            const juce::uint32 huge = 0x7ff00000;
            std::memcpy(data + i + 24, &huge, 4);
            patched = true;
        }
    ASSERT_TRUE(patched);
    ASSERT_TRUE(bundle.replaceWithData(bytes.getData(), bytes.getSize()));
    // The patched bundle is refused with the generic message instead of being read.
    EXPECT_EQ(read(bundle, 48000.0).error(), message);
}
