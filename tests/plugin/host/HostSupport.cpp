/*
 * Helpers for tests that load the built VST3 bundle through JUCE's hosting and drive it as a host
 * would. The state helpers form a chain: getEnvelope reads the host's XML, getPluginState decodes
 * the base64 "IComponent" text into the plug-in's ValueTree, and setPluginState goes the other way
 * through toBytes, withComponentState and setComponentState. withComponentState starts from the
 * instance's current envelope, so only the component payload changes. The audio helpers build a
 * fixed stereo impulse, predict the output for noise input, push whole blocks through processBlock
 * on the caller's thread (render) or on a thread of its own (AudioThread), and compare the result
 * sample by sample within tolerance.
 */
#include "HostSupport.h"

#include "TestSupport.h"

#include <algorithm>
#include <cmath>

namespace zavo::host
{

juce::File getBundle()
{
    return juce::File(juce::String(ZAVO_PLUGIN_BUNDLE));
}

juce::OwnedArray<juce::PluginDescription> scanBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, getBundle().getFullPathName());
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::String& error)
{
    const auto types = scanBundle();
    // Any count other than exactly one, an empty scan included, fails with a message giving the
    // count; on success error is left to createInstance.
    if (types.size() != 1)
    {
        error = "expected one plug-in type in " + getBundle().getFullPathName() + ", found " +
                juce::String(types.size());
        return nullptr;
    }
    return createInstance(*types[0], error);
}

std::unique_ptr<juce::AudioPluginInstance> createInstance(const juce::PluginDescription& description,
                                                          juce::String& error)
{
    // A new format manager on each call; the instance is created for processingRate and blockSize
    // (48000 Hz, 256 samples).
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    return formats.createPluginInstance(description, processingRate, blockSize, error);
}

juce::String vst3IdFor(const juce::String& identifier)
{
    // The cast to uint32 and the mask clear the sign bit, so the id is a non-negative decimal
    // string: a hash of -5 becomes 0xFFFFFFFB & 0x7FFFFFFF = 2147483643.
    return juce::String(static_cast<juce::uint32>(identifier.hashCode()) & 0x7fffffffu);
}

juce::HostedAudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance,
                                                   const juce::String& identifier)
{
    // Only hosted parameters carry an ID to compare, so others are skipped; the first match wins,
    // and nullptr means none matched.
    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            if (hosted->getParameterID() == vst3IdFor(identifier))
                return hosted;
    return nullptr;
}

//==============================================================================
std::unique_ptr<juce::XmlElement> getEnvelope(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock data;
    instance.getStateInformation(data);
    // Callers check the result for null before looking inside it.
    return juce::AudioProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()));
}

juce::ValueTree getPluginState(juce::AudioPluginInstance& instance)
{
    const auto envelope = getEnvelope(instance);
    const auto* component = envelope != nullptr ? envelope->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock data;
    // An invalid ValueTree comes back when there is no envelope, no IComponent child, or the
    // base64 text does not decode.
    if (component == nullptr || !data.fromBase64Encoding(component->getAllSubText()))
        return {};
    // The wrapper appends its private data after the tree; reading stops at the tree's end.
    return juce::ValueTree::readFromData(data.getData(), data.getSize());
}

juce::MemoryBlock withComponentState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& bytes)
{
    auto envelope = getEnvelope(instance);
    auto* component = envelope != nullptr ? envelope->getChildByName("IComponent") : nullptr;
    // EXPECT records the failure but carries on; the empty block returned then stops
    // setComponentState at its ASSERT_GT.
    EXPECT_NE(component, nullptr);
    if (component == nullptr)
        return {};

    // Replacing the text rather than adding to it leaves exactly one payload; the envelope's other
    // children stay as the instance wrote them.
    component->deleteAllTextElements();
    component->addTextElement(bytes.toBase64Encoding());

    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary(*envelope, data);
    return data;
}

void setComponentState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& bytes)
{
    const auto data = withComponentState(instance, bytes);
    // A fatal assertion in a void helper returns only from this function, so callers that must
    // stop wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_GT(data.getSize(), 0u);
    instance.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
}

