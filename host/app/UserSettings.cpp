#include "UserSettings.h"

namespace
{
/** Moves an unreadable settings file aside; an empty one holds nothing to keep. */
void keepUnreadableFile(const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() == 0)
        return;

    auto kept = file.getSiblingFile(file.getFileName() + ".bad");
    if (kept.exists())
        kept = kept.getNonexistentSibling();

    if (file.moveFileTo(kept))
        juce::Logger::writeToLog("ZavoHost: the settings file " + file.getFullPathName() +
                                 " could not be read; it was kept as " + kept.getFullPathName() +
                                 " and the settings start from their defaults");
    else
        juce::Logger::writeToLog(
            "ZavoHost: the settings file " + file.getFullPathName() +
            " could not be read, nor moved aside; the settings start from their defaults");
}
} // namespace

juce::PropertiesFile::Options getUserSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "ZavoHost";
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Preferences";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

std::unique_ptr<juce::ApplicationProperties> openUserSettings()
{
    auto settings = std::make_unique<juce::ApplicationProperties>();
    settings->setStorageParameters(getUserSettingsOptions());

    if (auto* file = settings->getUserSettings(); !file->isValidFile())
        keepUnreadableFile(file->getFile());

    return settings;
}
