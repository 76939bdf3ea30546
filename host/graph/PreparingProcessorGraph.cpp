#include "PreparingProcessorGraph.h"

void PreparingProcessorGraph::prepareToPlay(double sampleRate, int estimatedSamplesPerBlock)
{
    const juce::ScopedLock lock(getCallbackLock());
    juce::AudioProcessorGraph::prepareToPlay(sampleRate, estimatedSamplesPerBlock);
    preparedFor = std::make_pair(sampleRate, estimatedSamplesPerBlock);
}

void PreparingProcessorGraph::releaseResources()
{
    const juce::ScopedLock lock(getCallbackLock());
    juce::AudioProcessorGraph::releaseResources();
    preparedFor.reset();
}

void PreparingProcessorGraph::forgetPreparedNodes()
{
    jassert(getNumNodes() == 0);

    const juce::ScopedLock lock(getCallbackLock());
    if (!preparedFor.has_value())
        return;

    // A release and a preparation with the same settings empty the framework's record of
    // prepared identifiers; with no node in the graph, neither reaches a plug-in.
    const auto [rate, samplesPerBlock] = *preparedFor;
    juce::AudioProcessorGraph::releaseResources();
    juce::AudioProcessorGraph::prepareToPlay(rate, samplesPerBlock);
}
