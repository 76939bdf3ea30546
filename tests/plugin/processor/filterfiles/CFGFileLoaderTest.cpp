/*
 * Exercises the .cfg loader end to end: choosing a sibling configuration by its rate tag, reading
 * each path's channel from shared or separate WAV files, the exact message for each failure,
 * length limits counted at the playing rate, resampling that keeps the gain, and confinement of
 * impulse paths to the configuration's folder. The fixture writes text and WAV files into a
 * temporary folder and builds a fresh CFGFileLoader for every load from its format manager and a
 * resampler. Two test resamplers, one returning nothing and one recording its calls and
 * decimating, let the tests observe how the loader uses resampling.
 */
#include "CFGFileLoader.h"
#include "CFGFileParser.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

using namespace zavo::test;
using zavo::CFGFileLoader;
using zavo::CFGLoadSettings;
using zavo::ImpulsePaths;
using zavo::resampling::ImpulseResampler;
using zavo::resampling::Phase;
using zavo::resampling::Quality;

namespace
{
/** Stands in for a resampler that cannot produce anything. */
struct NothingResampler : ImpulseResampler
{
    // Ignores its input and returns an empty buffer.
    // KeepsTheFileRateWhenNoResampledImpulseCanBeHad relies on this to show that the loader then
    // keeps the file's own rate and samples.
    juce::AudioBuffer<float> resample(const juce::AudioBuffer<float>&, double, double,
                                      const Quality&) const override
    {
        return {};
    }
};

/** Remembers what it was asked and returns every other sample, as a 2:1 resampler would. */
struct RecordingResampler : ImpulseResampler
{
    // Keeps only channel 0 and takes samples 0, 2, 4, and so on. A 64-sample impulse comes back as
    // 32 samples, so left's peak at index 2 moves to index 1.
    juce::AudioBuffer<float> resample(const juce::AudioBuffer<float>& impulse, double sourceRate,
                                      double destinationRate, const Quality& quality) const override
    {
        // Calls are recorded in order, so a test can count how many paths actually needed
        // resampling.
        calls.push_back({sourceRate, destinationRate, quality});
        // Integer division drops an odd last sample: 65 samples would give 32.
        juce::AudioBuffer<float> half(1, impulse.getNumSamples() / 2);
        for (int i = 0; i < half.getNumSamples(); ++i)
            half.setSample(0, i, impulse.getSample(0, 2 * i));
        return half;
    }

    // One entry per resample call, holding the arguments the loader passed.
    struct Call
    {
        double sourceRate;
        double destinationRate;
        Quality quality;
    };
    // This is mutable because resample is a const override yet still has to append to the list.
    mutable std::vector<Call> calls;
};

// Copies one channel into a vector so that EXPECT_EQ can compare it with the vectors the WAV files
// were written from.
std::vector<float> samplesOf(const juce::AudioBuffer<float>& buffer, int channel = 0)
{
    return {buffer.getReadPointer(channel), buffer.getReadPointer(channel) + buffer.getNumSamples()};
}

// Holds a format manager, the SoX resampler used by default, a temporary folder and two test
// impulses.
class CFGFileLoaderTest : public ::testing::Test
{
protected:
    // Registering the basic formats is what gives the loader a reader for the WAV files the tests
    // write.
    CFGFileLoaderTest() { formats.registerBasicFormats(); }

    // An empty `in` selects the fixture folder. The confinement and sibling tests pass another
    // folder here instead.
    juce::File writeText(const juce::String& name, const juce::String& text, juce::File in = {})
    {
        auto file = (in == juce::File() ? folder : in).getChildFile(name);
        file.replaceWithText(text, false, false, nullptr);
        return file;
    }

    // Writes the channels at fileRate. Tests that need a different bit depth call writeWav
    // directly.
    juce::File writeImpulses(const juce::String& name, const std::vector<std::vector<float>>& channels,
                             double fileRate = 48000.0, juce::File in = {})
    {
        auto file = (in == juce::File() ? folder : in).getChildFile(name);
        writeWav(file, makeBuffer(channels), fileRate);
        return file;
    }

    // Eight input and output channels keep every mix entry of these configurations. A rate of 0.0
    // stands for a slot that has not yet been prepared.
    [[nodiscard]] CFGLoadSettings settingsAt(double rate) const
    {
        CFGLoadSettings settings;
        settings.processingRate = rate;
        settings.numInputChannels = 8;
        settings.numOutputChannels = 8;
        return settings;
    }

