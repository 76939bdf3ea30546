#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <mutex>

namespace zavo
{

/** The background loader that every convolution path of one plug-in instance shares: one
    thread and one command queue, where each path would otherwise start a thread of its own and
    keep a queue of a thousand entries.

    Threading: the framework's queue takes commands from one thread at a time. Loading an
    impulse response is what pushes a command, so loads go through loadAndPrepare(), which
    serialises them. A path's processing on the audio thread would push only while a new engine
    is still pending or an earlier push failed; loadAndPrepare() leaves neither behind, because
    the preparation runs every queued command and takes the new engine at once. */
class SharedConvolutionQueue
{
public:
    /** A convolution path fed by this loader. It must be destroyed before this object. */
    [[nodiscard]] std::unique_ptr<juce::dsp::Convolution> makeConvolution();

    /** Loads impulse into convolution (not stereo, not trimmed, not normalised) and prepares
        it, so the impulse is in effect when this returns. Any thread but the audio thread, and
        only while the audio thread does not process convolution. */
    void loadAndPrepare(juce::dsp::Convolution& convolution, juce::AudioBuffer<float>&& impulse,
                        double impulseRate, const juce::dsp::ProcessSpec& spec);

private:
    juce::dsp::ConvolutionMessageQueue queue;
    std::mutex pushMutex;
};

} // namespace zavo