juce::MemoryBlock toBytes(const juce::ValueTree& state)
{
    juce::MemoryOutputStream stream;
    state.writeToStream(stream);
    return stream.getMemoryBlock();
}

void setPluginState(juce::AudioPluginInstance& instance, const juce::ValueTree& state)
{
    setComponentState(instance, toBytes(state));
}

juce::ValueTree withSlotFiles(const juce::ValueTree& state, const std::vector<juce::File>& files)
{
    auto copy = state.createCopy();
    // The old slot list goes first, so the copy holds exactly one "Engines" child.
    copy.removeChild(copy.getChildWithName("Engines"), nullptr);

    juce::ValueTree engines("Engines");
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const auto index = static_cast<size_t>(slot);
        // Slots are named "0" to "5"; files past numSlots are ignored and slots past the list get
        // an empty path.
        juce::ValueTree entry{juce::Identifier(juce::String(slot))};
        entry.setProperty("LoadedFile",
                          index < files.size() ? files[index].getFullPathName() : juce::String(), nullptr);
        engines.appendChild(entry, nullptr);
    }
    copy.appendChild(engines, nullptr);
    return copy;
}

juce::ValueTree withFileInFirstSlot(const juce::ValueTree& state, const juce::File& file)
{
    return withSlotFiles(state, {file});
}

juce::String getSlotFile(const juce::ValueTree& state, int slot)
{
    // A missing level anywhere yields an invalid tree and, in the end, an empty string.
    return state.getChildWithName("Engines")
        .getChildWithName(juce::Identifier(juce::String(slot)))
        .getProperty("LoadedFile")
        .toString();
}

juce::ValueTree getParameterEntry(const juce::ValueTree& state, const juce::String& identifier)
{
    // Only the direct children of state are searched.
    return state.getChildWithProperty("id", identifier);
}

void restoreAndPrepare(juce::AudioPluginInstance& instance, const juce::ValueTree& state, double rate)
{
    setPluginState(instance, state);
    // The state goes in before prepareToPlay, as a host opening a project does; the latency shows
    // up later, which is what waitForLatency waits for.
    instance.prepareToPlay(rate, blockSize);
}

bool waitForLatency(juce::AudioPluginInstance& instance, int samples)
{
    return zavo::test::pumpMessagesUntil([&] { return instance.getLatencySamples() == samples; });
}

//==============================================================================
Channels makeImpulse()
{
    constexpr int length = 256;
    Channels paths(2, std::vector<float>(length));
    for (int i = 0; i < length; ++i)
    {
        const auto t = static_cast<float>(i);
        // Left path: a sine decaying away from impulsePeakIndex; right path: a cosine decaying
        // away from sample 20, both at most 0.3 and 0.2 in magnitude.
        paths[0][static_cast<size_t>(i)] =
            0.3f * std::exp(-std::abs(t - static_cast<float>(impulsePeakIndex)) / 12.0f) * std::sin(0.7f * t);
        paths[1][static_cast<size_t>(i)] = 0.2f * std::exp(-std::abs(t - 20.0f) / 15.0f) * std::cos(0.4f * t);
    }
    // These overwrite the peaks, so 0.8 at index 37 is the largest magnitude of both paths.
    paths[0][impulsePeakIndex] = 0.8f;
    paths[1][20] = -0.5f;
    return paths;
}

juce::File writeImpulse()
{
    const auto file = zavo::test::makeTempFolder("impulse").getChildFile("impulse.wav");
    zavo::test::writeWav(file, zavo::test::makeBuffer(makeImpulse()), processingRate);
    return file;
}

