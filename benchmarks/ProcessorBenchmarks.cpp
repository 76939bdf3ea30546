#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>
#include <zita-convolver.h>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Figures for the processor's audio path and for slot loads, at 48 kHz, beside the same work
// done by the framework's convolution (how the slots convolved before they had an engine of
// their own) and by zita-convolver, the engine Linux users already run, in its default and its
// vector set-up: six slots, each with a stereo impulse of 65,536 or 262,144 taps, one slot of
// 4,194,304 taps (the load limit), and a 12-path configuration whose 96 kHz impulses of 65,536
// taps are resampled; and what large sets cost in memory and in the audio thread's time, up to
// three slots at the limit of 2^26 taps. The processors are built, loaded and prepared on the
// main thread, which is the framework's message thread, so loads and preparations are
// synchronous.
//
// Every benchmark runs three rounds and reports their minimum, median and maximum. Cost figures
// are the whole process's CPU time, so that work done on other threads (zita's partition
// threads, the framework convolution's loader) counts as well; block figures are the audio
// thread's CPU time.

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int numChannels = 2;
constexpr int numSlots = 6;
constexpr int configurationLength = 65536;
constexpr int loadBlockSize = 256;
constexpr int configurationPaths = 12;
constexpr double configurationImpulseRate = 96000.0;
constexpr std::int64_t tapCounts[] = {65536, 262144};
/** The longest impulse a slot loads. */
constexpr int longestTaps = 1 << 22;
/** The block sizes hosts prepare for and deliver. */
constexpr int gridBlockSizes[] = {32, 64, 128, 256, 480, 512, 1024, 2048, 4096};
/** Samples in one pass of the block benchmark: a whole number of the longest partitions'
    schedule, so that every pass puts each block at the same place in it. */
constexpr int passLength = 65536;

/** The impulse files by tap count. */
std::map<int, juce::File> impulseFiles;
juce::File configurationFile;

/** The processors the audio-path runs share, by tap count and number of loaded slots: loading
    six slots costs seconds, so each is built once and only prepared again when the block size
    changes. */
struct SharedProcessor
{
    std::unique_ptr<PluginProcessor> processor;
    int blockSize = 0;
};
std::map<std::pair<int, int>, SharedProcessor> audioPathProcessors;

/** The processor the load runs use: only its slot 0 is ever loaded. */
std::unique_ptr<PluginProcessor> loadProcessor;

/** Runs the message loop until ended() is true. Main (message) thread. */
void runMessagesUntil(const std::function<bool()>& ended)
{
    while (!ended())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

/** Loads file into engine and returns once the load has ended: it is read and built on the
    instance's load thread and put in place on this, the message thread. */
void loadAndWait(ConvolutionEngine& engine, const juce::File& file)
{
    auto ended = std::make_shared<std::atomic<bool>>(false);
    engine.loadFile(file, [ended](const ConvolutionEngine::LoadEnd&) { ended->store(true); });
    runMessagesUntil([&ended] { return ended->load(); });
}

/** Prepares processor and returns once every slot's reload has ended. */
void prepareAndWait(PluginProcessor& processor, int blockSize)
{
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
    runMessagesUntil(
        [&processor]
        {
            for (const auto& engine : processor.engines)
                if (engine->isLoading())
                    return false;
            return true;
        });
}

juce::AudioBuffer<float> makeNoise(int channels, int length, juce::int64 seed)
{
    juce::Random random(seed);
    juce::AudioBuffer<float> noise(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            noise.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
    return noise;
}

/** Noise decaying by 60 dB over its length, like a room's tail. */
juce::AudioBuffer<float> makeImpulse(int channels, int length, juce::int64 seed)
{
    auto impulse = makeNoise(channels, length, seed);
    const double decayPerSample = std::log(1000.0) / length;
    for (int c = 0; c < channels; ++c)
    {
        auto* samples = impulse.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            samples[i] *= static_cast<float>(std::exp(-decayPerSample * i));
    }
    return impulse;
}

/** A 32-bit float WAV of a decaying noise impulse. */
bool writeImpulseFile(const juce::File& file, int length, int channels = numChannels,
                      double rate = sampleRate, juce::int64 seed = 0x2a05)
{
    const auto impulse = makeImpulse(channels, length, seed);
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), rate, static_cast<unsigned int>(channels), 32, juce::StringPairArray(), 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    return writer->writeFromAudioSampleBuffer(impulse, 0, length);
}

/** A room-correction configuration beside its impulses: 12 paths, each with its own mono
    96 kHz file, left paths fed by and feeding the left channel, right ones the right. */
bool writeConfiguration(const juce::File& file)
{
    juce::String delays;
    for (int p = 0; p < configurationPaths; ++p)
        delays << (p == 0 ? "" : " ") << "0";
    juce::String text = "96000 2 2\n" + delays + "\n" + delays + "\n";
    for (int p = 0; p < configurationPaths; ++p)
    {
        const auto name = "path" + juce::String(p) + ".wav";
        if (!writeImpulseFile(file.getSiblingFile(name), configurationLength, 1, configurationImpulseRate,
                              0x2a05 + p))
            return false;
        const auto channel = juce::String(p % numChannels);
        text << name << "\n0\n" << channel << ".3\n" << channel << "\n\n";
    }
    return file.replaceWithText(text);
}

bool slotsLoaded(const PluginProcessor& processor, int slots)
{
    for (size_t slot = 0; slot < processor.engines.size(); ++slot)
    {
        const auto& engine = *processor.engines[slot];
        const bool loaded = engine.hasFileLoaded() && engine.getPathCount() == numChannels;
        if (loaded != (static_cast<int>(slot) < slots))
            return false;
    }
    return true;
}

PluginProcessor& getAudioPathProcessor(int taps, int blockSize, int slots = numSlots)
{
    auto& shared = audioPathProcessors[{taps, slots}];
    if (shared.processor == nullptr)
    {
        // Preparing first means each slot is loaded only once, for the final rate and block size.
        shared.processor = std::make_unique<PluginProcessor>();
        prepareAndWait(*shared.processor, blockSize);
        for (size_t slot = 0; slot < static_cast<size_t>(slots); ++slot)
            loadAndWait(*shared.processor->engines[slot], impulseFiles[taps]);
        shared.blockSize = blockSize;
    }

    if (shared.blockSize != blockSize)
    {
        prepareAndWait(*shared.processor, blockSize);
        shared.blockSize = blockSize;
    }
    return *shared.processor;
}

void copyInput(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int c = 0; c < numChannels; ++c)
        buffer.copyFrom(c, 0, input, c, 0, numSamples);
}