    // Each call builds a new loader, so no state carries over from one load to the next. The
    // result is either the loaded set or the error text.
    tl::expected<CFGFile, juce::String> load(const juce::File& file, const CFGLoadSettings& settings,
                                             const ImpulseResampler& resampler)
    {
        return CFGFileLoader(formats, resampler).load(file, settings);
    }

    // Loads at the given rate with the SoX resampler and the fixture's eight-channel settings.
    tl::expected<CFGFile, juce::String> load(const juce::File& file, double rate = 48000.0)
    {
        return load(file, settingsAt(rate), soxr);
    }

    juce::AudioFormatManager formats;
    zavo::resampling::SoxrImpulseResampler soxr;
    juce::File folder = makeTempFolder("cfg");
    // The two impulses differ in position and height (right has 0.25 at sample 5), so a test can
    // tell which file channel a path was read from.
    const std::vector<float> left = makeImpulse(64, 2, 0.5f);
    const std::vector<float> right = makeImpulse(64, 5, 0.25f);
};
} // namespace

// Sibling tags follow the rate in kHz with its dot dropped: 48000 gives _48, 96000 gives _96 and
// 44100 gives _441. reverb_48.txt is never chosen because its extension differs.
TEST_F(CFGFileLoaderTest, ChoosesTheSiblingTaggedWithTheProcessingRate)
{
    const auto reverb441 = writeText("reverb_441.cfg", "");
    const auto reverb48 = writeText("reverb_48.cfg", "");
    const auto reverb96 = writeText("reverb_96.cfg", "");
    writeText("reverb_48.txt", "");
    // ImpulsePaths::anywhere lets any sibling be chosen, whatever it resolves to.
    const auto choose = [](const juce::File& file, double rate)
    { return CFGFileLoader::chooseConfiguration(file, rate, ImpulsePaths::anywhere); };

    EXPECT_EQ(choose(reverb441, 48000.0), reverb48);
    EXPECT_EQ(choose(reverb48, 96000.0), reverb96);
    // No sibling carries _22 or a similar tag, so the file passed in is returned unchanged.
    EXPECT_EQ(choose(reverb96, 22050.0), reverb96) << "no tag for the rate: the file asked for";

    const auto other = makeTempFolder("siblings");
    const auto room = writeText("room_441.cfg", "", other);
    const auto hall = writeText("hall_48.cfg", "", other);
    // The stem before the tag is not compared, so room_441.cfg at 48 kHz leads to hall_48.cfg.
    EXPECT_EQ(choose(room, 48000.0), hall) << "only the extension and the tag count";
    const auto upper = writeText("room.CFG", "", other);
    // Because of the upper-case extension, none of the .cfg siblings are considered.
    EXPECT_EQ(choose(upper, 48000.0), upper) << "extensions compare with case";
}

TEST_F(CFGFileLoaderTest, TakesEachPathsChannelFromOneSharedFile)
{
    const auto stereo = writeImpulses("stereo.wav", {left, right});
    // The header holds the rate, inputs and outputs, followed by input delays, output delays, then
    // per path a file, a channel index, an input list and an output list. A blank line between
    // paths is skipped, which gives four paths. The Windows-style path still resolves to the
    // stereo.wav beside the .cfg.
    const auto cfg =
        writeText("room_48.cfg", "48000 2 2\n1.5 0 2\n0 0 0 1\n"
                                 "stereo.wav\n0\n0\n0\n\nstereo.wav\n1\n1\n1\n"
                                 "stereo.wav\n0\n0.5\n1.5\nC:\\far\\away\\stereo.wav\n1\n1\n0\n");

    const auto set = load(cfg);

    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_EQ(set->file, cfg);
    EXPECT_EQ(set->sampleRate, 48000.0);
    EXPECT_EQ(set->bitsPerSample, 32);
    EXPECT_EQ(set->numInputs, 2);
    EXPECT_EQ(set->numOutputs, 2);
    EXPECT_EQ(set->numFileChannels, 2);
    // The delay lines are kept as read, with three and four values, even though the header counts
    // two inputs and two outputs.
    EXPECT_EQ(set->inputDelays, (std::vector<double>{1.5, 0.0, 2.0}));
    EXPECT_EQ(set->outputDelays, (std::vector<double>{0.0, 0.0, 0.0, 1.0}));
    ASSERT_EQ(set->paths.size(), 4u);
    const int channels[] = {0, 1, 0, 1};
    for (size_t p = 0; p < 4; ++p)
    {
        EXPECT_EQ(set->paths[p].file, stereo);
        EXPECT_EQ(set->paths[p].channelIndex, channels[p]);
        EXPECT_EQ(samplesOf(set->paths[p].impulse), channels[p] == 0 ? left : right) << "path " << p;
    }
    // In a mix entry, the whole part is the channel and the fraction is the gain: 0.5 means
    // channel 0 at 0.5, and 1.5 means channel 1 at 0.5.
    EXPECT_EQ(set->paths[2].inputs, (std::vector<ChannelGain>{{0, 0.5f}}));
    EXPECT_EQ(set->paths[2].outputs, (std::vector<ChannelGain>{{1, 0.5f}}));
}

