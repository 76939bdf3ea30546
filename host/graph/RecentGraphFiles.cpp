#include "RecentGraphFiles.h"

juce::RecentlyOpenedFilesList readRecentGraphFiles(const juce::PropertySet& settings)
{
    juce::RecentlyOpenedFilesList recent;
    recent.setMaxNumberOfItems(recentGraphFiles::maxFiles);
    recent.restoreFromString(settings.getValue(recentGraphFiles::settingsKey));
    return recent;
}

void addRecentGraphFile(juce::PropertySet& settings, const juce::File& file)
{
    auto recent = readRecentGraphFiles(settings);
    recent.addFile(file);
    settings.setValue(recentGraphFiles::settingsKey, recent.toString());
}

juce::String mergeRecentGraphFiles(const juce::String& before, const juce::String& ours,
                                   const juce::String& onFile)
{
    juce::StringArray oursList;
    oursList.addLines(ours);
    juce::StringArray beforeList;
    beforeList.addLines(before);

    // Using a file moves it to the front: ours is the files used since, latest first, followed
    // by what is left of before, cut at the end. Find the shortest such front.
    int usedSince = 0;
    for (; usedSince < oursList.size(); ++usedSince)
    {
        auto rest = beforeList;
        for (int i = 0; i < usedSince; ++i)
            rest.removeString(oursList[i]);

        auto follows = true;
        for (int i = usedSince; i < oursList.size() && follows; ++i)
            follows = i - usedSince < rest.size() && rest[i - usedSince] == oursList[i];
        if (follows)
            break;
    }

    juce::RecentlyOpenedFilesList merged;
    merged.setMaxNumberOfItems(recentGraphFiles::maxFiles);
    merged.restoreFromString(onFile);
    for (int i = usedSince; --i >= 0;)
        merged.addFile(juce::File(oursList[i]));
    return merged.toString();
}
