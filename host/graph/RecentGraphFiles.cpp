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
