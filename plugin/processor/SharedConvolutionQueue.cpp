/*
 * Creates convolution paths that all push to one shared message queue, and loads their impulses
 * one at a time, preparing each at once so the new impulse is in effect on return.
 */
#include "SharedConvolutionQueue.h"

namespace zavo
{

std::unique_ptr<juce::dsp::Convolution> SharedConvolutionQueue::makeConvolution()
{
    return std::make_unique<juce::dsp::Convolution>(queue);
}

void SharedConvolutionQueue::loadAndPrepare(juce::dsp::Convolution& convolution,
                                            juce::AudioBuffer<float>&& impulse, double impulseRate,
                                            const juce::dsp::ProcessSpec& spec)
{
    // Held across both the load and the preparation, so no other load pushes commands between
    // them.
    const std::scoped_lock lock(pushMutex);
    convolution.loadImpulseResponse(std::move(impulse), impulseRate, juce::dsp::Convolution::Stereo::no,
                                    juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    // The preparation runs the queued load here and now, and installs its engine.
    convolution.prepare(spec);
}

} // namespace zavo
