/*
 * Offers the graph's own audio input and audio output nodes as a plug-in format that needs no
 * files or scanning. The constructor builds one factory per node type and records the description
 * each fresh processor reports, keeping both vectors in the same order. createPluginInstance
 * matches a requested name against those descriptions and calls the factory at the same index.
 * Every request calls its callback before returning, with either a new processor or an error text.
 */
#include "InternalPluginFormat.h"

namespace
{
using IOProcessor = juce::AudioProcessorGraph::AudioGraphIOProcessor;

std::function<std::unique_ptr<juce::AudioPluginInstance>()> makeFactory(IOProcessor::IODeviceType type)
{
    // The device type is captured by value, so each call yields a new, independent processor of
    // that type.
    return [type] { return std::make_unique<IOProcessor>(type); };
}
} // namespace

InternalPluginFormat::InternalPluginFormat()
    : nodeFactories{makeFactory(IOProcessor::audioInputNode), makeFactory(IOProcessor::audioOutputNode)}
{
    // Each factory is called once here only to read its description; that temporary processor is
    // destroyed at the end of the statement.
    for (const auto& factory : nodeFactories)
        nodeDescriptions.push_back(factory()->getPluginDescription());
}

InternalPluginFormat::~InternalPluginFormat() = default;

juce::String InternalPluginFormat::getName() const
{
    return "Internal";
}

void InternalPluginFormat::findAllTypesForFile(juce::OwnedArray<juce::PluginDescription>&,
                                               const juce::String&)
{
}

bool InternalPluginFormat::fileMightContainThisPluginType(const juce::String&)
{
    return true;
}

juce::String InternalPluginFormat::getNameOfPluginFromIdentifier(const juce::String& fileOrIdentifier)
{
    return fileOrIdentifier;
}

bool InternalPluginFormat::pluginNeedsRescanning(const juce::PluginDescription&)
{
    return false;
}

bool InternalPluginFormat::doesPluginStillExist(const juce::PluginDescription&)
{
    return true;
}

bool InternalPluginFormat::canScanForPlugins() const
{
    return false;
}

bool InternalPluginFormat::isTrivialToScan() const
{
    return true;
}

juce::StringArray InternalPluginFormat::searchPathsForPlugins(const juce::FileSearchPath&, bool, bool)
{
    return {};
}

juce::FileSearchPath InternalPluginFormat::getDefaultLocationsToSearch()
{
    return {};
}

bool InternalPluginFormat::requiresUnblockedMessageThreadDuringCreation(const juce::PluginDescription&) const
{
    return false;
}

const std::vector<juce::PluginDescription>& InternalPluginFormat::getNodeTypes() const noexcept
{
    return nodeDescriptions;
}

void InternalPluginFormat::createPluginInstance(const juce::PluginDescription& description, double, int,
                                                PluginCreationCallback callback)
{
    // Matching is by name alone and ignores case, so a name differing only in case still picks
    // that factory; the first match wins.
    for (size_t i = 0; i < nodeDescriptions.size(); ++i)
    {
        if (nodeDescriptions[i].name.equalsIgnoreCase(description.name))
        {
            callback(nodeFactories[i](), {});
            return;
        }
    }

    // No name matched: the callback gets no instance and an error text.
    callback(nullptr, "Invalid internal plugin name");
}
