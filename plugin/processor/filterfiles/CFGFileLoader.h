#pragma once

#include "CFGFile.h"
#include "ImpulseResampler.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <tl/expected.hpp>

namespace zavo
{

/** Where the impulse files a configuration names may lie. */
enum class ImpulsePaths
{
    /** Anywhere: a name resolves beside the configuration, an absolute name stays as it is. */
    anywhere,
    /** Only inside the configuration's own folder once links and ".." are resolved; for
        configurations from untrusted sources such as uploads. */
    insideConfigurationFolder
};

/** What a load aims at, taken from the slot and its processor. */
struct CFGLoadSettings
{
    double processingRate = 0.0; ///< 0 before the first preparation: impulses keep their rate
    /** The rate the slot's convolutions run at. They adapt impulses left at another rate to
        it, so while there is no processing rate the impulses' lengths count at this one. */
    double convolutionRate = 0.0;
    resampling::Quality quality;
    ImpulsePaths impulsePaths = ImpulsePaths::anywhere;
    int numInputChannels = 0;  ///< mix entries for channels from here on are dropped
    int numOutputChannels = 0; ///< likewise for the outputs
};

/** Most impulse samples one configuration may hold in memory, over all paths after
    resampling and over every channel of a file being read. Checked from the files' headers,
    before their samples are read. */
inline constexpr juce::int64 maxConfigurationSamples = juce::int64{1} << 26;

/** Reads a ".cfg" configuration with its impulse files into a filter set, resampled to the
    processing rate. Message thread; keeps no state between loads. Impulse files are opened only
    when they are regular files. When given a stop flag, it asks it between the pieces it reads
    and throws WorkStopped once it is set. */
class CFGFileLoader
{
public:
    CFGFileLoader(juce::AudioFormatManager& formatManager, const resampling::ImpulseResampler& resampler,
                  const StopFlag* stop = nullptr);

    /** The set described by requested (or by its sibling for the processing rate), or the
        message that explains why there is none. */
    [[nodiscard]] tl::expected<CFGFile, juce::String> load(const juce::File& requested,
                                                           const CFGLoadSettings& settings) const;

    /** The first file, in the order the folder lists them, beside requested with the same
        extension whose name contains the tag of processingRate; requested when none does. With
        ImpulsePaths::insideConfigurationFolder, files that resolve outside the folder are passed over. */
    [[nodiscard]] static juce::File chooseConfiguration(const juce::File& requested, double processingRate,
                                                        ImpulsePaths impulsePaths);

private:
    struct ImpulseFile
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
        int bitsPerSample = 0;
    };

    /** Opens an impulse file and checks what its header declares; reads no sample. Lengths
        count at lengthRate, the rate the impulses will be played at. */
    [[nodiscard]] tl::expected<std::unique_ptr<juce::AudioFormatReader>, juce::String>
    openImpulseFile(const juce::File& file, const juce::String& configName, double lengthRate) const;
    [[nodiscard]] tl::expected<ImpulseFile, juce::String> readImpulseFile(juce::AudioFormatReader& reader,
                                                                          const juce::File& file) const;
    [[nodiscard]] tl::expected<void, juce::String> readImpulses(CFGFile& set, std::vector<double>& pathRates,
                                                                const juce::String& configName,
                                                                double lengthRate) const;
    void resampleImpulses(CFGFile& set, const std::vector<double>& pathRates, double lastFileRate,
                          const CFGLoadSettings& settings) const;

    juce::AudioFormatManager& formatManager;
    const resampling::ImpulseResampler& resampler;
    const StopFlag* stop;
};

/** True when file, with links and ".." resolved, lies somewhere inside folder. */
[[nodiscard]] bool isInsideFolder(const juce::File& file, const juce::File& folder);

} // namespace zavo
