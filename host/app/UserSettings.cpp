#include "UserSettings.h"

#include "SettingsChangeWriter.h"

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

UserSettings::UserSettings()
{
    // The framework's own saving writes every key held in memory, over what other copies of the
    // host wrote meanwhile: the writer writes instead.
    auto inMemory = getUserSettingsOptions();
    inMemory.doNotSave = true;
    setStorageParameters(inMemory);

    auto* file = getUserSettings();
    if (!file->isValidFile())
        keptUnreadableFile = keepUnreadableSettingsFile(file->getFile());

    writer = std::make_unique<SettingsChangeWriter>(*file, getUserSettingsOptions());
}

// The writer goes before the framework's settings it writes from.
UserSettings::~UserSettings() = default;

bool UserSettings::writeChanges()
{
    return writer->writeChanges();
}

std::unique_ptr<UserSettings> openUserSettings()
{
    return std::make_unique<UserSettings>();
}
