/*
 * Plays one slot's installed filter set on the audio thread and exchanges that set with writer
 * threads. The writers prepare(), install(), clear() and setCompensation() are serialised by
 * writerMutex. Before touching parts, each shuts audioClaim and waits for the audio side to
 * release it. prepare() leaves the claim shut, so the slot outputs nothing until a set is
 * installed or cleared. process() mixes the inputs into the paths, keeps a latency-aligned dry
 * copy, then either convolves the paths or passes the dry copy to outputBuffer, counting by the
 * shared samplesProcessed clock.
 */
#include "SlotPlayer.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace zavo
{

SlotPlayer::SlotPlayer(const std::int64_t& samplesProcessedToUse) : samplesProcessed(samplesProcessedToUse) {}

// Every writer must hold writerMutex before calling this; once it returns, the audio thread cannot
// be reading parts.
void SlotPlayer::enterAsWriter() noexcept
{
    audioClaim.shut();
    audioClaim.waitForRelease();
}

void SlotPlayer::prepare(double newSampleRate, int newBlockSize, int newNumChannels)
{
    const std::scoped_lock writer(writerMutex);
    enterAsWriter();
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    numChannels = newNumChannels;
    outputBuffer.setSize(numChannels, blockSize);
    outputBuffer.clear();
}

bool SlotPlayer::install(PreparedSet& prepared)
{
    static_assert(std::is_nothrow_swappable_v<InstalledParts>);
    const std::scoped_lock writer(writerMutex);
    // Only rate, block size and channel count are compared, so a set built before a later
    // preparation is refused and the caller keeps it.
    if (!prepared.setup.isSlotSetupOf({0.0, sampleRate, blockSize, numChannels, 0}))
        return false;

    enterAsWriter();
    // The swap hands the old parts to prepared, so they are destroyed wherever the caller drops
    // prepared, not here under the claim.
    std::swap(parts, prepared.parts);
    autoGainDb.store(prepared.autoGainDb);
    latency.store(prepared.latency);
    pathCount.store(static_cast<int>(parts.cfgFile.paths.size()));
    audioClaim.open();
    return true;
}

void SlotPlayer::clear()
{
    const std::scoped_lock writer(writerMutex);
    enterAsWriter();
    // Emptying the paths makes pathCount zero, and process() then outputs silence.
    parts.cfgFile = CFGFile();
    pathCount.store(0);
    latency.store(0.0f);
    compensation.store(0.0f);
    audioClaim.open();
}

void SlotPlayer::setCompensation(float samples)
{
    const std::scoped_lock writer(writerMutex);
    const int numLines = parts.pathBuffer.getNumChannels();
    // Negative delays are clamped to zero for the comparison, so a request equal to the current
    // delay only updates the published figure.
    if (numLines == 0 || parts.compensationDelayLine.getDelay() == std::max(0.0f, samples))
    {
        compensation.store(samples);
        return;
    }

    // A line for the new delay, made here where allocating is allowed; the audio thread finds
    // it ready, starting from silence.
    DelayLine line;
    line.prepare(numLines, blockSize);
    line.tune(samples);

    // A writer only for the exchange; a slot left silent by a preparation stays so.
    const bool wasShut = audioClaim.shut();
    audioClaim.waitForRelease();
    // After the swap, line holds the old delay line, which is freed when this function returns, on
    // this thread.
    std::swap(parts.compensationDelayLine, line);
    compensation.store(samples);
    if (!wasShut)
        audioClaim.open();
}

SlotSetup SlotPlayer::getSetup() const
{
    const std::scoped_lock writer(writerMutex);
    // processingRate and numInputChannels stay zero: they are not the slot's to know, and
    // isSlotSetupOf ignores them.
    SlotSetup setup;
    setup.sampleRate = sampleRate;
    setup.blockSize = blockSize;
    setup.numChannels = numChannels;
    return setup;
}

//==============================================================================
void SlotPlayer::convolvePaths(int n, bool switchOff) noexcept
{
    auto& crossfade = parts.crossfade;
    const bool fading = crossfade.isFading();
    // Outside a fade, the crossfade decides whether any convolution is needed; if not, pathBuffer
    // keeps each path's delayed input as its output.
    if (!fading && !crossfade.needsConvolution())
    {
        crossfade.follow(switchOff); // the paths pass their input through
        return;
    }
    if (fading)
        crossfade.advance(n);

    auto* signal = parts.groupInput.getWritePointer(0);
    auto& outputs = parts.groupOutputs;
    for (auto& group : parts.pathGroups)
    {
        // A set installed while the others play counts on from where they are.
        if (!group.convolver->hasStarted())
            group.convolver->startAt(samplesProcessed);
        // The group's input is copied out first because the convolver writes into pathBuffer,
        // including the front path's own channel. Every path in a group reads the same signal, so
        // the front path stands for all of them.
        std::copy_n(parts.pathBuffer.getReadPointer(group.paths.front()), n, signal);
        for (size_t i = 0; i < group.paths.size(); ++i)
            outputs[i] = parts.pathBuffer.getWritePointer(group.paths[i]);
        group.convolver->process(signal, outputs.data(), n);
        if (fading)
            for (size_t i = 0; i < group.paths.size(); ++i)
                crossfade.mix(signal, outputs[i], n);
    }

    if (!fading)
        crossfade.follow(switchOff);
}

bool SlotPlayer::process(const juce::AudioBuffer<float>& input, int n, bool slotBypassed,
                         bool performanceMode, bool renderingOffline) noexcept
{
    auto& pathBuffer = parts.pathBuffer;
    auto& dryBuffer = parts.dryBuffer;
    const auto& paths = parts.cfgFile.paths;
    // A block longer than the prepared buffers, or an empty slot, yields a silent outputBuffer and
    // false.
    if (!holdsSet() || n > outputBuffer.getNumSamples() || n > pathBuffer.getNumSamples() ||
        n > dryBuffer.getNumSamples())
    {
        outputBuffer.clear();
        return false;
    }

    const int hostChannels = input.getNumChannels();
    const int numPaths = static_cast<int>(paths.size());
    const int pathChannels = pathBuffer.getNumChannels();

    // Only what this block uses; the delay lines were tuned by the writers.
    pathBuffer.clear(0, n);
    dryBuffer.clear(0, n);

    // Path by path, block by block: the mix, the path's input delay, the compensation.
    for (int p = 0; p < std::min(numPaths, pathChannels); ++p)
    {
        auto* path = pathBuffer.getWritePointer(p);
        // For example, an entry for channel 1 with gain 0.5 adds half of input channel 1 to this
        // path; entries naming channels the host lacks are skipped.
        for (const auto& entry : paths[static_cast<size_t>(p)].inputs)
            if (entry.channel >= 0 && entry.channel < hostChannels)
                juce::FloatVectorOperations::addWithMultiply(path, input.getReadPointer(entry.channel),
                                                             entry.gain, n);
        parts.inputDelayLines[static_cast<size_t>(p)].process(0, path, n);
        parts.compensationDelayLine.process(p, path, n);
    }

    const int dryChannels = std::min(hostChannels, dryBuffer.getNumChannels());
    for (int c = 0; c < dryChannels; ++c)
    {
        auto* dry = dryBuffer.getWritePointer(c);
        // Dry channel c is taken from path c after its input and compensation delays. It must be
        // copied before convolvePaths overwrites pathBuffer in place.
        std::copy_n(pathBuffer.getReadPointer(c), n, dry);
        parts.latencyDelayLine.process(c, dry, n);
    }

    convolvePaths(n, performanceMode && slotBypassed);

    outputBuffer.clear(0, n);
    const int outputChannels = outputBuffer.getNumChannels();
    auto& outputDelayLines = parts.outputDelayLines;

    // Each path's wet signal goes through its output delay and is summed into the output channels
    // its entries name, scaled by their gains.
    if (!slotBypassed && !renderingOffline)
    {
        for (int p = 0; p < std::min(numPaths, pathChannels); ++p)
        {
            auto* wet = pathBuffer.getWritePointer(p);
            outputDelayLines[static_cast<size_t>(p)].process(0, wet, n);
            for (const auto& entry : paths[static_cast<size_t>(p)].outputs)
                if (entry.channel >= 0 && entry.channel < outputChannels)
                    juce::FloatVectorOperations::addWithMultiply(outputBuffer.getWritePointer(entry.channel),
                                                                 wet, entry.gain, n);
        }
    }
    else
    {
        // When bypassed or rendering offline, the dry copy is output instead, limited to the
        // channels every buffer and delay line has.
        const int channels = std::min({hostChannels, dryBuffer.getNumChannels(),
                                       static_cast<int>(outputDelayLines.size()), outputChannels});
        for (int c = 0; c < channels; ++c)
        {
            auto* out = outputBuffer.getWritePointer(c);
            std::copy_n(dryBuffer.getReadPointer(c), n, out);
            outputDelayLines[static_cast<size_t>(c)].process(0, out, n);
        }
    }
    return true;
}

} // namespace zavo
