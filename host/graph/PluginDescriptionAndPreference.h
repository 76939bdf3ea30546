#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A plug-in type to place in the graph, with the wish to open it through ARA.

    The preference only marks the new node; no plug-in is ever opened through ARA. */
struct PluginDescriptionAndPreference
{
    enum class AraPreference : juce::int32
    {
        no = 0,
        yes = 1
    };

    PluginDescriptionAndPreference() = default;

    /** The preference follows the description: yes exactly when the plug-in has an ARA extension. */
    explicit PluginDescriptionAndPreference(juce::PluginDescription type)
        : description(std::move(type)),
          araPreference(description.hasARAExtension ? AraPreference::yes : AraPreference::no)
    {
    }

    PluginDescriptionAndPreference(juce::PluginDescription type, AraPreference preference)
        : description(std::move(type)), araPreference(preference)
    {
    }

    juce::PluginDescription description;
    AraPreference araPreference = AraPreference::no;
};
