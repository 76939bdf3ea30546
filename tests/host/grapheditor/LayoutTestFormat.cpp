/*
 * Provides a plug-in format for tests whose types come from a fixed table of bus layouts and
 * flags, looked up by name. LayoutTestFormat finds a type in that table either to fill a
 * PluginDescription or to create a LayoutTestPlugin through the creation callback; an unknown name
 * gives an empty description or an error text. Each LayoutTestPlugin builds its buses from its
 * traits and exposes a Level and a Bypass parameter. It adds Level to every sample and saves Level
 * as text after a marker. Flexible types accept any layout with at most 64 channels on each bus;
 * fixed types accept only their current layout.
 */
#include "LayoutTestFormat.h"

namespace zavo::test
{
namespace
{
// State that does not start with this prefix leaves Level unchanged.
constexpr const char* stateMarker = "layout-test-state:";
// Per-bus channel limit for flexible types.
constexpr int maxFlexibleChannels = 64;

// Each type's name is also its fileOrIdentifier, so a name that is not in this table can be
// neither described nor created.
const LayoutPluginTraits pluginTypes[] = {
    {"Stereo Effect", 1, 1, 2, 2, false, false, false}, {"Mono Effect", 1, 1, 1, 1, false, false, false},
    {"Synth", 0, 1, 0, 2, true, false, false},          {"MIDI Filter", 0, 0, 0, 0, true, true, false},
    {"Eight In", 1, 1, 8, 2, true, false, false},       {"Side Chain", 2, 1, 2, 2, false, false, false},
    {"Flexible", 1, 1, 2, 2, false, false, true},       {"Many Buses", 70, 1, 1, 2, false, false, true},
};

// Linear search by exact name; gives nullptr for an unknown name.
const LayoutPluginTraits* findTraits(const juce::String& name)
{
    for (const auto& traits : pluginTypes)
        if (name == traits.name)
            return &traits;
    return nullptr;
}
} // namespace

// Each parameter pointer is taken from getLast straight after that parameter is added, which
// relies on it being appended at the end.
LayoutTestPlugin::LayoutTestPlugin(const LayoutPluginTraits& pluginTraits, juce::String formatName)
    : WithBareDefaults(makeBuses(pluginTraits)), traits(pluginTraits), format(std::move(formatName))
{
    addHostedParameter(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID("level", 1), "Level",
                                                                   0.0f, 1.0f, 0.0f));
    level = dynamic_cast<juce::AudioParameterFloat*>(getParameters().getLast());
    addHostedParameter(
        std::make_unique<juce::AudioParameterBool>(juce::ParameterID("bypass", 1), "Bypass", false));
    bypass = dynamic_cast<juce::AudioParameterBool*>(getParameters().getLast());
}

// The first bus of each direction is "Main"; later ones are numbered from 1. Every bus starts
// enabled. A count of 1 gives mono and 2 gives stereo; any other count is discrete, so 8 gives
// discreteChannels(8).
juce::AudioProcessor::BusesProperties LayoutTestPlugin::makeBuses(const LayoutPluginTraits& traits)
{
    // The "Eight In" bus is discrete, as hosts give a bus with more channels than a known layout.
    const auto set = [](int channels)
    {
        switch (channels)
        {
        case 1:
            return juce::AudioChannelSet::mono();
        case 2:
            return juce::AudioChannelSet::stereo();
        default:
            return juce::AudioChannelSet::discreteChannels(channels);
        }
    };

    BusesProperties buses;
    for (int i = 0; i < traits.inputBuses; ++i)
        buses = buses.withInput(i == 0 ? "Main Input" : "Side Input " + juce::String(i),
                                set(traits.inputChannelsPerBus), true);
    for (int i = 0; i < traits.outputBuses; ++i)
        buses = buses.withOutput(i == 0 ? "Main Output" : "Aux Output " + juce::String(i),
                                 set(traits.outputChannelsPerBus), true);
    return buses;
}

void LayoutTestPlugin::fillInPluginDescription(juce::PluginDescription& description) const
{
    description.name = traits.name;
    description.descriptiveName = traits.name;
    description.pluginFormatName = format;
    description.category = "Test";
    description.manufacturerName = "Zavo Tests";
    description.version = "1.0";
    description.fileOrIdentifier = traits.name;
    // Hashing the name gives the same id each time for the same name; deprecatedUid repeats it.
    description.uniqueId = juce::String(traits.name).hashCode();
    description.deprecatedUid = description.uniqueId;
    // A type is an instrument when it has no inputs and at least one output; in the table only
    // "Synth" qualifies.
    description.isInstrument = traits.inputBuses == 0 && traits.outputBuses > 0;
    // Channel counts come from this instance's current layout, which for a fresh instance is the
    // layout its traits define.
    description.numInputChannels = getTotalNumInputChannels();
    description.numOutputChannels = getTotalNumOutputChannels();
}

void LayoutTestPlugin::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // With the default Level of 0, the output equals the input.
    const auto value = level->get();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(channel, i, buffer.getSample(channel, i) + value);
}

void LayoutTestPlugin::getStateInformation(juce::MemoryBlock& destData)
{
    // Six decimals, so Level 0.25 is saved as the marker followed by "0.250000".
    const auto text = stateMarker + juce::String(level->get(), 6);
    destData.replaceAll(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void LayoutTestPlugin::setStateInformation(const void* data, int sizeInBytes)
{
    // A negative size is clamped to 0; the raw bytes are kept as given, whether or not they parse.
    restoredState = juce::MemoryBlock(data, static_cast<size_t>(juce::jmax(0, sizeInBytes)));
    const auto text = restoredState.toString();
    if (text.startsWith(stateMarker))
        *level = text.fromFirstOccurrenceOf(stateMarker, false, false).getFloatValue();
}

bool LayoutTestPlugin::isBusesLayoutSupported(const BusesLayout& layout) const
{
    if (traits.flexible)
    {
        for (const auto* buses : {&layout.inputBuses, &layout.outputBuses})
            for (const auto& set : *buses)
                if (set.size() > maxFlexibleChannels)
                    return false;
        return true;
    }

    // Fixed types take only the layout they were made with.
    const auto own = getBusesLayout();
    return layout == own;
}

juce::PluginDescription LayoutTestFormat::describe(const juce::String& typeName) const
{
    juce::PluginDescription description;
    // An unknown name leaves the description default-constructed; a known one is filled from a
    // temporary plug-in.
    if (const auto* traits = findTraits(typeName))
        LayoutTestPlugin(*traits, name).fillInPluginDescription(description);
    return description;
}

void LayoutTestFormat::createPluginInstance(const juce::PluginDescription& description, double, int,
                                            PluginCreationCallback callback)
{
    // Sample rate and block size are ignored, and the callback is called before this returns, with
    // either an instance or an error text.
    if (const auto* traits = findTraits(description.fileOrIdentifier))
        callback(std::make_unique<LayoutTestPlugin>(*traits, name), {});
    else
        callback(nullptr, "There is no layout test plug-in named " + description.fileOrIdentifier);
}

} // namespace zavo::test
