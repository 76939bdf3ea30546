#include "ConvolutionEngine.h"

#include "AudioFileReading.h"
#include "CFGFileLoader.h"
#include "DelayLines.h"
#include "FiniteSamples.h"
#include "Params.h"
#include "ZipBundleReader.h"

#include <cmath>
#include <mutex>
#include <new>
#include <type_traits>

namespace
{
constexpr float maxAutoGainDb = 24.0f;

/** The impulse at the processing rate: interpolated by the framework's resampler and scaled by
    the ratio of the rates, so that its level stays the same. Made in pieces, asking stop
    between them. */
std::vector<float> atProcessingRate(const juce::AudioBuffer<float>& impulse, double impulseRate,
                                    double processingRate, const zavo::StopFlag* stop)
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
        zavo::StopFlag::throwIfSet(stop);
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

/** A set read and built for a setup, waiting to replace the slot's installed parts. */
class ConvolutionEngine::PreparedSet
{
public:
    juce::File file;
    Setup setup;
    InstalledParts parts;
    float latency = 0.0f;
    float autoGainDb = 0.0f;
};

bool ConvolutionEngine::Setup::isSlotSetupOf(const Setup& other) const noexcept
{
    return sampleRate == other.sampleRate && blockSize == other.blockSize && numChannels == other.numChannels;
}

ConvolutionEngine::ConvolutionEngine(Context contextToUse, size_t index)
    : context(std::move(contextToUse)), slotIndex(index)
{
}

ConvolutionEngine::~ConvolutionEngine()
{
    cancelPendingUpdate();
}

void ConvolutionEngine::setParameters(juce::AudioParameterFloat* gain, juce::AudioParameterChoice* reqPhase,
                                      juce::AudioParameterFloat* reqAtten,
                                      juce::AudioParameterFloat* reqTransBand)
{
    gainParam = gain;
    reqPhaseParam = reqPhase;
    reqAttenParam = reqAtten;
    reqTransBandParam = reqTransBand;
}

void ConvolutionEngine::loadFile(const juce::File& file)
{
    {
        const juce::ScopedLock lock(pendingFileLock);
        pendingFile = file;
    }

    if (juce::MessageManager::existsAndIsCurrentThread())
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();
}

void ConvolutionEngine::handleAsyncUpdate()
{
    // Held from reading to installing, so that no preparation changes the slot's setup meanwhile.
    const std::scoped_lock writer(writerMutex);
    audioClaim.shut();

    juce::File file;
    {
        const juce::ScopedLock lock(pendingFileLock);
        file = pendingFile;
    }

    if (takesFile(file))
    {
        // Told outside the reading and installing, so that a listener's own failure is never
        // taken for a failed load.
        if (const auto prepared = readAndBuild(file, nullptr))
        {
            swapIn(**prepared);
            notifyListenersOfLoad();
        }
        else
            notifyListenersOfFailedLoad(prepared.error());
    }

    audioClaim.open();
}

bool ConvolutionEngine::takesFile(const juce::File& file)
{
    const auto extension = file.getFileExtension();
    return extension == ".wav" || extension == ".zip" || extension == ".cfg";
}

tl::expected<std::shared_ptr<ConvolutionEngine::PreparedSet>, juce::String>
ConvolutionEngine::prepareSet(const juce::File& file, const zavo::StopFlag& stop) const
{
    return readAndBuild(file, &stop);
}

tl::expected<std::shared_ptr<ConvolutionEngine::PreparedSet>, juce::String>
ConvolutionEngine::readAndBuild(const juce::File& file, const zavo::StopFlag* stop) const
{
    const auto failed = [&file](const juce::String& reason)
    { return tl::make_unexpected("Failed loading: " + file.getFileName() + reason); };

    // Whatever a reader or the building throws ends here as a failed load, never in the host's
    // event loop or on a loading thread.
    try
    {
        const auto setup = currentSetup();
        auto set = readFilterSet(file, setup, stop);
        if (!set)
            return tl::make_unexpected(set.error());
        return buildSet(std::move(*set), setup, stop);
    }
    catch (const zavo::WorkStopped&)
    {
        return failed(": the plug-in is closing");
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

void ConvolutionEngine::installPreparedSet(PreparedSet& prepared)
{
    // A load queued meanwhile, such as a preparation's reload, now loads this file.
    {
        const juce::ScopedLock lock(pendingFileLock);
        pendingFile = prepared.file;
    }
    if (!swapIn(prepared))
    {
        // Built for a setup the slot no longer has: loaded again, for the one it has.
        loadFile(prepared.file);
        return;
    }
    notifyListenersOfLoad();
}

ConvolutionEngine::Setup ConvolutionEngine::currentSetup() const
{
    Setup setup;
    {
        const std::scoped_lock lock(setupMutex);
        setup.sampleRate = sampleRate;
        setup.blockSize = blockSize;
        setup.numChannels = numChannels;
    }
    setup.processingRate = context.processingRate();
    setup.numInputChannels = context.numInputChannels();
    return setup;
}

tl::expected<CFGFile, juce::String>
ConvolutionEngine::readFilterSet(const juce::File& file, const Setup& setup, const zavo::StopFlag* stop) const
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
            return tl::make_unexpected(zavo::bundleMessage(file));
        return zavo::readZipBundle(stream, file, context.formatManager, setup.processingRate, stop);
    }
    const zavo::resampling::SoxrImpulseResampler resampler(stop);
    return zavo::CFGFileLoader(context.formatManager, resampler, stop)
        .load(file, makeCFGLoadSettings(file, setup));
}

tl::expected<CFGFile, juce::String> ConvolutionEngine::loadWavFile(const juce::File& file, const Setup& setup,
                                                                   const zavo::StopFlag* stop) const
{
    const auto name = file.getFileName();

    const auto reader = getReaderFromStream(file.createInputStream(), context.formatManager);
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
    if (!zavo::hasOnlyFiniteSamples(buffer))
        return tl::make_unexpected(nonFiniteSamplesMessage(name));

    return createCFGFileFromStereoBuffer(buffer, fileRate, bitDepth, file);
}

void ConvolutionEngine::confineConfigurationsInside(const juce::File& folder)
{
    const juce::ScopedLock lock(pendingFileLock);
    confinementFolder = folder;
}

zavo::CFGLoadSettings ConvolutionEngine::makeCFGLoadSettings(const juce::File& file, const Setup& setup) const
{
    zavo::CFGLoadSettings settings;
    settings.processingRate = setup.processingRate;
    settings.convolutionRate = setup.sampleRate;
    if (reqTransBandParam != nullptr)
        settings.quality.transitionBandPercent = reqTransBandParam->get();
    if (reqAttenParam != nullptr)
        settings.quality.attenuationDb = reqAttenParam->get();
    if (reqPhaseParam != nullptr && juce::roundToInt(reqPhaseParam->getIndex()) == 1)
        settings.quality.phase = zavo::resampling::Phase::minimum;

    juce::File confinedTo;
    {
        const juce::ScopedLock lock(pendingFileLock);
        confinedTo = confinementFolder;
    }
    // Named inside, or leading inside through links: either way the configuration is confined,
    // and the loader then refuses one that resolves outside its own folder.
    if (confinedTo != juce::File() && (file.isAChildOf(confinedTo) || zavo::isInsideFolder(file, confinedTo)))
        settings.impulsePaths = zavo::ImpulsePaths::insideConfigurationFolder;

    settings.numInputChannels = setup.numInputChannels;
    settings.numOutputChannels = setup.numChannels;
    return settings;
}

void ConvolutionEngine::enterAsWriter() noexcept
{
    audioClaim.shut();
    audioClaim.waitForRelease();
}

void ConvolutionEngine::swapInstalledParts(InstalledParts& parts) noexcept
{
    static_assert(std::is_nothrow_move_constructible_v<InstalledParts> &&
                  std::is_nothrow_move_assignable_v<InstalledParts>);
    std::swap(cfgFile, parts.cfgFile);
    std::swap(pathGroups, parts.pathGroups);
    std::swap(crossfade, parts.crossfade);
    std::swap(groupInput, parts.groupInput);
    std::swap(groupOutputs, parts.groupOutputs);
    std::swap(latencyDelayLine, parts.latencyDelayLine);
    std::swap(compensationDelayLine, parts.compensationDelayLine);
    std::swap(inputDelayLines, parts.inputDelayLines);
    std::swap(outputDelayLines, parts.outputDelayLines);
    std::swap(dryBuffer, parts.dryBuffer);
    std::swap(pathBuffer, parts.pathBuffer);
}

void ConvolutionEngine::loadFromConfigFile(CFGFile&& newSet)
{
    const std::scoped_lock writer(writerMutex);
    const auto setup = currentSetup();
    swapIn(*buildSet(std::move(newSet), setup, nullptr));
}

bool ConvolutionEngine::swapIn(PreparedSet& prepared)
{
    const std::scoped_lock writer(writerMutex);
    if (!prepared.setup.isSlotSetupOf(currentSetup()))
        return false;

    enterAsWriter();
    swapInstalledParts(prepared.parts);
    setLoadedFile(cfgFile.file);
    autoGainDb.store(prepared.autoGainDb);
    latency.store(prepared.latency);
    pathCount.store(static_cast<int>(cfgFile.paths.size()));
    audioClaim.open();
    // The parts replaced now lie in prepared and go with it, outside the audio thread.
    return true;
}

std::shared_ptr<ConvolutionEngine::PreparedSet>
ConvolutionEngine::buildSet(CFGFile&& newSet, const Setup& setup, const zavo::StopFlag* stop) const
{
    auto prepared = std::make_shared<PreparedSet>();
    prepared->file = newSet.file;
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
        zavo::StopFlag::throwIfSet(stop);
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
    parts.compensationDelayLine.tune(compensation.load());

    if (smallestScale > 1.0f)
        prepared->autoGainDb = 0.0f;
    else if (smallestScale <= 0.0f)
        prepared->autoGainDb = maxAutoGainDb;
    else
        prepared->autoGainDb = std::min(maxAutoGainDb, -20.0f * std::log10(smallestScale));
    return prepared;
}

void ConvolutionEngine::sizeParts(InstalledParts& parts, const Setup& setup)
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

void ConvolutionEngine::clearLoadedImpulse()
{
    const std::scoped_lock writer(writerMutex);
    enterAsWriter();

    cfgFile = CFGFile();
    setLoadedFile({});
    pathCount.store(0);
    latency.store(0.0f);
    compensation.store(0.0f);

    listeners.call([this](Listener& listener) { listener.fileCleared(slotIndex); });
    audioClaim.open();
}

void ConvolutionEngine::buildPathGroups(InstalledParts& parts, std::vector<std::vector<float>>&& impulses,
                                        const Setup& setup, const zavo::StopFlag* stop) const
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
            std::make_unique<zavo::PartitionedConvolver>(groupImpulses, setup.blockSize, stagger, stop);
        largestGroup = std::max(largestGroup, group.paths.size());
        parts.pathGroups.push_back(std::move(group));
    }
    parts.groupOutputs.assign(largestGroup, nullptr);
}

