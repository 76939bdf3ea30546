#include "UserSettings.h"

#include "RegularFile.h"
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

    // The framework opens the file to read it, and waits there for a FIFO's writer (a device
    // may never end): anything but a regular file is moved aside unread. What cannot be moved
    // is left alone, and the settings live in memory only, read from a file that does not exist.
    const auto path = inMemory.getDefaultFile();
    notRegularReason = regularFile::notRegularReason(path);
    if (notRegularReason.isNotEmpty())
    {
        keptUnreadableFile = keepUnreadableSettingsFile(path);
        if (keptUnreadableFile == juce::File())
            inMemory.folderName = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                      .getNonexistentChildFile("ZavoHost-settings-not-kept", "")
                                      .getFullPathName();
    }
    setStorageParameters(inMemory);

    auto* file = getUserSettings();
    if (!file->isValidFile())
        keptUnreadableFile = keepUnreadableSettingsFile(file->getFile());

    if (notRegularReason.isEmpty() || keptUnreadableFile != juce::File())
        writer = std::make_unique<SettingsChangeWriter>(*file, getUserSettingsOptions());
}

// The writer goes before the framework's settings it writes from.
UserSettings::~UserSettings() = default;

bool UserSettings::writeChanges()
{
    return writer != nullptr && writer->writeChanges();
}

std::unique_ptr<UserSettings> openUserSettings()
{
    return std::make_unique<UserSettings>();
}
