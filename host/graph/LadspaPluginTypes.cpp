#include "LadspaPluginTypes.h"

#include <ladspa.h>

namespace
{
constexpr const char* ladspaFormatName = "LADSPA";

/** More plug-ins than any library holds; a library that keeps answering stops here. */
constexpr unsigned long maxPluginsPerLibrary = 4096;

/** What the framework's LADSPA instance reads from a state for each parameter: a float. */
constexpr size_t stateBytesPerParameter = sizeof(float);
} // namespace

namespace ladspaPluginTypes
{
bool isLadspa(const juce::PluginDescription& description)
{
    return description.pluginFormatName == ladspaFormatName;
}

std::optional<juce::PluginDescription> findInLibrary(const juce::PluginDescription& running,
                                                     const juce::String& library)
{
    // The framework's own test of what it may open as a LADSPA library.
    const auto file = juce::File::createFileWithoutCheckingPath(library);
    if (!file.existsAsFile() || !file.hasFileExtension(".so"))
        return std::nullopt;

    juce::DynamicLibrary module;
    if (!module.open(library))
        return std::nullopt;
    const auto describe =
        reinterpret_cast<LADSPA_Descriptor_Function>(module.getFunction("ladspa_descriptor"));
    if (describe == nullptr)
        return std::nullopt;

    // A plug-in without a UniqueID describes itself by the hash of the file it was created from.
    const auto uidOf = [&](const LADSPA_Descriptor& plugin)
    {
        return plugin.UniqueID != 0 ? static_cast<int>(plugin.UniqueID)
                                    : juce::File(running.fileOrIdentifier).hashCode();
    };

    std::optional<unsigned long> found;
    for (unsigned long index = 0; index < maxPluginsPerLibrary; ++index)
    {
        const auto* plugin = describe(index);
        if (plugin == nullptr)
            break;
        if (uidOf(*plugin) != running.uniqueId)
            continue;

        const auto sameLabel =
            plugin->Label != nullptr && running.name == juce::String::fromUTF8(plugin->Label);
        if (sameLabel || !found.has_value())
            found = index;
        if (sameLabel)
            break;
    }

    if (!found.has_value())
        return std::nullopt;

    auto creatable = running;
    creatable.fileOrIdentifier = library;
    creatable.uniqueId = creatable.deprecatedUid = static_cast<int>(*found);
    return creatable;
}

juce::Result checkStateFits(const juce::AudioProcessor& processor, size_t stateSize)
{
    const auto* plugin = dynamic_cast<const juce::AudioPluginInstance*>(&processor);
    if (plugin == nullptr || !isLadspa(plugin->getPluginDescription()))
        return juce::Result::ok();

    const auto parameters = static_cast<size_t>(processor.getParameters().size());
    const auto needed = parameters * stateBytesPerParameter;
    if (stateSize >= needed)
        return juce::Result::ok();

    return juce::Result::fail("the state holds " + juce::String(stateSize) + " bytes, fewer than the " +
                              juce::String(needed) + " a LADSPA plug-in of " + juce::String(parameters) +
                              (parameters == 1 ? " parameter" : " parameters") + " takes");
}
} // namespace ladspaPluginTypes
