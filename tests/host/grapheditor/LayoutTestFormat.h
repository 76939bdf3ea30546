#pragma once

// A plug-in format of our own whose plug-ins are made in the process, with the bus layouts and
// MIDI a graph file must keep. The graph editor's tests and the graph-file fuzzer use it, so it
// needs nothing but the framework.

#include "../BareTestProcessor.h"
#include "../UnscannedPluginFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace zavo::test
{

/** What a plug-in type of the layout test format has. */
struct LayoutPluginTraits
{
    const char* name;
    int inputBuses;
    int outputBuses;
    int inputChannelsPerBus;
    int outputChannelsPerBus;
    bool midiIn;
    bool midiOut;
    /** Buses may be added and removed, and any layout of up to 64 channels a bus is taken. */
    bool flexible;
};

/** A plug-in of the layout test format: its buses as its traits say, a parameter "Level" and a
    bypass parameter, its state a marker and the value of "Level", which setStateInformation takes back, and
    processing that adds the level to every output sample. */
class LayoutTestPlugin : public WithBareDefaults<juce::AudioPluginInstance>
{
public:
    LayoutTestPlugin(const LayoutPluginTraits& pluginTraits, juce::String formatName);

    void fillInPluginDescription(juce::PluginDescription& description) const override;
    const juce::String getName() const override { return traits.name; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override;
    bool acceptsMidi() const override { return traits.midiIn; }
    bool producesMidi() const override { return traits.midiOut; }
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass; }
    bool canAddBus(bool) const override { return traits.flexible; }
    bool canRemoveBus(bool) const override { return traits.flexible; }

    juce::AudioParameterFloat* level = nullptr;
    juce::AudioParameterBool* bypass = nullptr;
    /** The bytes last given to setStateInformation. */
    juce::MemoryBlock restoredState;

private:
    static BusesProperties makeBuses(const LayoutPluginTraits& traits);

    const LayoutPluginTraits& traits;
    const juce::String format;
};

/** The format: makes the type whose name the description carries, at once, or fails with "There
    is no layout test plug-in named ...". Types: "Stereo Effect", "Mono Effect", "Synth" (MIDI in,
    stereo out), "MIDI Filter" (MIDI in and out, no audio), "Eight In" (8 channels in on one bus,
    stereo out, MIDI in), "Side Chain" (two stereo input buses, stereo out), "Flexible" (stereo,
    buses can be added and removed), "Many Buses" (70 mono input buses, stereo out, buses can be
    added and removed). Its name is given at construction ("Test" by default). */
class LayoutTestFormat : public UnscannedPluginFormat
{
public:
    explicit LayoutTestFormat(juce::String formatName = "Test") : name(std::move(formatName)) {}

    /** The description of the type of that name, as a scan would give it. */
    [[nodiscard]] juce::PluginDescription describe(const juce::String& typeName) const;

    juce::String getName() const override { return name; }

protected:
    void createPluginInstance(const juce::PluginDescription& description, double, int,
                              PluginCreationCallback callback) override;

private:
    const juce::String name;
};

} // namespace zavo::test