void ConvolutionEngine::convolvePaths(int n, bool switchOff) noexcept
{
    const bool fading = crossfade.isFading();
    if (!fading && !crossfade.needsConvolution())
    {
        crossfade.follow(switchOff); // the paths pass their input through
        return;
    }
    if (fading)
        crossfade.advance(n);

    auto* signal = groupInput.getWritePointer(0);
    for (auto& group : pathGroups)
    {
        // A set installed while the others play counts on from where they are.
        if (!group.convolver->hasStarted())
            group.convolver->startAt(context.samplesProcessed);
        std::copy_n(pathBuffer.getReadPointer(group.paths.front()), n, signal);
        for (size_t i = 0; i < group.paths.size(); ++i)
            groupOutputs[i] = pathBuffer.getWritePointer(group.paths[i]);
        group.convolver->process(signal, groupOutputs.data(), n);
        if (fading)
            for (size_t i = 0; i < group.paths.size(); ++i)
                crossfade.mix(signal, groupOutputs[i], n);
    }

    if (!fading)
        crossfade.follow(switchOff);
}

void ConvolutionEngine::setCompensation(float samples)
{
    const std::scoped_lock writer(writerMutex);
    const int numLines = pathBuffer.getNumChannels();
    if (numLines == 0 || compensationDelayLine.getDelay() == std::max(0.0f, samples))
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
    std::swap(compensationDelayLine, line);
    compensation.store(samples);
    if (!wasShut)
        audioClaim.open();
}

