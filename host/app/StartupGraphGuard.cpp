#include "StartupGraphGuard.h"

#include "UserSettings.h"

StartupGraphGuard::StartupGraphGuard(juce::File markerFile) : marker(std::move(markerFile)) {}

juce::File StartupGraphGuard::getDefaultMarkerFile()
{
    return getUserSettingsOptions().getDefaultFile().getSiblingFile("ZavoHost.opening");
}

juce::File StartupGraphGuard::takeUnfinishedOpening()
{
    if (!marker.existsAsFile())
        return {};

    const auto path = marker.loadFileAsString().trim();
    marker.deleteFile();
    return juce::File::isAbsolutePath(path) ? juce::File(path) : marker;
}

bool StartupGraphGuard::beginOpening(const juce::File& graphFile)
{
    marker.getParentDirectory().createDirectory();
    juce::FileOutputStream stream(marker);
    if (!stream.openedOk() || !stream.setPosition(0) || !stream.truncate().wasOk())
        return false;
    stream.writeText(graphFile.getFullPathName(), false, false, nullptr);
    stream.flush();
    // The marker must be on disk before a plug-in can bring the process down.
    return stream.getStatus().wasOk() && stream.getFile().existsAsFile();
}

void StartupGraphGuard::endOpening()
{
    marker.deleteFile();
}
