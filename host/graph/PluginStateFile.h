#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A plug-in's state in a file of its own: the raw bytes of the processor's saved state and
    nothing else. Both operations say what went wrong when they fail, so that a failed save or
    restore is never taken for a success. Message thread. */
namespace pluginStateFile
{
/** Writes the processor's state to file, through a hidden temporary file beside it that then
    replaces it, so a failed write leaves the file as it was. A processor that gives no state,
    or a target that is a folder, is a failure too: nothing is touched. */
[[nodiscard]] juce::Result save(juce::AudioProcessor& processor, const juce::File& file);

/** Hands the whole content of file to the processor as its state. A missing, unreadable or
    empty file, one too large for the processor to take (2 GiB or more), or one too short for
    a LADSPA plug-in, is a failure and the processor is not touched. */
[[nodiscard]] juce::Result load(juce::AudioProcessor& processor, const juce::File& file);
} // namespace pluginStateFile