void ConvolutionEngine::notifyListenersOfLoad()
{
    listeners.call([this](Listener& listener) { listener.fileLoaded(cfgFile); });
}

void ConvolutionEngine::notifyListenersOfFailedLoad(juce::String message)
{
    listeners.call([&message](Listener& listener) { listener.fileLoadFailed(message); });
}

void ConvolutionEngine::prepareToPlay(double newSampleRate, int newBlockSize, int newNumChannels)
{
    juce::File reloadFile;
    {
        const std::scoped_lock writer(writerMutex);
        enterAsWriter();

        {
            const std::scoped_lock lock(setupMutex);
            sampleRate = newSampleRate;
            blockSize = newBlockSize;
            numChannels = newNumChannels;
        }
        outputBuffer.setSize(numChannels, blockSize);
        outputBuffer.clear();

        if (!hasFileLoaded())
            return; // stays silent (shut out) until its next load or clear

        reloadFile = cfgFile.file;

        // Off the message thread the reload is only queued; queuing it while still holding the
        // writer lock means a load the user starts meanwhile replaces it rather than being
        // overwritten by it.
        if (!juce::MessageManager::existsAndIsCurrentThread())
        {
            loadFile(reloadFile);
            return;
        }
    }
    loadFile(reloadFile);
}

juce::File ConvolutionEngine::getLoadedFile() const
{
    const std::scoped_lock lock(loadedFileMutex);
    return loadedFile;
}