void copyInput(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& buffer)
{
    copyInput(input, buffer, input.getNumSamples());
}

/** Seconds of processing per second of audio, the real-time factor (below 1 is faster than
    real time): rate counters are divided by the measured time, and this one is inverted. */
void setRealTimeFactor(benchmark::State& state, int blockSize)
{
    const auto frames = static_cast<double>(state.iterations()) * blockSize;
    state.counters["cpu_per_audio_second"] =
        benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** Cost of processBlock with all six slots loaded. Argument "performance" 0 is the
    instant-switching mode (every slot convolves), 1 the performance mode (only the selected
    slot convolves); "silent" 1 feeds blocks of zeros instead of noise. */
void processBlockCost(benchmark::State& state)
{
    const auto blockSize = static_cast<int>(state.range(0));
    const auto taps = static_cast<int>(state.range(1));
    const bool performance = state.range(2) != 0;
    const bool silent = state.range(3) != 0;

    auto& processor = getAudioPathProcessor(taps, blockSize);
    if (!slotsLoaded(processor, numSlots))
    {
        state.SkipWithError("not every slot holds the impulse");
        return;
    }
    processor.performanceMode.store(performance);

    // A fresh input every block, as from a host; processBlock works in place.
    const auto noise = makeNoise(numChannels, blockSize, 7);
    juce::AudioBuffer<float> silence(numChannels, blockSize);
    silence.clear();
    juce::AudioBuffer<float> buffer(numChannels, blockSize);
    juce::MidiBuffer midi;

    // Timing silence would flatter the figures: the selected slot must be heard first. Silent
    // blocks then follow for long enough that the impulse's whole tail has died away.
    for (int block = 0; block < 16; ++block)
    {
        copyInput(noise, buffer);
        processor.processBlock(buffer, midi);
    }
    for (int c = 0; c < numChannels; ++c)
        if (buffer.getMagnitude(c, 0, blockSize) < 1.0e-6f)
        {
            state.SkipWithError("the processor outputs silence");
            return;
        }
    const auto& input = silent ? silence : noise;
    if (silent)
        for (int block = 0; block < taps / blockSize + 1; ++block)
        {
            copyInput(input, buffer);
            processor.processBlock(buffer, midi);
        }

    for ([[maybe_unused]] auto _ : state)
    {
        copyInput(input, buffer);
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    setRealTimeFactor(state, blockSize);
}

/** The baseline: the six slots' twelve paths convolved by the framework's convolution, as mono
    blocks sharing one loader, the selected slot's first in the performance mode. This is the
    convolution work processBlock did before the slots had an engine of their own. */
void frameworkConvolutionCost(benchmark::State& state)
{
    const auto blockSize = static_cast<int>(state.range(0));
    const auto taps = static_cast<int>(state.range(1));
    const bool performance = state.range(2) != 0;

    const juce::dsp::ProcessSpec setup{sampleRate, static_cast<juce::uint32>(blockSize), 1};
    juce::dsp::ConvolutionMessageQueue queue;
    std::vector<std::unique_ptr<juce::dsp::Convolution>> paths;
    const auto impulse = makeImpulse(numChannels, taps, 0x2a05);
    for (int p = 0; p < numSlots * numChannels; ++p)
    {
        auto convolution = std::make_unique<juce::dsp::Convolution>(queue);
        juce::AudioBuffer<float> pathImpulse(1, taps);
        pathImpulse.copyFrom(0, 0, impulse, p % numChannels, 0, taps);
        convolution->loadImpulseResponse(std::move(pathImpulse), sampleRate,
                                         juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::no,
                                         juce::dsp::Convolution::Normalise::no);
        convolution->prepare(setup); // runs the queued load and installs it
        paths.push_back(std::move(convolution));
    }

    const auto noise = makeNoise(numChannels, blockSize, 7);
    juce::AudioBuffer<float> buffer(numSlots * numChannels, blockSize);
    const auto processAll = [&]
    {
        for (int p = 0; p < numSlots * numChannels; ++p)
        {
            buffer.copyFrom(p, 0, noise, p % numChannels, 0, blockSize);
            juce::dsp::AudioBlock<float> block(buffer.getArrayOfWritePointers() + p, 1,
                                               static_cast<size_t>(blockSize));
            juce::dsp::ProcessContextReplacing<float> context(block);
            context.isBypassed = performance && p >= numChannels;
            paths[static_cast<size_t>(p)]->process(context);
        }
    };
    // Past the fade of the bypassed paths.
    for (int block = 0; block < static_cast<int>(sampleRate * 0.1) / blockSize + 1; ++block)
        processAll();

    for ([[maybe_unused]] auto _ : state)
    {
        processAll();
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    setRealTimeFactor(state, blockSize);
}

/** The ids of this process's threads. */
std::set<int> processThreads()
{
    std::set<int> threads;
    if (DIR* folder = opendir("/proc/self/task"))
    {
        while (const dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.')
                threads.insert(std::atoi(entry->d_name));
        closedir(folder);
    }
    return threads;
}

/** How often a thread of this process has waited for something, or -1 once it has ended. */
long threadWaits(int thread)
{
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::atol(line.c_str() + line.find(':') + 1);
    return -1;
}

/** A zita-convolver engine convolving left with the left impulse and right with the right one,
    with zero latency (its smallest partition is the block).

    zita runs each partition size but the smallest on a thread of its own, which start_process()
    creates without waiting for it to begin. A thread that has not begun when stop_process()
    comes misses it and then waits for ever, and check_stop() says stopped while the threads are
    still leaving the engine's memory: both hung or corrupted the heap when the benchmark
    stopped an engine right after using it. Its API tells no more, so the threads are watched
    from outside: the engine processes blocks (not timed) until each of the threads that
    start_process() created has waited for work twice, which it does only inside its loop, and
    is freed only once check_stop() holds and every one of them has ended. */
class ZitaEngine
{
public:
    ZitaEngine(int taps, int blockSize, bool vectorMode, juce::AudioBuffer<float>& impulse)
        : numSamples(static_cast<juce::uint32>(blockSize))
    {
        // Options count only when set before the configuration.
        engine.set_options(vectorMode ? Convproc::OPT_VECTOR_MODE : 0);
        if (engine.configure(numChannels, numChannels, static_cast<juce::uint32>(taps), numSamples,
                             std::max<juce::uint32>(Convproc::MINPART, numSamples), Convproc::MAXPART,
                             0.0f) != 0)
            return;
        for (juce::uint32 c = 0; c < numChannels; ++c)
            engine.impdata_create(c, c, 1, impulse.getWritePointer(static_cast<int>(c)), 0, taps);

        const auto before = processThreads();
        if (engine.start_process(0, SCHED_OTHER) != 0)
            return;
        for (const int thread : processThreads())
            if (before.count(thread) == 0)
                threads.push_back(thread);
        started = true;
    }

    ~ZitaEngine()
    {
        if (started)
        {
            engine.stop_process();
            while (!engine.check_stop())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (const int thread : threads)
                while (threadWaits(thread) >= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        engine.cleanup();
    }

    /** Whether the engine took the configuration and started. */
    [[nodiscard]] bool isStarted() const noexcept { return started; }

    /** Whether every partition thread runs its loop: until then the engine is processed only to
        get them there. */
    [[nodiscard]] bool threadsRun() const
    {
        return std::all_of(threads.begin(), threads.end(),
                           [](int thread) { return threadWaits(thread) >= 2; });
    }

    /** One block of input through the engine, waiting for its threads where their results are
        due, so that all the work counts even when run faster than real time. */
    void process(const juce::AudioBuffer<float>& input)
    {
        for (juce::uint32 c = 0; c < numChannels; ++c)
            std::copy_n(input.getReadPointer(static_cast<int>(c)), numSamples, engine.inpdata(c));
        engine.process(true);
        benchmark::DoNotOptimize(engine.outdata(0));
    }

private:
    Convproc engine;
    juce::uint32 numSamples;
    std::vector<int> threads;
    bool started = false;
};

/** zita-convolver on the same filters: "engines" stereo engines, in the default set-up
    ("vector" 0) or with OPT_VECTOR_MODE (1), its fastest. */
void zitaCost(benchmark::State& state)
{
    const auto blockSize = static_cast<int>(state.range(0));
    const auto taps = static_cast<int>(state.range(1));
    const auto numEngines = static_cast<size_t>(state.range(2));
    const bool vectorMode = state.range(3) != 0;

    auto impulse = makeImpulse(numChannels, taps, 0x2a05);
    std::vector<std::unique_ptr<ZitaEngine>> engines;
    for (size_t e = 0; e < numEngines; ++e)
    {
        engines.push_back(std::make_unique<ZitaEngine>(taps, blockSize, vectorMode, impulse));
        if (!engines.back()->isStarted())
        {
            state.SkipWithError("zita-convolver refuses the configuration or does not start");
            return;
        }
    }

    const auto noise = makeNoise(numChannels, blockSize, 7);
    const auto processAll = [&]
    {
        for (auto& engine : engines)
            engine->process(noise);
    };
    const auto running = [&]
    {
        return std::all_of(engines.begin(), engines.end(),
                           [](const auto& engine) { return engine->threadsRun(); });
    };
    for (int block = 0; block < 16 || !running(); ++block)
        processAll();

    for ([[maybe_unused]] auto _ : state)
    {
        processAll();
        benchmark::ClobberMemory();
    }
    setRealTimeFactor(state, blockSize);
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1.0e-9;
}

/** What a plug-in instance costs while the host sends no audio: "slots" of its slots loaded,
    the process's CPU seconds per second of waiting. */
void idleCost(benchmark::State& state)
{
    const auto slots = static_cast<size_t>(state.range(0));
    auto processor = std::make_unique<PluginProcessor>();
    prepareAndWait(*processor, loadBlockSize);
    for (size_t slot = 0; slot < slots; ++slot)
        loadAndWait(*processor->engines[slot], impulseFiles[static_cast<int>(tapCounts[0])]);

    double cpu = 0.0;
    double wall = 0.0;
    for ([[maybe_unused]] auto _ : state)
    {
        const auto cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += processCpuSeconds() - cpuBefore;
    }
    state.counters["cpu_per_second"] = cpu / wall;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1.0e-9;
}

/** processBlock paced at real time, one block every blockSize / 48,000 s for three seconds, six
    slots loaded; with "loading" 1 the main thread meanwhile keeps loading the 12-path
    configuration into slot 5. Reports the longest block and the 99th percentile as fractions
    of the block's budget, in wall-clock time (meaningful on a quiet machine only) and in the
    audio thread's CPU time (which leaves out the time other programs took the core). */
void pacedBlocks(benchmark::State& state)
{
    const auto blockSize = static_cast<int>(state.range(0));
    const bool loading = state.range(1) != 0;
    const auto taps = static_cast<int>(tapCounts[0]);
    auto& processor = getAudioPathProcessor(taps, blockSize);
    processor.performanceMode.store(false);

    const auto budget = std::chrono::duration<double>(blockSize / sampleRate);
    const auto numBlocks = static_cast<size_t>(3.0 * sampleRate / blockSize);
    std::vector<double> ratios(numBlocks, 0.0);
    std::vector<double> cpuRatios(numBlocks, 0.0);

    for ([[maybe_unused]] auto _ : state)
    {
        std::atomic<bool> done{false};
        std::thread audio(
            [&]
            {
                const auto noise = makeNoise(numChannels, blockSize, 7);
                juce::AudioBuffer<float> buffer(numChannels, blockSize);
                juce::MidiBuffer midi;
                auto deadline = std::chrono::steady_clock::now();
                for (size_t block = 0; block < numBlocks; ++block)
                {
                    copyInput(noise, buffer);
                    const auto start = std::chrono::steady_clock::now();
                    const auto cpuStart = threadCpuSeconds();
                    processor.processBlock(buffer, midi);
                    cpuRatios[block] = (threadCpuSeconds() - cpuStart) / budget.count();
                    ratios[block] =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start) / budget;
                    deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(budget);
                    std::this_thread::sleep_until(deadline);
                }
                done.store(true);
            });
        while (loading && !done.load())
            loadAndWait(*processor.engines[5], configurationFile);
        audio.join();
    }
    if (loading)
        loadAndWait(*processor.engines[5], impulseFiles[taps]);

    std::sort(ratios.begin(), ratios.end());
    std::sort(cpuRatios.begin(), cpuRatios.end());
    state.counters["longest_of_budget"] = ratios.back();
    state.counters["p99_of_budget"] = ratios[ratios.size() * 99 / 100];
    state.counters["longest_cpu_of_budget"] = cpuRatios.back();
    state.counters["p99_cpu_of_budget"] = cpuRatios[cpuRatios.size() * 99 / 100];
}

/** A host's blocks over one pass: delivered samples each, or, for delivered 0, a size drawn
    anew for every block between the grid's smallest and the prepared size. */
std::vector<int> passBlocks(int prepared, int delivered)
{
    juce::Random random(prepared);
    const int smallest = std::min(gridBlockSizes[0], prepared);
    std::vector<int> sizes;
    for (int done = 0; done < passLength;)
    {
        const int size = delivered > 0 ? delivered : smallest + random.nextInt(prepared - smallest + 1);
        sizes.push_back(std::min(size, passLength - done));
        done += sizes.back();
    }
    return sizes;
}

/** Runs processor's blocks over passes of passLength samples, prepared for "prepared" and fed
    blocks of "delivered" (0: sizes that vary from block to block). Each block's cost is the
    audio thread's CPU time, the least of three passes over the same blocks, so that what the
    machine's other work adds is not counted; "longest_of_budget" is the longest block as a
    fraction of the time its samples last, "cpu_per_audio_second" the cheapest pass's CPU
    seconds per second of audio. */
void measureBlocks(benchmark::State& state, PluginProcessor& processor, int prepared, int delivered)
{
    const auto sizes = passBlocks(prepared, delivered);
    const auto noise = makeNoise(numChannels, prepared, 7);
    juce::AudioBuffer<float> buffer;
    buffer.setSize(numChannels, prepared);
    juce::MidiBuffer midi;
    const auto runPass = [&](std::vector<double>& best)
    {
        for (size_t block = 0; block < sizes.size(); ++block)
        {
            buffer.setSize(numChannels, sizes[block], false, false, true);
            copyInput(noise, buffer, sizes[block]);
            const auto start = threadCpuSeconds();
            processor.processBlock(buffer, midi);
            best[block] = std::min(best[block], threadCpuSeconds() - start);
        }
    };
    std::vector<double> unused(sizes.size(), 0.0);
    runPass(unused);

    double longest = 0.0;
    double cheapestPass = std::numeric_limits<double>::infinity();
    for ([[maybe_unused]] auto _ : state)
    {
        std::vector<double> best(sizes.size(), std::numeric_limits<double>::infinity());
        for (int pass = 0; pass < 3; ++pass)
        {
            const auto start = threadCpuSeconds();
            runPass(best);
            cheapestPass = std::min(cheapestPass, threadCpuSeconds() - start);
        }
        for (size_t block = 0; block < sizes.size(); ++block)
            longest = std::max(longest, best[block] * sampleRate / sizes[block]);
    }
    state.counters["longest_of_budget"] = longest;
    state.counters["cpu_per_audio_second"] = cheapestPass * sampleRate / passLength;
}

/** processBlock in the instant-switching mode with "slots" slots of "taps" taps, prepared for
    "prepared" samples and fed blocks of "delivered" (0: sizes that vary from block to block);
    figures as measureBlocks says. */
void blockCost(benchmark::State& state)
{
    const auto taps = static_cast<int>(state.range(0));
    const auto prepared = static_cast<int>(state.range(1));
    const auto delivered = static_cast<int>(state.range(2));
    const auto slots = static_cast<int>(state.range(3));

    auto& processor = getAudioPathProcessor(taps, prepared, slots);
    if (!slotsLoaded(processor, slots))
    {
        state.SkipWithError("the slots do not hold the impulse");
        return;
    }
    processor.performanceMode.store(false);
    processor.filterIndexParam->setValueNotifyingHost(0.0f);
    measureBlocks(state, processor, prepared, delivered);
}

/** The process's resident memory now and the most it held since resetPeakMemory(), in bytes. */
struct ProcessMemory
{
    double resident = 0.0;
    double peak = 0.0;
};

ProcessMemory processMemory()
{
    ProcessMemory memory;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
    {
        const auto kibibytes = [&line] { return 1024.0 * std::atof(line.c_str() + line.find(':') + 1); };
        if (line.rfind("VmRSS:", 0) == 0)
            memory.resident = kibibytes();
        else if (line.rfind("VmHWM:", 0) == 0)
            memory.peak = kibibytes();
    }
    return memory;
}

void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

/** The process's memory with the heap's free memory given back to the system first: what it
    keeps would otherwise count as held. */
ProcessMemory trimmedProcessMemory()
{
    malloc_trim(0);
    return processMemory();
}

/** A ".cfg" of "paths" paths over one mono impulse of "taps" taps at the processing rate (every
    path names the same file), the paths reading and feeding the left and right channels in
    turn: two input signals, whatever the number of paths. Each set has a folder of its own: a
    sibling whose name holds the rate's tag ("48") would be loaded in its place. */
juce::File writeBigSet(int paths, int taps)
{
    const auto folder = impulseFiles.begin()->second.getParentDirectory().getChildFile(
        "set-" + juce::String(paths) + "-" + juce::String(taps));
    folder.createDirectory();
    const auto impulse = folder.getChildFile("impulse.wav");
    if (!impulse.existsAsFile() && !writeImpulseFile(impulse, taps, 1))
        return {};
    juce::String text = "48000 2 2\n0 0\n0 0\n";
    for (int p = 0; p < paths; ++p)
    {
        const auto channel = juce::String(p % numChannels);
        text << impulse.getFileName() << "\n0\n" << channel << "\n" << channel << "\n\n";
    }
    const auto file = folder.getChildFile("set.cfg");
    return file.replaceWithText(text) ? file : juce::File();
}

/** The processor of the big-set runs: one at a time, for what they cost in memory. */
struct BigSetProcessor
{
    std::vector<std::int64_t> shape; // paths, taps, slots, block
    std::unique_ptr<PluginProcessor> processor;
    ProcessMemory before;
    ProcessMemory loaded;
};
BigSetProcessor bigSetProcessor;

/** What large filter sets cost: "slots" slots each holding a ".cfg" of "paths" paths of "taps"
    taps (see writeBigSet), in blocks of "block" samples, in the instant-switching mode
    ("performance" 0: every loaded slot convolves) or the performance mode (1: the selected slot
    only). Block figures as measureBlocks says; "bytes_per_tap" is the resident memory the loaded
    slots added per tap of every path, "peak_bytes_per_tap" the most the process took meanwhile
    (loads build a slot's new set beside the one it plays). */
void bigSetCost(benchmark::State& state)
{
    const auto paths = static_cast<int>(state.range(0));
    const auto taps = static_cast<int>(state.range(1));
    const auto slots = static_cast<int>(state.range(2));
    const auto block = static_cast<int>(state.range(3));
    const bool performance = state.range(4) != 0;

    const std::vector<std::int64_t> shape{paths, taps, slots, block};
    if (bigSetProcessor.shape != shape)
    {
        bigSetProcessor.processor.reset();
        bigSetProcessor.shape = shape;
        const auto file = writeBigSet(paths, taps);
        bigSetProcessor.before = trimmedProcessMemory();
        resetPeakMemory();
        auto processor = std::make_unique<PluginProcessor>();
        processor->setRateAndBufferSizeDetails(sampleRate, block);
        processor->prepareToPlay(sampleRate, block);
        for (size_t slot = 0; slot < static_cast<size_t>(slots); ++slot)
            processor->engines[slot]->loadFile(file);
        const auto peak = processMemory().peak;
        bigSetProcessor.loaded = trimmedProcessMemory();
        bigSetProcessor.loaded.peak = peak;
        bigSetProcessor.processor = std::move(processor);
    }
    auto& processor = *bigSetProcessor.processor;
    for (size_t slot = 0; slot < processor.engines.size(); ++slot)
        if (processor.engines[slot]->getPathCount() != (static_cast<int>(slot) < slots ? paths : 0))
        {
            state.SkipWithError("the slots do not hold the set");
            return;
        }
    processor.performanceMode.store(performance);
    processor.filterIndexParam->setValueNotifyingHost(0.0f);
    measureBlocks(state, processor, block, block);

    const auto allTaps = static_cast<double>(paths) * taps * slots;
    state.counters["bytes_per_tap"] =
        (bigSetProcessor.loaded.resident - bigSetProcessor.before.resident) / allTaps;
    state.counters["peak_bytes_per_tap"] =
        (bigSetProcessor.loaded.peak - bigSetProcessor.before.resident) / allTaps;
}

/** Time to load slot 0 with the impulse once the processor is prepared: reading the file and
    building the slot's two paths. */
void loadSlotTime(benchmark::State& state)
{
    if (loadProcessor == nullptr)
    {
        loadProcessor = std::make_unique<PluginProcessor>();
        prepareAndWait(*loadProcessor, loadBlockSize);
    }
    auto& engine = *loadProcessor->engines[0];
    const auto& file = impulseFiles[static_cast<int>(tapCounts[0])];

    // One untimed load, also to check that it succeeds at all.
    loadAndWait(engine, file);
    if (!engine.hasFileLoaded() || engine.getPathCount() != numChannels)
    {
        state.SkipWithError("the impulse does not load");
        return;
    }

    for ([[maybe_unused]] auto _ : state)
        loadAndWait(engine, file);
}

/** Time to load slot 0 with the 12-path configuration: reading twelve files, resampling each
    impulse from 96 to 48 kHz with the slot's default quality and building twelve paths.
    Meanwhile a thread stands in for the host's audio thread and calls processBlock without
    pause; "longest_block_ms" is its longest call, which shows that a load never holds it up. */
void loadConfigurationTime(benchmark::State& state)
{
    auto processor = std::make_unique<PluginProcessor>();
    prepareAndWait(*processor, loadBlockSize);
    auto& engine = *processor->engines[0];

    loadAndWait(engine, configurationFile);
    if (engine.getPathCount() != configurationPaths || engine.getCFGFile().sampleRate != sampleRate)
    {
        state.SkipWithError("the configuration does not load at the processing rate");
        return;
    }

    std::atomic<bool> stop{false};
    std::atomic<double> longestBlockMs{0.0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(numChannels, loadBlockSize);
            juce::MidiBuffer midi;
            while (!stop.load())
            {
                buffer.clear();
                const auto start = std::chrono::steady_clock::now();
                processor->processBlock(buffer, midi);
                const std::chrono::duration<double, std::milli> took =
                    std::chrono::steady_clock::now() - start;
                if (took.count() > longestBlockMs.load())
                    longestBlockMs.store(took.count());
            }
        });

    for ([[maybe_unused]] auto _ : state)
        loadAndWait(engine, configurationFile);

    stop.store(true);
    audio.join();
    state.counters["longest_block_ms"] = longestBlockMs.load();
}

/** Tap counts outermost, then block sizes, so that the shared processors are prepared again
    (reloading six slots) only when the block size changes. */
void processBlockArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"block", "taps", "performance", "silent"});
    for (const auto taps : tapCounts)
        for (const int blockSize : {64, 256, 1024})
            for (const int performance : {0, 1})
                for (const int silent : {0, 1})
                    benchmark->Args({blockSize, taps, performance, silent});
}

void frameworkArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"block", "taps", "performance"});
    for (const auto taps : tapCounts)
        for (const int blockSize : {64, 256, 1024})
            for (const int performance : {0, 1})
                benchmark->Args({blockSize, taps, performance});
}

void zitaArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"block", "taps", "engines", "vector"});
    for (const auto taps : tapCounts)
        for (const int blockSize : {64, 256, 1024})
            for (const int engines : {6, 1})
                for (const int vectorMode : {0, 1})
                    benchmark->Args({blockSize, taps, engines, vectorMode});
}

/** Every prepared size with every delivered size up to it and with varying sizes (0), six
    slots; one slot at the load limit's length. Tap counts and prepared sizes outermost, so that
    the shared processors are prepared again only when the prepared size changes. */
void blockArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"taps", "prepared", "delivered", "slots"});
    for (const auto taps : tapCounts)
        for (const int prepared : gridBlockSizes)
        {
            for (const int delivered : gridBlockSizes)
                if (delivered <= prepared)
                    benchmark->Args({taps, prepared, delivered, numSlots});
            benchmark->Args({taps, prepared, 0, numSlots});
        }
    for (const int blockSize : {64, 128})
        benchmark->Args({longestTaps, blockSize, blockSize, 1});
}

/** One slot at the limit of 2^26 taps as 32, 64, 128 and 256 paths, one of twelve paths and one
    of two at the longest impulse; then two and three slots at the limit (the instant mode plays
    them all at once, the performance mode only the selected one). Block sizes outermost within
    a shape, so that each set is loaded once per block size. */
void bigSetArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"paths", "taps", "slots", "block", "performance"});
    const std::int64_t shapes[][3] = {{2, 1 << 22, 1},  {12, 1 << 20, 1},  {32, 1 << 21, 1},
                                      {64, 1 << 20, 1}, {128, 1 << 19, 1}, {256, 1 << 18, 1},
                                      {32, 1 << 21, 2}, {32, 1 << 21, 3}};
    for (const auto& shape : shapes)
        for (const int block : {256, 1024})
            for (const int performance : {0, 1})
                if (shape[2] > 1 || performance == 0)
                    benchmark->Args({shape[0], shape[1], shape[2], block, performance});
}

/** Rounds of a benchmark, reported as their least, median and largest figures. */
void reportRounds(benchmark::internal::Benchmark* benchmark, int rounds)
{
    const auto least = [](const std::vector<double>& values)
    { return *std::min_element(values.begin(), values.end()); };
    const auto largest = [](const std::vector<double>& values)
    { return *std::max_element(values.begin(), values.end()); };
    benchmark->Repetitions(rounds)->ComputeStatistics("min", least)->ComputeStatistics("max", largest);
    benchmark->ReportAggregatesOnly(true);
}

void threeRounds(benchmark::internal::Benchmark* benchmark)
{
    reportRounds(benchmark, 3);
}

