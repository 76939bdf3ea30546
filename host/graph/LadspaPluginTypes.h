#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** LADSPA plug-ins have two names in the framework. Its scan describes each plug-in of a library
    by its place in the library (the descriptor index, in `uniqueId`) and creates instances from
    that place; a running instance describes itself by the descriptor's own UniqueID and Label.
    A graph file holds what the running instance says, which cannot create the plug-in again as
    it stands (and could create another plug-in of the library, one whose index happens to equal
    the UniqueID). This translates the saved description into one that creates the plug-in.

    A LADSPA instance also takes a state on trust: it reads one 32-bit value per parameter from
    whatever it is given, without looking at the size. Whoever hands it a state checks it here.

    Message thread; opens the library, whose code runs as when the framework opens it. */
namespace ladspaPluginTypes
{
/** Whether the description is of a LADSPA plug-in. */
[[nodiscard]] bool isLadspa(const juce::PluginDescription& description);

/** The description that creates, from the library file library, the plug-in a running instance
    described as running (its UniqueID and Label): running with its file set to library and its
    unique identifier set to the plug-in's index in the library. A UniqueID shared by several
    plug-ins of the library (a UniqueID of 0 reads as the file's hash) is told apart by the
    Label. Nothing when the library cannot be opened or holds no plug-in of that UniqueID. */
[[nodiscard]] std::optional<juce::PluginDescription> findInLibrary(const juce::PluginDescription& running,
                                                                   const juce::String& library);

/** Whether a state of stateSize bytes can be handed to processor: a failure, saying why, when
    processor is a LADSPA plug-in with more parameters than the state holds values for (its
    format reads 4 bytes per parameter and ignores any bytes beyond them); ok for any other. */
[[nodiscard]] juce::Result checkStateFits(const juce::AudioProcessor& processor, size_t stateSize);
} // namespace ladspaPluginTypes
