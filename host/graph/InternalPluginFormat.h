#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

/** The plug-in format "Internal": the graph's own audio input and audio output nodes, the
    framework's graph input/output processors. It has nothing to scan and makes its nodes by
    name, completing every request before it returns, so requests complete in the order they
    were made.

    Message thread only. */
class InternalPluginFormat : public juce::AudioPluginFormat
{
public:
    /** Reads the description of each node type from a fresh processor of that type. */
    InternalPluginFormat();
    ~InternalPluginFormat() override;

    juce::String getName() const override;
    void findAllTypesForFile(juce::OwnedArray<juce::PluginDescription>& results,
                             const juce::String& fileOrIdentifier) override;
    bool fileMightContainThisPluginType(const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier(const juce::String& fileOrIdentifier) override;
    bool pluginNeedsRescanning(const juce::PluginDescription& description) override;
    bool doesPluginStillExist(const juce::PluginDescription& description) override;
    bool canScanForPlugins() const override;
    bool isTrivialToScan() const override;
    juce::StringArray searchPathsForPlugins(const juce::FileSearchPath& directoriesToSearch, bool recursive,
                                            bool allowPluginsWhichRequireAsynchronousInstantiation) override;
    juce::FileSearchPath getDefaultLocationsToSearch() override;
    bool
    requiresUnblockedMessageThreadDuringCreation(const juce::PluginDescription& description) const override;

    /** The node types: the audio input first, the audio output second. */
    [[nodiscard]] const std::vector<juce::PluginDescription>& getNodeTypes() const noexcept;

protected:
    /** Makes the node type whose name equals the description's, ignoring case; nothing else of
        the description counts. Calls back before returning. */
    void createPluginInstance(const juce::PluginDescription& description, double initialSampleRate,
                              int initialBufferSize, PluginCreationCallback callback) override;

private:
    std::vector<std::function<std::unique_ptr<juce::AudioPluginInstance>()>> nodeFactories;
    std::vector<juce::PluginDescription> nodeDescriptions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InternalPluginFormat)
};
