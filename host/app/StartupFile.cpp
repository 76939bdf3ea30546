/*
 * Picks the graph to open at start. Parameters are tried in order, each resolved against the
 * working directory. Those naming a non-regular file are collected, and the first existing regular
 * file wins; otherwise the first recent graph file is used.
 */
#include "StartupFile.h"

#include "RegularFile.h"

StartupFileChoice chooseStartupFile(const juce::StringArray& parameters, const juce::File& workingDirectory,
                                    const juce::RecentlyOpenedFilesList& recentGraphFiles)
{
    StartupFileChoice choice;
    for (const auto& parameter : parameters)
    {
        const auto candidate = workingDirectory.getChildFile(parameter);
        if (regularFile::notRegularReason(candidate).isNotEmpty())
        {
            choice.notRegular.add(candidate);
        }
        else if (candidate.existsAsFile())
        {
            choice.file = candidate;
            // Returning here leaves later parameters unexamined, so notRegular only holds those
            // before the chosen one.
            return choice;
        }
    }

    // Index 0 is the newest entry of the recent list; it is not checked for existence here.
    if (recentGraphFiles.getNumFiles() > 0)
        choice.file = recentGraphFiles.getFile(0);
    return choice;
}
