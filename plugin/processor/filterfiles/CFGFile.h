#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/** One entry of a convolution path's input or output mix list. */
struct ChannelGain
{
    int32_t channel = 0; ///< 0-based channel number
    float gain = 1.0f;   ///< linear factor

    bool operator==(const ChannelGain& other) const noexcept
    {
        return channel == other.channel && gain == other.gain;
    }
};

/** One convolution path: a mono impulse with its input and output routing. */
struct CFGAudioFile
{
    juce::File file;          ///< where the impulse was read from (for a bundle, the bundle)
    int32_t channelIndex = 0; ///< channel of that file holding the impulse
    std::vector<ChannelGain> inputs;
    std::vector<ChannelGain> outputs;
    juce::AudioBuffer<float> impulse; ///< one channel
};

/** One filter set. A default-constructed set is the empty set. */
struct CFGFile
{
    juce::File file;         ///< the ".wav", ".zip" or ".cfg" the set was loaded from
    double sampleRate = 0.0; ///< rate of the impulses as stored in paths
    int32_t bitsPerSample = 0;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t numFileChannels = 0;
    std::vector<double> inputDelays;  ///< milliseconds, by path
    std::vector<double> outputDelays; ///< milliseconds, by path
    std::vector<CFGAudioFile> paths;

    /** True when this differs from the empty set in anything but the file and the bit depth. */
    [[nodiscard]] bool isPresent() const noexcept
    {
        return sampleRate != 0.0 || numInputs != 0 || numOutputs != 0 || numFileChannels != 0 ||
               !inputDelays.empty() || !outputDelays.empty() || !paths.empty();
    }
};

/** The two-path (left to left, right to right) set for a mono or stereo impulse read from file
    (a ".wav", or the ".zip" bundle it came in). */
[[nodiscard]] CFGFile createCFGFileFromStereoBuffer(const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                    int bitsPerSample, const juce::File& file);
