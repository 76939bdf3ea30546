#pragma once

#include "PluginProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zavo::test
{

/** Records every engine notification as text, in arrival order. */
struct RecordingListener : ConvolutionEngine::Listener
{
    void fileLoaded(const CFGFile& file) override
    {
        events.push_back("loaded " + file.file.getFileName().toStdString());
    }
    void fileLoadFailed(juce::String message) override
    {
        events.push_back("failed " + message.toStdString());
    }
    void fileCleared(unsigned long slot) override { events.push_back("cleared " + std::to_string(slot)); }

    std::vector<std::string> events;
};

/** Loads file into engine as the editor, a restored state and an upload do (read and built on
    the load thread, installed on the message thread), and runs the message loop until the slot
    has told its listeners how the load ended: true then, false on time-out. Message thread. */
inline bool loadAndWait(ConvolutionEngine& engine, const juce::File& file, int timeoutMs = 30000)
{
    auto ended = std::make_shared<bool>(false);
    engine.loadFile(file, [ended](const ConvolutionEngine::LoadEnd&) { *ended = true; });
    return pumpMessagesUntil([ended] { return *ended; }, timeoutMs);
}

/** Runs the message loop until no slot of processor is loading (its listeners told): the
    reloads a preparation starts, say. False on time-out. Message thread. */
inline bool waitForLoads(PluginProcessor& processor, int timeoutMs = 30000)
{
    return pumpMessagesUntil(
        [&processor]
        {
            for (const auto& engine : processor.engines)
                if (engine->isLoading())
                    return false;
            return true;
        },
        timeoutMs);
}

/** A ".wav" format that claims the files beginning with its marker and throws while opening
    them, as a broken reader might; every other file it leaves to the other formats. Registered
    last in a processor's format manager, it is what the slots meet in a file that begins so. */
class ThrowingFormat : public juce::AudioFormat
{
public:
    static constexpr const char* marker = "THROW";

    explicit ThrowingFormat(std::function<void()> throwSomethingToUse)
        : juce::AudioFormat("Throwing", ".wav"), throwSomething(std::move(throwSomethingToUse))
    {
    }

    juce::Array<int> getPossibleSampleRates() override { return {48000}; }
    juce::Array<int> getPossibleBitDepths() override { return {32}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    juce::AudioFormatReader* createReaderFor(juce::InputStream* stream,
                                             bool deleteStreamIfOpeningFails) override
    {
        char head[5] = {};
        const bool claimed =
            stream->read(head, sizeof(head)) == sizeof(head) && std::memcmp(head, marker, sizeof(head)) == 0;
        if (deleteStreamIfOpeningFails)
            delete stream;
        if (claimed)
            throwSomething();
        return nullptr;
    }

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    std::function<void()> throwSomething;
};

/** The automatic gain figure the processor derives from a set's whole path impulses. */
inline double expectedAutoGainDb(const std::vector<std::vector<float>>& paths)
{
    double smallest = 10000.0;
    for (const auto& path : paths)
    {
        double energy = 0.0;
        for (const auto sample : path)
            energy += static_cast<double>(sample) * sample;
        smallest = std::min(smallest, energy < 1.0e-8 ? 1.0 : 0.125 / std::sqrt(energy));
    }
    if (smallest > 1.0)
        return 0.0;
    return std::min(24.0, -20.0 * std::log10(smallest));
}

inline double autoGainFactor(double autoGainDb)
{
    return 1.0 + std::pow(10.0, -autoGainDb / 20.0);
}

/** A processor made on the message thread, with a folder for its filter files. */
class ProcessorFixture : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 256;

    juce::File writeStereoWav(const juce::String& name, const std::vector<float>& left,
                              const std::vector<float>& right, double fileRate = rate)
    {
        auto file = folder.getChildFile(name);
        writeWav(file, makeBuffer({left, right}), fileRate);
        return file;
    }

    /** Runs the signal through processBlock in blocks; returns the output channels. */
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& input, int block = blockSize)
    {
        const auto channels = input.size();
        const auto length = input.front().size();
        std::vector<std::vector<float>> output(channels, std::vector<float>(length));
        juce::AudioBuffer<float> buffer(static_cast<int>(channels), block);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < length; start += static_cast<size_t>(block))
        {
            const auto count = std::min(static_cast<size_t>(block), length - start);
            buffer.setSize(static_cast<int>(channels), static_cast<int>(count), false, false, true);
            for (size_t c = 0; c < channels; ++c)
                buffer.copyFrom(static_cast<int>(c), 0, input[c].data() + start, static_cast<int>(count));
            processor->processBlock(buffer, midi);
            for (size_t c = 0; c < channels; ++c)
                std::copy_n(buffer.getReadPointer(static_cast<int>(c)), count,
                            output[c].begin() + static_cast<long>(start));
        }
        return output;
    }

    void setParameter(const juce::String& id, float plainValue)
    {
        auto* parameter = processor->valueTreeState.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
    }

    juce::File folder = makeTempFolder("filters");
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>();
};

} // namespace zavo::test