TEST_F(CFGFileLoaderTest, ReadsSeveralFilesEachForItsPath)
{
    writeImpulses("left.wav", {left});
    // Written at 24 bits, so bitsPerSample reflects this file, and sample 5 only matches within
    // quantisation.
    writeWav(folder.getChildFile("right.wav"), makeBuffer({left, right}), 48000.0, 24);
    const auto cfg = writeText("pair.cfg", "0 2 2\n0 0\n0 0\nleft.wav\n0\n0\n0\nright.wav\n1\n1\n1\n");

    const auto set = load(cfg);

    ASSERT_TRUE(set.has_value()) << set.error();
    ASSERT_EQ(set->paths.size(), 2u);
    EXPECT_EQ(samplesOf(set->paths[0].impulse), left);
    EXPECT_EQ(set->paths[1].file, folder.getChildFile("right.wav"));
    EXPECT_NEAR(set->paths[1].impulse.getSample(0, 5), 0.25f, 1.0e-6f);
    EXPECT_EQ(set->bitsPerSample, 24) << "from the file read last";
    EXPECT_EQ(set->numFileChannels, 2);
}

// Each case writes case.cfg afresh and checks the full message text, including the 1-based path
// number.
TEST_F(CFGFileLoaderTest, ExplainsEveryFailure)
{
    writeImpulses("stereo.wav", {left, right});
    writeImpulses("mono.wav", {left});
    writeText("text.wav", "not audio");
    const auto lying = writeImpulses("lying.wav", {left, right});
    {
        juce::MemoryBlock bytes;
        lying.loadFileAsData(bytes);
        auto* data = static_cast<char*>(bytes.getData());
        // The scan skips the 12-byte RIFF header, finds the "data" chunk and replaces its size
        // with one far beyond the file's length.
        for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
            if (std::memcmp(data + i, "data", 4) == 0)
            {
                const juce::uint32 huge = 0x7ffffff0;
                std::memcpy(data + i + 4, &huge, 4);
                break;
            }
        lying.replaceWithData(bytes.getData(), bytes.getSize());
    }
    // 65 channels of 8 samples, which the loader reports with the same message as the lying
    // header.
    std::vector<std::vector<float>> tooMany(65, std::vector<float>(8, 0.1f));
    writeImpulses("many.wav", tooMany);
    writeImpulses("long.wav", {std::vector<float>(262200, 0.1f)});
    // 1 << 23 samples, already above 4194304 at the file's own rate of 96 kHz.
    juce::AudioBuffer<float> longSamples(1, 1 << 23);
    juce::FloatVectorOperations::fill(longSamples.getWritePointer(0), 0.01f, longSamples.getNumSamples());
    writeWav(folder.getChildFile("long96.wav"), longSamples, 96000.0);
    juce::String longPaths = "0 1 1\n0\n0\n";
    // Each path alone is accepted, but maxPaths copies together exceed the total impulse length.
    for (size_t p = 0; p < zavo::configurationLimits::maxPaths; ++p)
        longPaths << "long.wav\n0\n0\n0\n";
    std::string huge = "0 1 1\n";
    // Lines are appended until the text is strictly larger than maxTextBytes.
    while (static_cast<juce::int64>(huge.size()) <= zavo::configurationLimits::maxTextBytes)
        huge += "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";

    const std::pair<juce::String, juce::String> cases[] = {
        {"0 1 1\n0\n0\nmissing.wav\n0\n0\n0\n",
         "Failed loading: file missing.wav does not exist or filename spelled incorrectly - check your .cfg"},
        {"0 1 1\n0\n0\n  \n0\n0\n0\n",
         "Failed loading: file " + folder.getFileName() +
             " does not exist or filename spelled incorrectly - check your .cfg"},
        {"0 1 1\n0\n0\nstereo.wav\n0\n0\n0\nstereo.wav\n2\n0\n0\n",
         "Failed loading: index 2 to read from does not exist in the audio file stereo.wav - check your "
         ".cfg"},
        {"0 1 1\n0\n0\nstereo.wav\n-1\n0\n0\n", "Failed loading: index -1 to read from does not exist in the "
                                                "audio file stereo.wav - check your .cfg"},
        {"0 1 1\n0\n0\nstereo.wav\n1\n0\n0\nmono.wav\n1\n0\n0\n",
         "Failed loading: index 1 to read from does not exist in the audio file mono.wav - check your .cfg"},
        {"0 1 1\n0\n0\ntext.wav\n0\n0\n0\n", "Failed loading: text.wav is not a readable WAV file"},
        {"0 1 1\n0\n0\nlying.wav\n0\n0\n0\n",
         "Failed loading: check your wav file lying.wav is 32-bit float"},
        {"0 1 1\n0\n0\nmany.wav\n0\n0\n0\n", "Failed loading: check your wav file many.wav is 32-bit float"},
        {"0 1 1\n0\n0\nlong96.wav\n0\n0\n0\n",
         "Failed loading: wav file long96.wav is too long: it holds more than 4194304 samples"},
        {"0 1 1\n0\n0\nstereo.wav\n0\n0\n-2\n", "Failed loading: channel -2 in the mix lists of path 1 in "
                                                "case.cfg is out of range - check your .cfg"},
        {"0 1 1\nnan\n0\nstereo.wav\n0\n0\n0\n",
         "Failed loading: input delay of path 1 in case.cfg is not between 0 and 1000 ms - check your .cfg"},
        {"48000 2 2\n0 0\n0 0\n\n\n",
         "Failed loading: case.cfg describes no convolution path - check your .cfg"},
        {"", "Failed loading: case.cfg describes no convolution path - check your .cfg"},
        {longPaths, "Failed loading: the impulses named by case.cfg are too long - check your .cfg"},
        {juce::String(huge), "Failed loading: case.cfg is too large for a .cfg file"},
    };
    for (const auto& [text, message] : cases)
    {
        const auto set = load(writeText("case.cfg", text));
        ASSERT_FALSE(set.has_value()) << text.substring(0, 80);
        EXPECT_EQ(set.error(), message);
    }
    // A file that does not exist reads like an empty one, so it gets the "no convolution path"
    // message.
    EXPECT_EQ(load(folder.getChildFile("absent.cfg")).error(),
              "Failed loading: absent.cfg describes no convolution path - check your .cfg");
}

