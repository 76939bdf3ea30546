/*
 * Turns impulse responses from a wav file, a zip bundle or a .cfg configuration into one convolver
 * and a pair of delay lines per signal path, and runs them on the audio thread. loadFile records
 * the wanted file under a lock and then loads it at once on the message thread, or queues it for
 * the message thread otherwise. Each successful load ends in loadFromConfigFile, which rebuilds
 * every per-path object, loads the impulses, and derives the auto gain and latency. Writers and
 * the audio thread share two atomic flags: a writer raises loading and waits for processing to
 * fall, and tryClaim does the reverse. A process-wide registry records which file each engine
 * holds, so it can be read from any thread.
 */
#include "ConvolutionEngine.h"

#include "AudioFileReading.h"
#include "CFGFileLoader.h"
#include "DelayLines.h"
#include "PluginProcessor.h"
#include "ZipBundleReader.h"

#include <cmath>
#include <map>
#include <mutex>

namespace
{
// This is the cap applied to the auto gain, whether it is clamped from the computed value or set
// because no scale was usable.
constexpr float maxAutoGainDb = 24.0f;

juce::AudioBuffer<float> makeUnitImpulse()
{
    juce::AudioBuffer<float> unit(1, 1);
    unit.setSample(0, 0, 1.0f);
    return unit;
}

/** Index of the first sample whose magnitude beats every earlier one, over all paths. */
int findPeakIndex(const std::vector<CFGAudioFile>& paths)
{
    // Starting at 0 means silent paths report index 0, and the strict comparison keeps the earlier
    // sample on ties. The largest magnitude across all paths wins: a peak of 0.5 at 10 in one path
    // and 0.8 at 3 in another gives 3.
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

/** The file that each slot of every plug-in instance in this process holds. Readable from any
    thread: the host saves state on its own threads, and an upload must not delete a folder
    that another instance still plays from. */
class LoadedFileRegistry
{
public:
    static LoadedFileRegistry& instance()
    {
        // This is a function-local static, created on the first call and shared by every engine in
        // the process.
        static LoadedFileRegistry registry;
        return registry;
    }

    void set(const ConvolutionEngine* engine, const juce::File& file)
    {
        const std::scoped_lock lock(mutex);
        // An empty file removes the engine's entry, so all() lists only slots that hold something.
        // Both the destructor and clearLoadedImpulse rely on this.
        if (file == juce::File())
            files.erase(engine);
        else
            files[engine] = file;
    }

    [[nodiscard]] juce::File get(const ConvolutionEngine* engine) const
    {
        const std::scoped_lock lock(mutex);
        const auto entry = files.find(engine);
        return entry != files.end() ? entry->second : juce::File();
    }

    [[nodiscard]] std::vector<juce::File> all() const
    {
        const std::scoped_lock lock(mutex);
        // The copy is made under the lock, so callers get a snapshot. The order follows the engine
        // pointers, and two slots holding the same file both appear.
        std::vector<juce::File> result;
        for (const auto& entry : files)
            result.push_back(entry.second);
        return result;
    }

private:
    mutable std::mutex mutex;
    std::map<const ConvolutionEngine*, juce::File> files;
};

float delayInSamples(const std::vector<double>& delaysMs, size_t path, double sampleRate)
{
    // Converts milliseconds to samples at the given rate: 2.5 ms at 48000 Hz gives 120 samples. A
    // path with no listed delay gets 0.
    return path < delaysMs.size() ? static_cast<float>(delaysMs[path] * sampleRate / 1000.0) : 0.0f;
}
} // namespace

ConvolutionEngine::ConvolutionEngine(PluginProcessor& ownerToUse, size_t index)
    : owner(ownerToUse), slotIndex(index)
{
}

ConvolutionEngine::~ConvolutionEngine()
{
    // Drops any queued handleAsyncUpdate and removes this engine's registry entry.
    cancelPendingUpdate();
    LoadedFileRegistry::instance().set(this, {});
}

void ConvolutionEngine::setParameters(juce::AudioParameterFloat* gain, juce::AudioParameterChoice* reqPhase,
                                      juce::AudioParameterFloat* reqAtten,
                                      juce::AudioParameterFloat* reqTransBand)
{
    // Any of these may be null; makeCFGLoadSettings checks each one and keeps the loader's default
    // when it is null.
    gainParam = gain;
    reqPhaseParam = reqPhase;
    reqAttenParam = reqAtten;
    reqTransBandParam = reqTransBand;
}

void ConvolutionEngine::loadFile(const juce::File& file)
{
    {
        const juce::ScopedLock lock(pendingFileLock);
        // Only the latest request is kept. If two calls arrive before the queued update runs, only
        // the second file is loaded.
        pendingFile = file;
    }

    if (juce::MessageManager::existsAndIsCurrentThread())
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();
}

void ConvolutionEngine::handleAsyncUpdate()
{
    const std::scoped_lock writer(writerMutex);
    // Raising loading before any file is read makes tryClaim refuse new blocks for the whole load.
    loading.store(true);

    juce::File file;
    {
        const juce::ScopedLock lock(pendingFileLock);
        file = pendingFile;
    }

    // getFileExtension includes the dot, and the matching is exact. Any other extension loads
    // nothing and notifies no listener.
    const auto extension = file.getFileExtension();
    if (extension == ".wav")
    {
        loadWavFile(file);
    }
    else if (extension == ".zip")
    {
        juce::FileInputStream stream(file);
        if (stream.openedOk())
            loadZipFile(stream, file);
        else
            notifyListenersOfFailedLoad(zavo::bundleMessage(file));
    }
    else if (extension == ".cfg")
    {
        loadCFGFile(file);
    }

    loading.store(false);
}

void ConvolutionEngine::loadWavFile(const juce::File& file)
{
    const auto name = file.getFileName();

    double fileRate = 0.0;
    int bitDepth = 0;
    juce::AudioBuffer<float> buffer;

    if (auto reader = getReaderFromStream(file.createInputStream(), owner.formatManager))
    {
        // Refuse a multichannel file before reading it: its data may be large.
        if (reader->numChannels > 2 && hasPlausibleHeader(*reader))
        {
            notifyListenersOfFailedLoad("Failed loading: wav file " + name +
                                        " is multichannel. For multichannel operation use a .cfg file");
            return;
        }
        buffer = getBufferFromReader(*reader, fileRate, bitDepth);
    }

    // This one check covers an unopenable file, an unreadable format, an implausible header, a
    // failed read and a zero sample rate.
    if (buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0 || fileRate <= 0.0)
    {
        notifyListenersOfFailedLoad("Failed loading: check your wav file " + name + " is 32-bit float");
        return;
    }

    // A mono or stereo buffer becomes a set of exactly two paths.
    auto set = createCFGFileFromStereoBuffer(buffer, fileRate, bitDepth);
    set.file = file;
    // This records the file's own channel count, for example 1 for a mono file, even though the
    // set has two paths.
    set.numFileChannels = buffer.getNumChannels();
    for (auto& path : set.paths)
        path.file = file;

    loadFromConfigFile(std::move(set));
    notifyListenersOfLoad();
}

void ConvolutionEngine::confineConfigurationsInside(const juce::File& folder)
{
    // The folder is read on the loading thread in makeCFGLoadSettings, hence the same lock.
    const juce::ScopedLock lock(pendingFileLock);
    confinementFolder = folder;
}

zavo::CFGLoadSettings ConvolutionEngine::makeCFGLoadSettings(const juce::File& file) const
{
    zavo::CFGLoadSettings settings;
    settings.processingRate = owner.getSampleRate();
    if (reqTransBandParam != nullptr)
        settings.quality.transitionBandPercent = reqTransBandParam->get();
    if (reqAttenParam != nullptr)
        settings.quality.attenuationDb = reqAttenParam->get();
    // Choice index 1 selects minimum phase; any other index keeps the loader's default phase.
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

    settings.numInputChannels = owner.getTotalNumInputChannels();
    // This comes from the last prepareToPlay call and is 0 before the first one.
    settings.numOutputChannels = numChannels;
    return settings;
}

void ConvolutionEngine::loadCFGFile(const juce::File& file)
{
    // A new loader is built for each load, and it borrows this engine's resampler.
    installOrReport(
        zavo::CFGFileLoader(owner.formatManager, resampler).load(file, makeCFGLoadSettings(file)));
}

void ConvolutionEngine::loadZipFile(juce::InputStream& stream, const juce::File& file)
{
    installOrReport(zavo::readZipBundle(stream, file, owner.formatManager, owner.getSampleRate()));
}

void ConvolutionEngine::installOrReport(tl::expected<CFGFile, juce::String>&& set)
{
    // On an error nothing is installed, so the previously loaded set stays in place. The error
    // string goes to the listeners unchanged.
    if (!set)
    {
        notifyListenersOfFailedLoad(set.error());
        return;
    }
    loadFromConfigFile(std::move(*set));
    notifyListenersOfLoad();
}

CFGFile ConvolutionEngine::createCFGFileFromStereoBuffer(const juce::AudioBuffer<float>& buffer,
                                                         double sampleRate, int bitsPerSample)
{
    const int channels = buffer.getNumChannels();
    const int length = buffer.getNumSamples();

    CFGFile set;
    set.sampleRate = sampleRate;
    set.bitsPerSample = bitsPerSample;
    set.numInputs = channels;
    set.numOutputs = channels;
    set.inputDelays.assign(static_cast<size_t>(channels), 0.0);
    set.outputDelays.assign(static_cast<size_t>(channels), 0.0);

    for (int32_t path = 0; path < 2; ++path)
    {
        CFGAudioFile audioFile;
        audioFile.channelIndex = path;
        audioFile.inputs = {{path, 1.0f}};
        audioFile.outputs = {{path, 1.0f}};
        audioFile.impulse.setSize(1, length);
        // A stereo file feeds channel p into path p, while a mono file feeds channel 0 into both
        // paths. Each path is wired with gain 1 from input p to output p.
        audioFile.impulse.copyFrom(0, 0, buffer, channels == 2 ? path : 0, 0, length);
        set.paths.push_back(std::move(audioFile));
    }
    return set;
}

void ConvolutionEngine::enterAsWriter() noexcept
{
    // tryClaim sets processing before it reads loading, and this code sets loading before it reads
    // processing. With sequentially consistent atomics, at least one side sees the other: either
    // this loop waits or the claim fails.
    loading.store(true);
    while (processing.load())
        std::this_thread::yield();
}

juce::dsp::ProcessSpec ConvolutionEngine::monoSpec() const noexcept
{
    // Each convolver and each per-path delay line processes a single channel.
    return {sampleRate, static_cast<juce::uint32>(blockSize), 1};
}

void ConvolutionEngine::loadFromConfigFile(CFGFile&& newSet)
{
    const std::scoped_lock writer(writerMutex);
    // From here until loading drops at the end, the audio thread cannot enter process, so
    // allocating and swapping objects below is not observed mid-block.
    enterAsWriter();

    cfgFile = std::move(newSet);
    LoadedFileRegistry::instance().set(this, cfgFile.file);
    recreateConvolversAndDelayLines();

    const auto spec = monoSpec();
    // If no path yields a scale, because there are no paths or every path's file is missing, this
    // stays above 1 and the auto gain becomes 0 dB.
    float smallestScale = 10000.0f;
    // Every impulse is padded or cut to the first path's length. With a first path of 48000
    // samples, a 60000-sample impulse loses its last 12000 samples, and a 30000-sample one is
    // padded with zeros.
    const int referenceLength = cfgFile.paths.empty() ? 0 : cfgFile.paths.front().impulse.getNumSamples();

    for (size_t p = 0; p < cfgFile.paths.size(); ++p)
    {
        const auto& path = cfgFile.paths[p];
        // A path whose file is missing is skipped entirely: its fresh convolver gets no impulse,
        // and it does not affect the gain.
        if (!path.file.existsAsFile())
            continue;

        juce::AudioBuffer<float> impulse(1, referenceLength);
        impulse.clear();
        if (path.impulse.getNumChannels() > 0)
            impulse.copyFrom(0, 0, path.impulse, 0, 0,
                             std::min(referenceLength, path.impulse.getNumSamples()));

        float energy = 0.0f;
        for (int channel = 0; channel < impulse.getNumChannels(); ++channel)
        {
            const auto* samples = impulse.getReadPointer(channel);
            float sum = 0.0f;
            for (int i = 0; i < impulse.getNumSamples(); ++i)
                sum += samples[i] * samples[i];
            energy = std::max(energy, sum);
        }
        // The scale maps the path's energy to 0.125 of unit root energy: energy 1 gives 0.125, and
        // energy 0.0001 gives 12.5. Near-silent paths count as 1. The loudest path, which has the
        // smallest scale, sets the gain.
        const float scale = energy < 1.0e-8f ? 1.0f : 0.125f / std::sqrt(energy);
        smallestScale = std::min(smallestScale, scale);

        auto& loader = owner.convolutionQueue;
        // Each convolver is given a one-sample unit impulse first and then the path's impulse,
        // both through the owner's queue.
        loader.loadAndPrepare(*convolvers[p], makeUnitImpulse(), cfgFile.sampleRate, spec);
        loader.loadAndPrepare(*convolvers[p], std::move(impulse), cfgFile.sampleRate, spec);
    }

    for (size_t p = 0; p < cfgFile.paths.size(); ++p)
    {
        // Delays are converted at the processing rate, not the impulse's rate. tuneDelayLine may
        // allocate, which is acceptable while the audio thread is held off.
        zavo::tuneDelayLine(inputDelayLines[p], delayInSamples(cfgFile.inputDelays, p, sampleRate));
        zavo::tuneDelayLine(outputDelayLines[p], delayInSamples(cfgFile.outputDelays, p, sampleRate));
    }
    // These two lines are retuned to the current latency and compensation by process on its next
    // block.
    latencyDelayLine.reset();
    compensationDelayLine.reset();

    if (smallestScale > 1.0f)
        autoGainDb.store(0.0f);
    else if (smallestScale <= 0.0f)
        autoGainDb.store(maxAutoGainDb);
    else
        autoGainDb.store(std::min(maxAutoGainDb, -20.0f * std::log10(smallestScale)));

    // The peak index counts samples at the impulse's own rate, but the convolution runs at the
    // processing rate: scale it so that the reported latency and the dry alignment are right.
    const auto rateRatio = cfgFile.sampleRate > 0.0 ? sampleRate / cfgFile.sampleRate : 1.0;
    // For example, a peak at sample 100 in a 44100 Hz impulse played at 48000 Hz reports about
    // 108.84 samples.
    latency.store(static_cast<float>(findPeakIndex(cfgFile.paths) * rateRatio));
    pathCount.store(static_cast<int>(cfgFile.paths.size()));

    loading.store(false);
}

void ConvolutionEngine::recreateConvolversAndDelayLines()
{
    const auto numPaths = cfgFile.paths.size();
    const auto numPathsInt = static_cast<int>(numPaths);

    convolvers.clear();
    inputDelayLines.clear();
    outputDelayLines.clear();

    for (size_t p = 0; p < numPaths; ++p)
        convolvers.push_back(owner.convolutionQueue.makeConvolution());
    inputDelayLines.resize(numPaths);
    outputDelayLines.resize(numPaths);

    // pathBuffer holds one channel per path for one block, and dryBuffer holds two seconds, for
    // example 96000 samples at 48 kHz. process refuses any block longer than either buffer.
    pathBuffer.setSize(numPathsInt, blockSize);
    pathBuffer.clear();
    dryBuffer.setSize(numPathsInt, static_cast<int>(2.0 * sampleRate));
    dryBuffer.clear();

    // The latency and compensation lines are shared by all paths, with one channel for each path.
    const juce::dsp::ProcessSpec sharedSpec{sampleRate, static_cast<juce::uint32>(blockSize),
                                            static_cast<juce::uint32>(numPaths)};
    latencyDelayLine.prepare(sharedSpec);
    compensationDelayLine.prepare(sharedSpec);

    const auto spec = monoSpec();
    for (auto& convolver : convolvers)
        convolver->prepare(spec);
    for (auto& line : inputDelayLines)
        line.prepare(spec);
    for (auto& line : outputDelayLines)
        line.prepare(spec);
}

void ConvolutionEngine::clearLoadedImpulse()
{
    const std::scoped_lock writer(writerMutex);
    enterAsWriter();

    // Before the first preparation the owner has no rate yet; the framework must not get 0.
    const auto ownerRate = owner.getSampleRate();
    // Convolvers that are still empty are loaded with an empty buffer, at a rate that is never
    // zero.
    const auto rate = ownerRate > 0.0 ? ownerRate : sampleRate;
    for (auto& convolver : convolvers)
        owner.convolutionQueue.loadAndPrepare(*convolver, juce::AudioBuffer<float>(), rate, monoSpec());

    cfgFile = CFGFile();
    LoadedFileRegistry::instance().set(this, {});
    pathCount.store(0);
    latency.store(0.0f);
    compensation.store(0.0f);

    // Listeners are called on whichever thread cleared the engine, with the slot's index.
    listeners.call([this](Listener& listener) { listener.fileCleared(slotIndex); });
    loading.store(false);
}

void ConvolutionEngine::notifyListenersOfLoad()
{
    // This passes a reference to the installed set and runs on the thread that performed the load.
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

        sampleRate = newSampleRate;
        blockSize = newBlockSize;
        numChannels = newNumChannels;
        outputBuffer.setSize(numChannels, blockSize);
        outputBuffer.clear();

        if (!hasFileLoaded())
            return; // stays silent (loading) until its next load or clear

        // The reload goes back through loadFile, so the new rate and channel count take effect in
        // makeCFGLoadSettings and loadFromConfigFile.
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
    // On the message thread, loadFile loads at once, and that happens only after the block above
    // has released the writer lock.
    loadFile(reloadFile);
}

juce::File ConvolutionEngine::getLoadedFile() const
{
    // Reading from the registry rather than cfgFile lets any thread ask for the file.
    return LoadedFileRegistry::instance().get(this);
}

std::vector<juce::File> ConvolutionEngine::getLoadedFilesOfAllSlots()
{
    return LoadedFileRegistry::instance().all();
}

//==============================================================================
bool ConvolutionEngine::tryClaim() noexcept
{
    // processing must be raised before loading is read; see enterAsWriter.
    processing.store(true);
    if (loading.load())
    {
        processing.store(false);
        return false;
    }
    return true;
}

void ConvolutionEngine::release() noexcept
{
    // This must follow every successful tryClaim once process is done; otherwise writers spin
    // forever in enterAsWriter.
    processing.store(false);
}

bool ConvolutionEngine::process(const juce::AudioBuffer<float>& input, int n, bool slotBypassed,
                                bool performanceMode, bool renderingOffline) noexcept
{
    // Here the block is rejected: there is no file, or n exceeds a buffer sized at preparation.
    // The output is cleared and false returned.
    if (!hasFileLoaded() || n > outputBuffer.getNumSamples() || n > pathBuffer.getNumSamples() ||
        n > dryBuffer.getNumSamples())
    {
        outputBuffer.clear();
        return false;
    }

    const int hostChannels = input.getNumChannels();
    const int numPaths = static_cast<int>(cfgFile.paths.size());
    const int pathChannels = pathBuffer.getNumChannels();

    pathBuffer.clear();
    dryBuffer.clear();

    // A line whose target changed is retuned here, on the audio thread, and starts from
    // silence. This is the audio thread's only allocation, once per change of latency.
    zavo::retuneDelayLine(latencyDelayLine, latency.load());
    // These run once per block, before any sample passes through the lines.
    zavo::retuneDelayLine(compensationDelayLine, compensation.load());

    for (int i = 0; i < n; ++i)
    {
        // With no paths, each host channel up to the path buffer's width passes only through the
        // compensation line.
        if (numPaths == 0)
        {
            for (int c = 0; c < std::min(hostChannels, pathChannels); ++c)
            {
                pathBuffer.setSample(c, i,
                                     zavo::passThrough(compensationDelayLine, c, input.getSample(c, i)));
            }
            continue;
        }
        for (int p = 0; p < std::min(numPaths, pathChannels); ++p)
        {
            float sum = 0.0f;
            // Each path mixes the host channels named in its inputs with their gains, skipping
            // entries outside the host's channel range.
            for (const auto& entry : cfgFile.paths[static_cast<size_t>(p)].inputs)
                if (entry.channel >= 0 && entry.channel < hostChannels)
                    sum += input.getSample(entry.channel, i) * entry.gain;

            const float delayed = zavo::passThrough(inputDelayLines[static_cast<size_t>(p)], 0, sum);
            pathBuffer.setSample(p, i, zavo::passThrough(compensationDelayLine, p, delayed));
        }
    }

    // The dry signal is path c's pre-convolution signal delayed by the latency, so that it lines
    // up with the wet peak; it is indexed by host channel.
    const int dryChannels = std::min(hostChannels, dryBuffer.getNumChannels());
    for (int c = 0; c < dryChannels; ++c)
    {
        const auto* wet = pathBuffer.getReadPointer(c);
        auto* dry = dryBuffer.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            dry[i] = zavo::passThrough(latencyDelayLine, c, wet[i]);
    }

    juce::dsp::AudioBlock<float> pathBlock(pathBuffer);
    for (size_t p = 0; p < convolvers.size() && p < static_cast<size_t>(pathChannels); ++p)
    {
        auto channelBlock = pathBlock.getSingleChannelBlock(p).getSubBlock(0, static_cast<size_t>(n));
        juce::dsp::ProcessContextReplacing<float> context(channelBlock);
        // A convolver is bypassed only when performance mode is on and the slot is bypassed as
        // well.
        context.isBypassed = performanceMode && slotBypassed;
        convolvers[p]->process(context);
    }

    outputBuffer.clear();
    const int outputChannels = outputBuffer.getNumChannels();

    if (!slotBypassed && !renderingOffline)
    {
        for (int p = 0; p < std::min(numPaths, pathChannels); ++p)
        {
            const auto& outputs = cfgFile.paths[static_cast<size_t>(p)].outputs;
            auto& outputDelay = outputDelayLines[static_cast<size_t>(p)];
            const auto* wet = pathBuffer.getReadPointer(p);
            for (int i = 0; i < n; ++i)
            {
                // Each path's output delay advances once per sample, and the delayed sample then
                // fans out to every listed output channel inside the output buffer.
                const float delayed = zavo::passThrough(outputDelay, 0, wet[i]);
                for (const auto& entry : outputs)
                    if (entry.channel >= 0 && entry.channel < outputChannels)
                        outputBuffer.addSample(entry.channel, i, entry.gain * delayed);
            }
        }
    }
    else
    {
        // When the slot is bypassed or rendering offline, the output carries the dry copy through
        // each channel's output delay, limited by the smallest of these four counts.
        const int channels = std::min({hostChannels, dryBuffer.getNumChannels(),
                                       static_cast<int>(outputDelayLines.size()), outputChannels});
        for (int c = 0; c < channels; ++c)
        {
            auto& outputDelay = outputDelayLines[static_cast<size_t>(c)];
            const auto* dry = dryBuffer.getReadPointer(c);
            auto* out = outputBuffer.getWritePointer(c);
            for (int i = 0; i < n; ++i)
                out[i] = zavo::passThrough(outputDelay, 0, dry[i]);
        }
    }
    // true means outputBuffer holds this block's first n samples.
    return true;
}
