#include "SettingsChangeWriter.h"

#include "RecentGraphFiles.h"
#include "RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace
{
/** Holds an exclusive lock on a folder for its lifetime, shared by every process that takes it
    on the same folder. Without the folder (it cannot be made or opened) it holds nothing. */
class FolderLock
{
public:
    explicit FolderLock(const juce::File& folder)
    {
        folder.createDirectory();
        descriptor = open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor >= 0)
            while (flock(descriptor, LOCK_EX) != 0 && errno == EINTR)
            {
            }
    }

    ~FolderLock()
    {
        // Closing the descriptor lets go of the lock.
        if (descriptor >= 0)
            close(descriptor);
    }

    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int descriptor = -1;
};

std::optional<juce::String> valueOf(const juce::StringPairArray& pairs, const juce::String& key)
{
    const auto index = pairs.getAllKeys().indexOf(key);
    if (index < 0)
        return std::nullopt;
    return pairs.getAllValues()[index];
}
} // namespace

SettingsChangeWriter::SettingsChangeWriter(juce::PropertiesFile& settingsToWrite,
                                           juce::PropertiesFile::Options fileOptions)
    : settings(settingsToWrite), options(std::move(fileOptions)), written(settings.getAllProperties())
{
    settings.addChangeListener(this);
}

SettingsChangeWriter::~SettingsChangeWriter()
{
    settings.removeChangeListener(this);
    writeChanges();
}

void SettingsChangeWriter::changeListenerCallback(juce::ChangeBroadcaster*)
{
    writeChanges();
}

bool SettingsChangeWriter::writeChanges()
{
    juce::StringPairArray current;
    {
        const juce::ScopedLock guard(settings.getLock());
        current = settings.getAllProperties();
    }

    juce::StringArray changed;
    juce::StringArray removed;
    for (const auto& key : current.getAllKeys())
        if (valueOf(written, key) != valueOf(current, key))
            changed.add(key);
    for (const auto& key : written.getAllKeys())
        if (!valueOf(current, key).has_value())
            removed.add(key);
    if (changed.isEmpty() && removed.isEmpty())
        return true;

    const auto file = settings.getFile();
    const FolderLock folderLock(file.getParentDirectory());

    // Reading a FIFO waits for a writer, and saving would replace whatever is in the file's
    // place: anything but a regular file is moved aside first, and left alone if it cannot be.
    if (regularFile::notRegularReason(file).isNotEmpty() && keepUnreadableSettingsFile(file) == juce::File())
        return false;

    auto writeOptions = options;
    writeOptions.millisecondsBeforeSaving = -1;
    juce::PropertiesFile onFile(file, writeOptions);

    // A file that went, or that no longer reads, keeps nothing of the other copies: it gets
    // every key this process holds, as a single copy would write them.
    const auto fileLost = !file.existsAsFile() || !onFile.isValidFile();
    if (fileLost)
    {
        keepUnreadableSettingsFile(file);
        onFile.clear();
    }

    for (const auto& key : fileLost ? current.getAllKeys() : changed)
    {
        auto value = valueOf(current, key).value_or(juce::String());
        if (key == recentGraphFiles::settingsKey && !fileLost)
            value = mergeRecentGraphFiles(valueOf(written, key).value_or(juce::String()), value,
                                          onFile.getValue(key));
        onFile.setValue(key, value);
    }
    if (!fileLost)
        for (const auto& key : removed)
            onFile.removeValue(key);

    if (!onFile.save())
    {
        onFile.setNeedsToBeSaved(false);
        juce::Logger::writeToLog("ZavoHost: the settings could not be written to " + file.getFullPathName());
        return false;
    }

    written = current;
    return true;
}

juce::File keepUnreadableSettingsFile(const juce::File& file)
{
    const auto notRegular = regularFile::notRegularReason(file);
    if (notRegular.isEmpty() && (!file.existsAsFile() || file.getSize() == 0))
        return {};

    auto kept = file.getSiblingFile(file.getFileName() + ".bad");
    if (kept.exists())
        kept = kept.getNonexistentSibling();

    const auto unread = "ZavoHost: the settings file " + file.getFullPathName() + " could not be read" +
                        (notRegular.isNotEmpty() ? " (" + notRegular + ")" : juce::String());
    if (!file.moveFileTo(kept))
    {
        juce::Logger::writeToLog(unread + ", nor moved aside");
        return {};
    }

    juce::Logger::writeToLog(unread + "; it was kept as " + kept.getFullPathName());
    return kept;
}
