#include "StartupFile.h"

juce::File chooseStartupFile(const juce::StringArray& parameters, const juce::File& workingDirectory,
                             const juce::RecentlyOpenedFilesList& recentGraphFiles)
{
    for (const auto& parameter : parameters)
        if (const auto candidate = workingDirectory.getChildFile(parameter); candidate.existsAsFile())
            return candidate;

    if (recentGraphFiles.getNumFiles() > 0)
        return recentGraphFiles.getFile(0);

    return {};
}
