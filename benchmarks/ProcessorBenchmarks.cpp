#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

// Figures for the processor's audio path and for slot loads, at 48 kHz: a stereo impulse of
// 65,536 taps, and a 12-path configuration whose 96 kHz impulses of 65,536 taps are
// resampled. The processor is built, loaded and prepared on the main thread, which is the
// framework's message thread, so loads and preparations are synchronous.

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int numChannels = 2;
constexpr int impulseLength = 65536;
constexpr int loadBlockSize = 256;
constexpr int configurationPaths = 12;
constexpr double configurationImpulseRate = 96000.0;

juce::File impulseFile;
juce::File configurationFile;

/** The processor the audio-path runs share: loading six slots costs seconds, so it is built
    once and only prepared again when the block size changes. */
std::unique_ptr<PluginProcessor> audioPathProcessor;
int audioPathBlockSize = 0;

/** The processor the load runs use: only its slot 0 is ever loaded. */
std::unique_ptr<PluginProcessor> loadProcessor;

juce::AudioBuffer<float> makeNoise(int channels, int length, juce::int64 seed)
{
    juce::Random random(seed);
    juce::AudioBuffer<float> noise(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            noise.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
    return noise;
}

/** A 32-bit float WAV of noise decaying by 60 dB over its length, like a room's tail. */
bool writeImpulseFile(const juce::File& file, int channels = numChannels, double rate = sampleRate,
                      juce::int64 seed = 0x2a05)
{
    auto impulse = makeNoise(channels, impulseLength, seed);
    const double decayPerSample = std::log(1000.0) / impulseLength;
    for (int c = 0; c < channels; ++c)
    {
        auto* samples = impulse.getWritePointer(c);
        for (int i = 0; i < impulseLength; ++i)
            samples[i] *= static_cast<float>(std::exp(-decayPerSample * i));
    }

    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), rate, static_cast<unsigned int>(channels), 32, juce::StringPairArray(), 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    return writer->writeFromAudioSampleBuffer(impulse, 0, impulseLength);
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
        if (!writeImpulseFile(file.getSiblingFile(name), 1, configurationImpulseRate, 0x2a05 + p))
            return false;
        const auto channel = juce::String(p % numChannels);
        text << name << "\n0\n" << channel << ".3\n" << channel << "\n\n";
    }
    return file.replaceWithText(text);
}

bool allSlotsLoaded(const PluginProcessor& processor)
{
    for (const auto& engine : processor.engines)
        if (!engine->hasFileLoaded() || engine->getPathCount() != numChannels)
            return false;
    return true;
}

PluginProcessor& getAudioPathProcessor(int blockSize)
{
    if (audioPathProcessor == nullptr)
    {
        // Preparing first means each slot is loaded only once, for the final rate and block size.
        audioPathProcessor = std::make_unique<PluginProcessor>();
        audioPathProcessor->setRateAndBufferSizeDetails(sampleRate, blockSize);
        audioPathProcessor->prepareToPlay(sampleRate, blockSize);
        for (auto& engine : audioPathProcessor->engines)
            engine->loadFile(impulseFile);
        audioPathBlockSize = blockSize;
    }

    if (audioPathBlockSize != blockSize)
    {
        // On the message thread this reloads every loaded slot before returning.
        audioPathProcessor->setRateAndBufferSizeDetails(sampleRate, blockSize);
        audioPathProcessor->prepareToPlay(sampleRate, blockSize);
        audioPathBlockSize = blockSize;
    }
    return *audioPathProcessor;
}

void copyInput(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < numChannels; ++c)
        buffer.copyFrom(c, 0, input, c, 0, input.getNumSamples());
}

/** Cost of processBlock with all six slots loaded. Argument "performance" 0 is the
    instant-switching mode (every slot convolves), 1 the performance mode (only the selected
    slot convolves). */