TEST_F(CFGFileLoaderTest, CountsImpulseLengthsAtTheRateTheyWillPlayAt)
{
    // Six times longer at 48 kHz than the 4194304 samples an impulse may hold; fine at 8 kHz.
    writeImpulses("slow.wav", {std::vector<float>(700000, 0.01f)}, 8000.0);
    const auto cfg = writeText("slow.cfg", "0 1 1\n0\n0\nslow.wav\n0\n0\n0\n");
    const juce::String tooLong = "Failed loading: wav file slow.wav is too long: at the processing rate of "
                                 "48000 Hz it would hold more than 4194304 samples";

    EXPECT_EQ(load(cfg, 48000.0).error(), tooLong);

    // Before the first preparation the impulses keep their rate, and the slot's convolutions
    // adapt them to the rate they run at.
    auto unprepared = settingsAt(0.0);
    // With a processing rate of 0, the length check uses convolutionRate instead.
    unprepared.convolutionRate = 48000.0;
    EXPECT_EQ(load(cfg, unprepared, soxr).error(), tooLong);
    unprepared.convolutionRate = 8000.0;
    const auto set = load(cfg, unprepared, soxr);
    ASSERT_TRUE(set.has_value()) << set.error();
    // Below the limit at 8 kHz, the impulse keeps all its samples and is not resampled.
    EXPECT_EQ(set->paths.front().impulse.getNumSamples(), 700000);
}