void ConvolutionEngine::setLoadedFile(const juce::File& file)
{
    const std::scoped_lock lock(loadedFileMutex);
    loadedFile = file;
}

//==============================================================================
bool ConvolutionEngine::tryClaim() noexcept
{
    return audioClaim.tryClaim();
}

void ConvolutionEngine::release() noexcept
{
    audioClaim.release();
}

bool ConvolutionEngine::process(const juce::AudioBuffer<float>& input, int n, bool slotBypassed,
                                bool performanceMode, bool renderingOffline) noexcept
{
    if (!hasFileLoaded() || n > outputBuffer.getNumSamples() || n > pathBuffer.getNumSamples() ||
        n > dryBuffer.getNumSamples())
    {
        outputBuffer.clear();
        return false;
    }

    const int hostChannels = input.getNumChannels();
    const int numPaths = static_cast<int>(cfgFile.paths.size());
    const int pathChannels = pathBuffer.getNumChannels();

    // Only what this block uses; the delay lines were tuned by the writers.
    pathBuffer.clear(0, n);
    dryBuffer.clear(0, n);

    // Path by path, block by block: the mix, the path's input delay, the compensation.
    for (int p = 0; p < std::min(numPaths, pathChannels); ++p)
    {
        auto* path = pathBuffer.getWritePointer(p);
        for (const auto& entry : cfgFile.paths[static_cast<size_t>(p)].inputs)
            if (entry.channel >= 0 && entry.channel < hostChannels)
                juce::FloatVectorOperations::addWithMultiply(path, input.getReadPointer(entry.channel),
                                                             entry.gain, n);
        inputDelayLines[static_cast<size_t>(p)].process(0, path, n);
        compensationDelayLine.process(p, path, n);
    }

    const int dryChannels = std::min(hostChannels, dryBuffer.getNumChannels());
    for (int c = 0; c < dryChannels; ++c)
    {
        auto* dry = dryBuffer.getWritePointer(c);
        std::copy_n(pathBuffer.getReadPointer(c), n, dry);
        latencyDelayLine.process(c, dry, n);
    }

    convolvePaths(n, performanceMode && slotBypassed);

    outputBuffer.clear(0, n);
    const int outputChannels = outputBuffer.getNumChannels();

    if (!slotBypassed && !renderingOffline)
    {
        for (int p = 0; p < std::min(numPaths, pathChannels); ++p)
        {
            auto* wet = pathBuffer.getWritePointer(p);
            outputDelayLines[static_cast<size_t>(p)].process(0, wet, n);
            for (const auto& entry : cfgFile.paths[static_cast<size_t>(p)].outputs)
                if (entry.channel >= 0 && entry.channel < outputChannels)
                    juce::FloatVectorOperations::addWithMultiply(outputBuffer.getWritePointer(entry.channel),
                                                                 wet, entry.gain, n);
        }
    }
    else
    {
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