void processBlockCost(benchmark::State& state)
{
    const auto blockSize = static_cast<int>(state.range(0));
    const bool performance = state.range(1) != 0;

    auto& processor = getAudioPathProcessor(blockSize);
    if (!allSlotsLoaded(processor))
    {
        state.SkipWithError("not every slot holds the impulse");
        return;
    }
    processor.performanceMode.store(performance);

    // A fresh input every block, as from a host; processBlock works in place.
    const auto input = makeNoise(numChannels, blockSize, 7);
    juce::AudioBuffer<float> buffer(numChannels, blockSize);
    juce::MidiBuffer midi;

    // Timing silence would flatter the figures: the selected slot must be heard first.
    for (int block = 0; block < 16; ++block)
    {
        copyInput(input, buffer);
        processor.processBlock(buffer, midi);
    }
    for (int c = 0; c < numChannels; ++c)
        if (buffer.getMagnitude(c, 0, blockSize) < 1.0e-6f)
        {
            state.SkipWithError("the processor outputs silence");
            return;
        }

    for ([[maybe_unused]] auto _ : state)
    {
        copyInput(input, buffer);
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }

    const auto frames = static_cast<double>(state.iterations()) * blockSize;
    // Rate counters are divided by the measured time; inverted, this one is seconds of
    // processing per second of audio, the real-time factor (below 1 is faster than real time).
    state.counters["cpu_per_audio_second"] =
        benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["samples"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

/** Time to load slot 0 with the impulse once the processor is prepared: reading the file and
    building the slot's two convolutions. */
void loadSlotTime(benchmark::State& state)
{
    if (loadProcessor == nullptr)
    {
        loadProcessor = std::make_unique<PluginProcessor>();
        loadProcessor->setRateAndBufferSizeDetails(sampleRate, loadBlockSize);
        loadProcessor->prepareToPlay(sampleRate, loadBlockSize);
    }
    auto& engine = *loadProcessor->engines[0];

    // One untimed load, also to check that it succeeds at all.
    engine.loadFile(impulseFile);
    if (!engine.hasFileLoaded() || engine.getPathCount() != numChannels)
    {
        state.SkipWithError("the impulse does not load");
        return;
    }

    for ([[maybe_unused]] auto _ : state)
        engine.loadFile(impulseFile);
}

/** Time to load slot 0 with the 12-path configuration: reading twelve files, resampling each
    impulse from 96 to 48 kHz with the slot's default quality and building twelve convolutions.
    Meanwhile a thread stands in for the host's audio thread and calls processBlock without
    pause; "longest_block_ms" is its longest call, which shows that a load never holds it up. */
void loadConfigurationTime(benchmark::State& state)
{
    auto processor = std::make_unique<PluginProcessor>();
    processor->setRateAndBufferSizeDetails(sampleRate, loadBlockSize);
    processor->prepareToPlay(sampleRate, loadBlockSize);
    auto& engine = *processor->engines[0];

    engine.loadFile(configurationFile);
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
        engine.loadFile(configurationFile);

    stop.store(true);
    audio.join();
    state.counters["longest_block_ms"] = longestBlockMs.load();
}

/** Both modes side by side for each block size; the shared processor is then prepared again
    (reloading six slots) only when the block size changes. */
void blockSizesAndModes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"block", "performance"});
    for (const int blockSize : {64, 256, 1024})
        for (const int performance : {0, 1})
            benchmark->Args({blockSize, performance});
}

// CPU time of the calling thread: processBlock does all its work there, and the figures stay
// steady while other programs load the machine.
BENCHMARK(processBlockCost)->Apply(blockSizesAndModes)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

// Wall time: the framework's convolution may build part of an impulse on its own thread.
BENCHMARK(loadSlotTime)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(loadConfigurationTime)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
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
        // Makes the main thread the message thread, where loads and preparations are synchronous.
        const juce::ScopedJuceInitialiser_GUI juce;

        impulseFile = juce::File(juce::String(home)).getChildFile("impulse.wav");
        configurationFile = juce::File(juce::String(home)).getChildFile("room").getChildFile("room.cfg");
        configurationFile.getParentDirectory().createDirectory();
        if (writeImpulseFile(impulseFile) && writeConfiguration(configurationFile))
        {
            benchmark::RunSpecifiedBenchmarks();
        }
        else
        {
            std::fprintf(stderr, "cannot write the impulse files under %s\n", home.c_str());
            result = 1;
        }

        // The processors go before the framework shuts down.
        audioPathProcessor.reset();
        loadProcessor.reset();
        impulseFile = juce::File();
        configurationFile = juce::File();
    }
    benchmark::Shutdown();

    std::error_code error;
    std::filesystem::remove_all(home, error);
    return result;
}