/** A single block can be held up by the machine rather than by the work it does: the median of
    five runs' longest block says what the processor does, their spread what the machine does. */
void fiveRounds(benchmark::internal::Benchmark* benchmark)
{
    reportRounds(benchmark, 5);
}

BENCHMARK(processBlockCost)
    ->Apply(processBlockArguments)
    ->Apply(threeRounds)
    ->MinTime(1.0)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(frameworkConvolutionCost)
    ->Apply(frameworkArguments)
    ->Apply(threeRounds)
    ->MinTime(1.0)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(zitaCost)
    ->Apply(zitaArguments)
    ->Apply(threeRounds)
    ->MinTime(1.0)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(blockCost)->Apply(blockArguments)->Apply(threeRounds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(idleCost)->ArgName("slots")->Arg(0)->Arg(6)->Iterations(4)->Apply(threeRounds)->UseRealTime();
BENCHMARK(pacedBlocks)
    ->ArgNames({"block", "loading"})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Iterations(1)
    ->Apply(fiveRounds)
    ->UseRealTime();

BENCHMARK(bigSetCost)
    ->Apply(bigSetArguments)
    ->Apply(threeRounds)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Wall time: loads run partly on other threads.
BENCHMARK(loadSlotTime)->MinTime(2.0)->Apply(threeRounds)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(loadConfigurationTime)
    ->MinTime(2.0)
    ->Apply(threeRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // Flags first: "--help" and bad flags end the program before anything is created.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // The processor writes its log under ~/.config, so HOME is a fresh folder, set before the
    // framework looks up any user folder, and removed at the end.
    std::string home = (std::filesystem::temp_directory_path() / "zavo-bench-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr)
    {
        std::perror("cannot create a temporary HOME");
        return 1;
    }
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");

    int result = 0;
    {
        // Makes the main thread the message thread, where loads are put in place.
        const juce::ScopedJuceInitialiser_GUI juce;

        const juce::File homeFolder(juce::String(home.c_str()));
        bool written = true;
        for (const auto taps : {tapCounts[0], tapCounts[1], std::int64_t{longestTaps}})
        {
            const auto length = static_cast<int>(taps);
            impulseFiles[length] = homeFolder.getChildFile("impulse" + juce::String(length) + ".wav");
            written = written && writeImpulseFile(impulseFiles[length], length);
        }
        configurationFile = homeFolder.getChildFile("room").getChildFile("room.cfg");
        configurationFile.getParentDirectory().createDirectory();
        if (written && writeConfiguration(configurationFile))
        {
            benchmark::RunSpecifiedBenchmarks();
        }
        else
        {
            std::fprintf(stderr, "cannot write the impulse files under %s\n", home.c_str());
            result = 1;
        }

        // The processors go before the framework shuts down.
        audioPathProcessors.clear();
        bigSetProcessor.processor.reset();
        loadProcessor.reset();
        impulseFiles.clear();
        configurationFile = juce::File();
    }
    benchmark::Shutdown();

    std::error_code error;
    std::filesystem::remove_all(home, error);
    return result;
}
