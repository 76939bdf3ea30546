#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/** The graph file to open at start: the first command-line parameter that names an existing file
    (relative names resolved against workingDirectory), else the most recent of the recent graph
    files. Only that one candidate is ever considered: the caller opens it if it exists as a file
    and opens nothing otherwise. Returns no file when there is no candidate at all. */
[[nodiscard]] juce::File chooseStartupFile(const juce::StringArray& parameters,
                                           const juce::File& workingDirectory,
                                           const juce::RecentlyOpenedFilesList& recentGraphFiles);
