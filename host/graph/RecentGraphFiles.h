#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_extra/juce_gui_extra.h>

/** The graph files used last, as the user settings keep them under "recentFilterGraphFiles":
    absolute paths, most recent first, at most 10, one a line. */
namespace recentGraphFiles
{
inline constexpr const char* settingsKey = "recentFilterGraphFiles";
inline constexpr int maxFiles = 10;
} // namespace recentGraphFiles

/** The recently used graph files of the settings, most recent first, at most 10. */
[[nodiscard]] juce::RecentlyOpenedFilesList readRecentGraphFiles(const juce::PropertySet& settings);

/** Puts file at the front of the settings' recent graph files: an entry with exactly its path
    moves there instead of being repeated, and the entries beyond the tenth go. */
void addRecentGraphFile(juce::PropertySet& settings, const juce::File& file);

/** The recent graph files to store when this process's list went from before to ours while the
    settings file came to hold onFile (another copy of the host wrote it): the files this process
    put at the front since before, most recent first, then the file's entries, at most 10. */
[[nodiscard]] juce::String mergeRecentGraphFiles(const juce::String& before, const juce::String& ours,
                                                 const juce::String& onFile);