double getAutomaticGain(const Channels& paths)
{
    const auto length = paths.front().size();
    // The large start value lets the first path's scale replace it; a path with energy below 1e-8
    // counts as scale 1.
    double smallestScale = 10000.0;
    for (const auto& path : paths)
    {
        double energy = 0.0;
        for (size_t i = 0; i < length && i < path.size(); ++i)
            energy += static_cast<double>(path[i]) * path[i];
        smallestScale = std::min(smallestScale, energy < 1.0e-8 ? 1.0 : 0.125 / std::sqrt(energy));
    }
    // Below scale 1 the gain in dB is -20 log10(scale), capped at 24. For energy 1: scale 0.125,
    // about 18.06 dB, factor 1 + 0.125 = 1.125.
    const auto autoGainDb = smallestScale > 1.0    ? 0.0
                            : smallestScale <= 0.0 ? 24.0
                                                   : std::min(24.0, -20.0 * std::log10(smallestScale));
    return 1.0 + std::pow(10.0, -autoGainDb / 20.0);
}

Channels makeInput(int length)
{
    return {zavo::test::makeNoise(length, 1), zavo::test::makeNoise(length, 2)};
}

Expected getExpectedOutput(Heard heard, const Channels& input, double gain)
{
    const auto impulse = makeImpulse();
    const auto automaticGain = getAutomaticGain(impulse);

    Expected output;
    for (size_t c = 0; c < input.size(); ++c)
    {
        // Heard::Nothing leaves the channel all zeros at the input's length; only two impulse
        // paths exist, so input may hold at most two channels.
        std::vector<double> channel(input[c].size(), 0.0);
        if (heard == Heard::Convolved)
        {
            channel = zavo::test::convolve(input[c], impulse[c]);
            for (auto& sample : channel)
                sample *= gain * automaticGain;
        }
        else if (heard == Heard::DryDelayed)
        {
            // The first impulsePeakIndex samples stay zero; input past the channel's end is
            // dropped.
            for (size_t i = impulsePeakIndex; i < channel.size(); ++i)
                channel[i] = gain * input[c][i - impulsePeakIndex];
        }
        output.push_back(std::move(channel));
    }
    return output;
}

void render(juce::AudioProcessor& instance, const juce::AudioBuffer<float>& input,
            juce::AudioBuffer<float>& output, int from, int to)
{
    // Each step copies a full block from start, so both buffers must hold samples up to the first
    // multiple of blockSize past from that reaches to; the MIDI buffer stays empty.
    juce::AudioBuffer<float> block(input.getNumChannels(), blockSize);
    juce::MidiBuffer midi;
    for (int start = from; start < to; start += blockSize)
    {
        for (int c = 0; c < input.getNumChannels(); ++c)
            block.copyFrom(c, 0, input, c, start, blockSize);
        instance.processBlock(block, midi);
        for (int c = 0; c < input.getNumChannels(); ++c)
            output.copyFrom(c, start, block, c, 0, blockSize);
    }
}

AudioThread::AudioThread(juce::AudioProcessor& instance)
    : thread(
          [this, &instance]
          {
              juce::AudioBuffer<float> block(2, blockSize);
              juce::MidiBuffer midi;
              const auto noise = zavo::test::makeNoise(blockSize, 3);
              while (!stopping)
              {
                  // processBlock overwrites block in place, so the same noise is copied back in
                  // before every block.
                  for (int c = 0; c < block.getNumChannels(); ++c)
                      block.copyFrom(c, 0, noise.data(), blockSize);
                  instance.processBlock(block, midi);
                  // Atomic, so getBlocks can read the count from the test's thread while this one
                  // runs.
                  ++blocks;
              }
          })
{
}

AudioThread::~AudioThread()
{
    // The loop sees stopping after its current block and the join waits for that, so the instance
    // must outlive this object.
    stopping = true;
    thread.join();
}

testing::AssertionResult matches(const juce::AudioBuffer<float>& actual, const Expected& expected, int from,
                                 int to)
{
    for (int c = 0; c < actual.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
        {
            const auto want = expected[static_cast<size_t>(c)][static_cast<size_t>(i)];
            const auto got = static_cast<double>(actual.getSample(c, i));
            // The negated comparison makes a NaN sample fail too; the first mismatch is reported,
            // and expected must hold at least to samples per channel.
            if (!(std::abs(got - want) <= tolerance))
                return testing::AssertionFailure()
                       << "channel " << c << ", sample " << i << ": got " << got << ", expected " << want;
        }
    return testing::AssertionSuccess();
}

} // namespace zavo::host
