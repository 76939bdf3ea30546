/*
 * Builds the filter set for a plain impulse file: two paths, each routing one channel to the same
 * channel with gain 1 through a mono copy of the impulse, with all delays zero.
 */
#include "CFGFile.h"

CFGFile createCFGFileFromStereoBuffer(const juce::AudioBuffer<float>& buffer, double sampleRate,
                                      int bitsPerSample, const juce::File& file)
{
    const int channels = buffer.getNumChannels();
    const int length = buffer.getNumSamples();

    CFGFile set;
    set.file = file;
    set.numFileChannels = channels;
    set.sampleRate = sampleRate;
    set.bitsPerSample = bitsPerSample;
    set.numInputs = channels;
    set.numOutputs = channels;
    set.inputDelays.assign(static_cast<size_t>(channels), 0.0);
    set.outputDelays.assign(static_cast<size_t>(channels), 0.0);

    for (int32_t path = 0; path < 2; ++path)
    {
        CFGAudioFile audioFile;
        audioFile.file = file;
        audioFile.channelIndex = path;
        audioFile.inputs = {{path, 1.0f}};
        audioFile.outputs = {{path, 1.0f}};
        audioFile.impulse.setSize(1, length);
        // With two channels each path takes its own channel; with any other count, mono among
        // them, both paths copy channel 0.
        audioFile.impulse.copyFrom(0, 0, buffer, channels == 2 ? path : 0, 0, length);
        set.paths.push_back(std::move(audioFile));
    }
    return set;
}