TEST_F(CFGFileLoaderTest, ResamplesToTheProcessingRateAndKeepsTheGain)
{
    // A smooth impulse: its sum is the filter's gain at zero frequency, which must survive.
    std::vector<float> smooth(960);
    for (size_t i = 0; i < smooth.size(); ++i)
        smooth[i] = static_cast<float>(std::exp(-static_cast<double>(i) / 100.0) * 0.01);
    writeImpulses("hall.wav", {smooth, smooth}, 96000.0);
    const auto cfg = writeText("hall.cfg", "0 2 2\n0 0\n0 0\nhall.wav\n0\n0\n0\nhall.wav\n1\n1\n1\n");

    const auto set = load(cfg, 48000.0);

    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_EQ(set->sampleRate, 48000.0);
    const double originalSum = std::accumulate(smooth.begin(), smooth.end(), 0.0);
    for (const auto& path : set->paths)
    {
        // Halving the rate halves the length: 960 becomes about 480, with 2 samples of slack for
        // filter edges.
        EXPECT_NEAR(path.impulse.getNumSamples(), 480, 2);
        const auto samples = samplesOf(path.impulse);
        EXPECT_NEAR(std::accumulate(samples.begin(), samples.end(), 0.0), originalSum, originalSum * 1.0e-3);
        // Sample 100 at 48 kHz corresponds to sample 200 at 96 kHz. Doubling the amplitude is what
        // keeps the sum equal when half the samples remain.
        EXPECT_NEAR(samples[100], 2.0 * smooth[200], 2.0e-4) << "doubled in amplitude";
    }
}

TEST_F(CFGFileLoaderTest, HandsTheSlotSettingsToTheResamplerOnlyWhenTheRatesDiffer)
{
    writeImpulses("a.wav", {left}, 96000.0);
    writeImpulses("b.wav", {right}, 48000.0);
    const auto cfg = writeText("ab.cfg", "0 1 1\n0\n0\na.wav\n0\n0\n0\nb.wav\n0\n0\n0\n");
    auto settings = settingsAt(48000.0);
    // These quality values are passed through unchanged, as the checks on the recorded call show.
    settings.quality = {10.0, 120.0, Phase::minimum};
    const RecordingResampler recorder;

    const auto set = load(cfg, settings, recorder);

    ASSERT_TRUE(set.has_value()) << set.error();
    ASSERT_EQ(recorder.calls.size(), 1u) << "b.wav is at the processing rate already";
    EXPECT_EQ(recorder.calls[0].sourceRate, 96000.0);
    EXPECT_EQ(recorder.calls[0].destinationRate, 48000.0);
    EXPECT_EQ(recorder.calls[0].quality.transitionBandPercent, 10.0);
    EXPECT_EQ(recorder.calls[0].quality.attenuationDb, 120.0);
    EXPECT_EQ(recorder.calls[0].quality.phase, Phase::minimum);
    EXPECT_EQ(set->sampleRate, 48000.0);
    // The recorder moves left[2] to index 1 and the loader doubles it for the 2:1 rate ratio.
    // Multiplying by two is exact in float, so EXPECT_EQ can be used.
    EXPECT_EQ(set->paths[0].impulse.getSample(0, 1), 2.0f * left[2]);
    EXPECT_EQ(samplesOf(set->paths[1].impulse), right);
}

TEST_F(CFGFileLoaderTest, KeepsTheFileRateWhenNoResampledImpulseCanBeHad)
{
    writeImpulses("hall.wav", {left, right}, 96000.0);
    const auto cfg = writeText("hall.cfg", "0 2 2\n0 0\n0 0\nhall.wav\n0\n0\n0\nhall.wav\n1\n1\n1\n");

    // An empty result from the resampler and an unprepared rate of 0.0 both end with the 96 kHz
    // file rate unchanged.
    const auto fallback = load(cfg, settingsAt(48000.0), NothingResampler());
    const auto unprepared = load(cfg, 0.0);

    for (const auto* set : {&fallback, &unprepared})
    {
        ASSERT_TRUE(set->has_value()) << set->error();
        EXPECT_EQ((*set)->sampleRate, 96000.0);
        EXPECT_EQ(samplesOf((*set)->paths[0].impulse), left) << "no correction of the gain";
        EXPECT_EQ(samplesOf((*set)->paths[1].impulse), right);
    }
}

