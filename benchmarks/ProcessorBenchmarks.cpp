#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// Figures for the processor's audio path and for a slot load, at 48 kHz with a stereo
// impulse of 65,536 taps. The processor is built, loaded and prepared on the main thread,
// which is the framework's message thread, so loads and preparations are synchronous.

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int numChannels = 2;
constexpr int impulseLength = 65536;
constexpr int loadBlockSize = 256;

juce::File impulseFile;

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

/** A 32-bit float stereo WAV of noise decaying by 60 dB over its length, like a room's tail. */
bool writeImpulseFile(const juce::File& file)
{
    auto impulse = makeNoise(numChannels, impulseLength, 0x2a05);
    const double decayPerSample = std::log(1000.0) / impulseLength;
    for (int c = 0; c < numChannels; ++c)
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
        stream.get(), sampleRate, static_cast<unsigned int>(numChannels), 32, juce::StringPairArray(), 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    return writer->writeFromAudioSampleBuffer(impulse, 0, impulseLength);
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
        if (writeImpulseFile(impulseFile))
        {
            benchmark::RunSpecifiedBenchmarks();
        }
        else
        {
            std::fprintf(stderr, "cannot write %s\n", impulseFile.getFullPathName().toRawUTF8());
            result = 1;
        }

        // The processors go before the framework shuts down.
        audioPathProcessor.reset();
        loadProcessor.reset();
        impulseFile = juce::File();
    }
    benchmark::Shutdown();

    std::error_code error;
    std::filesystem::remove_all(home, error);
    return result;
}
