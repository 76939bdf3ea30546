#include "SlotLoader.h"

#include "AudioFileReading.h"
#include "CFGFileLoader.h"
#include "FiniteSamples.h"
#include "Params.h"
#include "ZipBundleReader.h"

#include <cmath>
#include <new>

namespace zavo
{

namespace
{
constexpr float maxAutoGainDb = 24.0f;

/** The impulse at the processing rate: interpolated by the framework's resampler and scaled by
    the ratio of the rates, so that its level stays the same. Made in pieces, asking stop
    between them. */
std::vector<float> atProcessingRate(const juce::AudioBuffer<float>& impulse, double impulseRate,
                                    double processingRate, const StopFlag* stop)
{
    const auto* samples = impulse.getReadPointer(0);
    if (impulseRate <= 0.0 || impulseRate == processingRate)
        return {samples, samples + impulse.getNumSamples()};

    const auto ratio = impulseRate / processingRate;
    auto source = impulse;
    juce::MemoryAudioSource memorySource(source, false);
    juce::ResamplingAudioSource resampler(&memorySource, false, 1);
    const auto length = juce::roundToInt(std::max(1.0, impulse.getNumSamples() / ratio));
    resampler.setResamplingRatio(ratio);
    resampler.prepareToPlay(length, impulseRate);
    juce::AudioBuffer<float> resampled(1, length);
    constexpr int piece = 1 << 16;
    for (int start = 0; start < length; start += piece)
    {
        StopFlag::throwIfSet(stop);
        resampler.getNextAudioBlock({&resampled, start, std::min(piece, length - start)});
    }
    resampled.applyGain(static_cast<float>(ratio));

    const auto* result = resampled.getReadPointer(0);
    return {result, result + length};
}

/** Index of the first sample whose magnitude beats every earlier one, over all paths. */
int findPeakIndex(const std::vector<CFGAudioFile>& paths)
{
    int peakIndex = 0;
    float peak = 0.0f;
    for (const auto& path : paths)
        for (int channel = 0; channel < path.impulse.getNumChannels(); ++channel)
        {
            const auto* samples = path.impulse.getReadPointer(channel);
            for (int i = 0; i < path.impulse.getNumSamples(); ++i)
                if (std::abs(samples[i]) > peak)
                {
                    peak = std::abs(samples[i]);
                    peakIndex = i;
                }
        }
    return peakIndex;
}

float delayInSamples(const std::vector<double>& delaysMs, size_t path, double sampleRate)
{
    return path < delaysMs.size() ? static_cast<float>(delaysMs[path] * sampleRate / 1000.0) : 0.0f;
}

bool readTheSameSignal(const CFGFile& set, size_t a, size_t b, double sampleRate)
{
    return set.paths[a].inputs == set.paths[b].inputs &&
           delayInSamples(set.inputDelays, a, sampleRate) == delayInSamples(set.inputDelays, b, sampleRate);
}
} // namespace

SlotLoader::SlotLoader(juce::AudioFormatManager& formatManagerToUse, size_t index)
    : formatManager(formatManagerToUse), slotIndex(index)
{
}

void SlotLoader::setParameters(juce::AudioParameterChoice* reqPhase, juce::AudioParameterFloat* reqAtten,
                               juce::AudioParameterFloat* reqTransBand)
{
    reqPhaseParam = reqPhase;
    reqAttenParam = reqAtten;
    reqTransBandParam = reqTransBand;
}

bool SlotLoader::takesFile(const juce::File& file)
{
    const auto extension = file.getFileExtension();
    return extension == ".wav" || extension == ".zip" || extension == ".cfg";
}

void SlotLoader::confineConfigurationsInside(const juce::File& folder)
{
    const std::scoped_lock lock(confinementMutex);
    confinementFolder = folder;
}

tl::expected<std::shared_ptr<PreparedSet>, juce::String> SlotLoader::read(const juce::File& file,
                                                                          const SlotSetup& setup,
                                                                          float compensation,
                                                                          const StopFlag* stop) const
{
    const auto failed = [&file](const juce::String& reason)
    { return tl::make_unexpected("Failed loading: " + file.getFileName() + reason); };

    // Whatever a reader or the building throws ends here as a failed load, never in the host's
    // event loop or on a loading thread.
    try
    {
        auto set = readFilterSet(file, setup, stop);
        if (!set)
            return tl::make_unexpected(set.error());
        return build(std::move(*set), setup, compensation, stop);
    }
    catch (const WorkStopped&)
    {
        return failed(": the load was stopped");
    }
    catch (const std::bad_alloc&)
    {
        return failed(" needs more memory than is available");
    }
    catch (const std::exception& error)
    {
        return failed(": " + juce::String::fromUTF8(error.what()));
    }
    catch (...)
    {
        return failed(": unknown error");
    }
}

tl::expected<CFGFile, juce::String> SlotLoader::readFilterSet(const juce::File& file, const SlotSetup& setup,
                                                              const StopFlag* stop) const
{
    if (file.exists() && !isRegularFile(file))
        return tl::make_unexpected(notRegularFileMessage(file));

    const auto extension = file.getFileExtension();
    if (extension == ".wav")
        return loadWavFile(file, setup, stop);
    if (extension == ".zip")
    {
        juce::FileInputStream stream(file);
        if (!stream.openedOk())
            return tl::make_unexpected(bundleMessage(file));
        return readZipBundle(stream, file, formatManager, setup.processingRate, stop);
    }
    const resampling::SoxrImpulseResampler resampler(stop);
    return CFGFileLoader(formatManager, resampler, stop).load(file, makeCFGLoadSettings(file, setup));
}

tl::expected<CFGFile, juce::String> SlotLoader::loadWavFile(const juce::File& file, const SlotSetup& setup,
                                                            const StopFlag* stop) const
{
    const auto name = file.getFileName();

    const auto reader = getReaderFromStream(file.createInputStream(), formatManager);
    if (reader == nullptr)
        return tl::make_unexpected(notReadableMessage(name));

    // Refuse what the header tells before reading the data: it may be large, and the
    // convolution resamples the impulse to the processing rate.
    if (hasReadableHeader(*reader))
    {
        if (reader->numChannels > 2)
            return tl::make_unexpected("Failed loading: wav file " + name +
                                       " is multichannel. For multichannel operation use a .cfg file");
        if (auto problem = findImpulseRateProblem(*reader, name, setup.sampleRate); problem.isNotEmpty())
            return tl::make_unexpected(problem);
    }

    double fileRate = 0.0;
    int bitDepth = 0;
    const auto buffer = getBufferFromReader(*reader, fileRate, bitDepth, stop);

    if (buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0)
        return tl::make_unexpected("Failed loading: check your wav file " + name + " is 32-bit float");
    if (!hasOnlyFiniteSamples(buffer))
        return tl::make_unexpected(nonFiniteSamplesMessage(name));

    return createCFGFileFromStereoBuffer(buffer, fileRate, bitDepth, file);
}

CFGLoadSettings SlotLoader::makeCFGLoadSettings(const juce::File& file, const SlotSetup& setup) const
{
    CFGLoadSettings settings;
    settings.processingRate = setup.processingRate;
    settings.convolutionRate = setup.sampleRate;
    if (reqTransBandParam != nullptr)
        settings.quality.transitionBandPercent = reqTransBandParam->get();
    if (reqAttenParam != nullptr)
        settings.quality.attenuationDb = reqAttenParam->get();
    if (reqPhaseParam != nullptr && juce::roundToInt(reqPhaseParam->getIndex()) == 1)
        settings.quality.phase = resampling::Phase::minimum;

    juce::File confinedTo;
    {
        const std::scoped_lock lock(confinementMutex);
        confinedTo = confinementFolder;
    }
    // Named inside, or leading inside through links: either way the configuration is confined,
    // and the loader then refuses one that resolves outside its own folder.
    if (confinedTo != juce::File() && (file.isAChildOf(confinedTo) || isInsideFolder(file, confinedTo)))
        settings.impulsePaths = ImpulsePaths::insideConfigurationFolder;

    settings.numInputChannels = setup.numInputChannels;
    settings.numOutputChannels = setup.numChannels;
    return settings;
}

std::shared_ptr<PreparedSet> SlotLoader::build(CFGFile&& newSet, const SlotSetup& setup, float compensation,
                                               const StopFlag* stop) const
{
    auto prepared = std::make_shared<PreparedSet>();
    prepared->setup = setup;
    auto& parts = prepared->parts;
    auto& set = parts.cfgFile;
    set = std::move(newSet);
    sizeParts(parts, setup);

    float smallestScale = 10000.0f;
    // Every path is padded to the longest impulse, never cut: a shorter first path must not
    // take the tails of the others.
    int referenceLength = 0;
    for (const auto& path : set.paths)
        referenceLength = std::max(referenceLength, path.impulse.getNumSamples());

    // A path whose file has gone passes its input through, unfiltered.
    std::vector<std::vector<float>> impulses(set.paths.size(), std::vector<float>{1.0f});
    for (size_t p = 0; p < set.paths.size(); ++p)
    {
        StopFlag::throwIfSet(stop);
        const auto& path = set.paths[p];
        if (!path.file.existsAsFile())
            continue;

        juce::AudioBuffer<float> impulse(1, referenceLength);
        impulse.clear();
        if (path.impulse.getNumChannels() > 0)
            impulse.copyFrom(0, 0, path.impulse, 0, 0, path.impulse.getNumSamples());

        float energy = 0.0f;
        for (int channel = 0; channel < impulse.getNumChannels(); ++channel)
        {
            const auto* samples = impulse.getReadPointer(channel);
            float sum = 0.0f;
            for (int i = 0; i < impulse.getNumSamples(); ++i)
                sum += samples[i] * samples[i];
            energy = std::max(energy, sum);
        }
        const float scale = energy < 1.0e-8f ? 1.0f : 0.125f / std::sqrt(energy);
        smallestScale = std::min(smallestScale, scale);

        impulses[p] = atProcessingRate(impulse, set.sampleRate, setup.sampleRate, stop);
    }
    buildPathGroups(parts, std::move(impulses), setup, stop);

    for (size_t p = 0; p < set.paths.size(); ++p)
    {
        parts.inputDelayLines[p].tune(delayInSamples(set.inputDelays, p, setup.sampleRate));
        parts.outputDelayLines[p].tune(delayInSamples(set.outputDelays, p, setup.sampleRate));
    }

    // The peak index counts samples at the impulse's own rate, but the convolution runs at the
    // processing rate: scale it so that the reported latency and the dry alignment are right.
    const auto rateRatio = set.sampleRate > 0.0 ? setup.sampleRate / set.sampleRate : 1.0;
    prepared->latency = static_cast<float>(findPeakIndex(set.paths) * rateRatio);
    // Both lines are tuned here, where allocating is allowed, and start from silence. A
    // compensation that changes before the set is installed is tuned again by the processor
    // once it hears of the load.
    parts.latencyDelayLine.tune(prepared->latency);
    parts.compensationDelayLine.tune(compensation);

    if (smallestScale > 1.0f)
        prepared->autoGainDb = 0.0f;
    else if (smallestScale <= 0.0f)
        prepared->autoGainDb = maxAutoGainDb;
    else
        prepared->autoGainDb = std::min(maxAutoGainDb, -20.0f * std::log10(smallestScale));
    return prepared;
}

void SlotLoader::sizeParts(InstalledParts& parts, const SlotSetup& setup)
{
    const auto numPaths = parts.cfgFile.paths.size();
    const auto numPathsInt = static_cast<int>(numPaths);

    parts.inputDelayLines.resize(numPaths);
    parts.outputDelayLines.resize(numPaths);

    parts.pathBuffer.setSize(numPathsInt, setup.blockSize);
    parts.pathBuffer.clear();
    // Each block writes the part it reads, so one block is all the dry signal needs.
    parts.dryBuffer.setSize(numPathsInt, setup.blockSize);
    parts.dryBuffer.clear();
    parts.groupInput.setSize(1, setup.blockSize);
    parts.crossfade.prepare(setup.sampleRate, setup.blockSize);

    parts.latencyDelayLine.prepare(numPathsInt, setup.blockSize);
    parts.compensationDelayLine.prepare(numPathsInt, setup.blockSize);
    for (auto& line : parts.inputDelayLines)
        line.prepare(1, setup.blockSize);
    for (auto& line : parts.outputDelayLines)
        line.prepare(1, setup.blockSize);
}

void SlotLoader::buildPathGroups(InstalledParts& parts, std::vector<std::vector<float>>&& impulses,
                                 const SlotSetup& setup, const StopFlag* stop) const
{
    const auto& set = parts.cfgFile;
    size_t largestGroup = 0;
    std::vector<bool> grouped(impulses.size(), false);
    for (size_t first = 0; first < impulses.size(); ++first)
    {
        if (grouped[first])
            continue;
        PathGroup group;
        std::vector<std::vector<float>> groupImpulses;
        for (size_t p = first; p < impulses.size(); ++p)
            if (!grouped[p] && readTheSameSignal(set, first, p, setup.sampleRate))
            {
                grouped[p] = true;
                group.paths.push_back(static_cast<int>(p));
                groupImpulses.push_back(std::move(impulses[p]));
            }
        // Counted group by group across the slots, so that the groups of all slots get
        // consecutive values and do their largest transforms in blocks of their own.
        const auto stagger = static_cast<int>(parts.pathGroups.size() * Params::numSlots + slotIndex);
        group.convolver =
            std::make_unique<PartitionedConvolver>(groupImpulses, setup.blockSize, stagger, stop);
        largestGroup = std::max(largestGroup, group.paths.size());
        parts.pathGroups.push_back(std::move(group));
    }
    parts.groupOutputs.assign(largestGroup, nullptr);
}

} // namespace zavo