TEST_F(CFGFileLoaderTest, DropsMixEntriesForChannelsTheSlotLacks)
{
    writeImpulses("stereo.wav", {left, right});
    // With the slot narrowed to two channels, input 5 is dropped, output 1 keeps gain 1, and 4.5
    // (channel 4 at gain 0.5) is dropped.
    const auto cfg = writeText("wide.cfg", "0 6 6\n0\n0\nstereo.wav\n0\n0 1 5\n1 4.5\n");
    auto settings = settingsAt(48000.0);
    settings.numInputChannels = 2;
    settings.numOutputChannels = 2;

    const auto set = load(cfg, settings, soxr);

    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_EQ(set->paths[0].inputs, (std::vector<ChannelGain>{{0, 1.0f}, {1, 1.0f}}));
    EXPECT_EQ(set->paths[0].outputs, (std::vector<ChannelGain>{{1, 1.0f}}));
}

TEST_F(CFGFileLoaderTest, ConfinedConfigurationsReachNothingOutsideTheirFolder)
{
    const auto upload = folder.getChildFile("upload");
    upload.createDirectory();
    const auto outside = writeImpulses("outside.wav", {left, right});
    writeImpulses("inside.wav", {left, right}, 48000.0, upload);
    const auto link = upload.getChildFile("link.wav");
    std::filesystem::create_symlink(outside.getFullPathName().toStdString(),
                                    link.getFullPathName().toStdString());
    const auto linkedFolder = upload.getChildFile("linked");
    std::filesystem::create_directory_symlink(folder.getFullPathName().toStdString(),
                                              linkedFolder.getFullPathName().toStdString());

    // Confinement rejects any impulse that resolves outside the folder holding the .cfg, whether
    // it gets there by an absolute path, parent steps or a symlink.
    auto confined = settingsAt(48000.0);
    confined.impulsePaths = ImpulsePaths::insideConfigurationFolder;
    const auto outsideMessage = [](const juce::String& name)
    { return "Failed loading: file " + name + " lies outside the folder of the .cfg - check your .cfg"; };

    const std::pair<juce::String, juce::String> cases[] = {
        {"/tmp", outsideMessage("tmp")},
        {"link.wav", outsideMessage("link.wav")},
        {"sub/..", outsideMessage(folder.getFileName())},
        {"..\\..", outsideMessage(folder.getFileName())},
    };
    for (const auto& [name, message] : cases)
    {
        // Every case uses the same up.cfg inside upload, changing only the file line.
        const auto cfg = writeText("up.cfg", "0 2 2\n0\n0\n" + name + "\n0\n0\n0\n", upload);
        const auto set = load(cfg, confined, soxr);
        ASSERT_FALSE(set.has_value()) << name;
        EXPECT_EQ(set.error(), message) << name;
    }
    const auto linking = writeText("up.cfg", "0 2 2\n0\n0\nlink.wav\n0\n0\n0\n", upload);
    // The unconfined default follows the symlink out of the folder.
    EXPECT_TRUE(load(linking, settingsAt(48000.0), soxr).has_value())
        << "a file the user opened may link out";

    const auto inside = writeText("in.cfg", "0 2 2\n0\n0\ninside.wav\n0\n0\n0\n", upload);
    EXPECT_TRUE(load(inside, confined, soxr).has_value());

    // A configuration reached through a link out of the folder is refused as well.
    const auto linkedCfg = writeText("far_48.cfg", "0 2 2\n0\n0\noutside.wav\n0\n0\n0\n");
    std::filesystem::create_symlink(linkedCfg.getFullPathName().toStdString(),
                                    upload.getChildFile("near_48.cfg").getFullPathName().toStdString());
    // Under confinement, near_48.cfg is passed over because it links out of upload, so in.cfg is
    // returned.
    EXPECT_EQ(CFGFileLoader::chooseConfiguration(inside, 48000.0, ImpulsePaths::insideConfigurationFolder),
              inside);
    const auto viaLink = load(upload.getChildFile("near_48.cfg"), confined, soxr);
    ASSERT_FALSE(viaLink.has_value());
    // The refusal names the link itself rather than the file it points to.
    EXPECT_EQ(viaLink.error(), outsideMessage("near_48.cfg"));
}
