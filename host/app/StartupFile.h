#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

/** The graph file to open at start, and the command-line parameters passed over that the user
    may have meant as one. */
struct StartupFileChoice
{
    /** The one candidate, or no file. */
    juce::File file;

    /** Parameters before the candidate that name something other than a regular file (a folder,
        a FIFO, a device): never opened as a graph, but named by the user, who is told. */
    juce::Array<juce::File> notRegular;
};

/** The graph file to open at start: the first command-line parameter that names an existing
    regular file (relative names resolved against workingDirectory), else the most recent of the
    recent graph files. Only that one candidate is ever considered: the caller opens it if it
    exists as a file and opens nothing otherwise. The choice has no file when there is no
    candidate at all. */
[[nodiscard]] StartupFileChoice chooseStartupFile(const juce::StringArray& parameters,
                                                  const juce::File& workingDirectory,
                                                  const juce::RecentlyOpenedFilesList& recentGraphFiles);
