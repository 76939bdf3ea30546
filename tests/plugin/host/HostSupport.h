#pragma once

// What the real-host test files share: loading the built bundle through the framework's VST3
// hosting, the host's state envelope, a test impulse and rendering through a hosted instance.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zavo::host
{

using Channels = std::vector<std::vector<float>>;
using Expected = std::vector<std::vector<double>>;

constexpr double processingRate = 48000.0;
constexpr int blockSize = 256;
constexpr int numSlots = 6;
constexpr int impulsePeakIndex = 37;
constexpr double tolerance = 1.0e-4;

juce::File getBundle();

/** Scanning creates and deletes a full instance of the plug-in, as a host's scan does. */
juce::OwnedArray<juce::PluginDescription> scanBundle();

/** Scans the bundle and creates one instance of the plug-in it holds. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::String& error);

/** One new instance of the described plug-in, as a host creates it when it opens a project. */
std::unique_ptr<juce::AudioPluginInstance> createInstance(const juce::PluginDescription& description,
                                                          juce::String& error);

/** The VST3 id the framework's wrapper derives from a parameter identifier. */
juce::String vst3IdFor(const juce::String& identifier);

juce::HostedAudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance,
                                                   const juce::String& identifier);

//==============================================================================
// The hosted instance wraps the plug-in's own state in the host's envelope: XML holding the
// component state, base64 encoded, under "IComponent".

std::unique_ptr<juce::XmlElement> getEnvelope(juce::AudioPluginInstance& instance);

/** The plug-in's own saved tree, read out of the host's envelope. */
juce::ValueTree getPluginState(juce::AudioPluginInstance& instance);

/** The instance's state as the host saves it (a graph file, a project), with bytes as the
    plug-in's own state inside the host's envelope. */
juce::MemoryBlock withComponentState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& bytes);

/** Hands bytes to the plug-in as its component state, inside the host's envelope. */
void setComponentState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& bytes);

/** The binary stream of state. */
juce::MemoryBlock toBytes(const juce::ValueTree& state);

void setPluginState(juce::AudioPluginInstance& instance, const juce::ValueTree& state);

/** state with its slot list replaced: slot j names files[j], the slots beyond the list nothing. */
juce::ValueTree withSlotFiles(const juce::ValueTree& state, const std::vector<juce::File>& files);

/** state with its slot list replaced: slot 0 names file, the other slots nothing. */
juce::ValueTree withFileInFirstSlot(const juce::ValueTree& state, const juce::File& file);

juce::String getSlotFile(const juce::ValueTree& state, int slot);

juce::ValueTree getParameterEntry(const juce::ValueTree& state, const juce::String& identifier);

/** What a host does when it opens a project: restore the state, then prepare to play. The
    plug-in applies the state later, on its own message thread. */
void restoreAndPrepare(juce::AudioPluginInstance& instance, const juce::ValueTree& state, double rate);

/** Pumps messages until the instance reports the latency; false on time-out. */
bool waitForLatency(juce::AudioPluginInstance& instance, int samples);

//==============================================================================
/** Two different impulses. The left one holds the largest magnitude of both, at
    impulsePeakIndex, so that is the latency the plug-in reports. */
Channels makeImpulse();

/** makeImpulse written as a WAV file in a new temporary folder. */
juce::File writeImpulse();

/** The automatic gain factor, worked out here from the impulse's energy per path. */
double getAutomaticGain(const Channels& paths);

Channels makeInput(int length);

enum class Heard
{
    Convolved,  ///< each channel convolved with its impulse, times the automatic gain
    DryDelayed, ///< the input delayed by the latency
    Nothing
};

Expected getExpectedOutput(Heard heard, const Channels& input, double gain);

/** Feeds input through the plug-in in whole blocks, as a host's audio callback does, from
    sample `from` up to `to`, and stores what comes out in output. */
void render(juce::AudioProcessor& instance, const juce::AudioBuffer<float>& input,
            juce::AudioBuffer<float>& output, int from, int to);

/** A host's audio thread: feeds the instance one block of noise after another, without pause,
    until destroyed. */
class AudioThread
{
public:
    explicit AudioThread(juce::AudioProcessor& instance);
    ~AudioThread();

    [[nodiscard]] long getBlocks() const { return blocks; }

private:
    std::atomic<bool> stopping{false};
    std::atomic<long> blocks{0};
    std::thread thread; // last: it starts once the members it uses exist

    JUCE_DECLARE_NON_COPYABLE(AudioThread)
};

testing::AssertionResult matches(const juce::AudioBuffer<float>& actual, const Expected& expected, int from,
                                 int to);

template <typename Case> std::string caseName(const testing::TestParamInfo<Case>& testInfo)
{
    return testInfo.param.name;
}

} // namespace zavo::host
