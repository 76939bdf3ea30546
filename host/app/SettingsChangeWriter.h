#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** Writes one process's changes to a properties file that other processes write too: only the
    keys this process set or removed since its last write go into the file, onto what the file
    holds at that moment, so no copy of the host undoes another's changes. The recent graph
    files are merged: the graphs this process used since its last write come first, then the
    file's entries.

    It writes after every change message of the settings (so at the next turn of the message
    loop) and when it is deleted. Something that is not a regular file in the file's place is
    moved aside first (keepUnreadableSettingsFile), never replaced. The settings must not save themselves
   (their options' doNotSave set), or they would write every key they hold. Writers on one file take turns
    through a lock on the file's folder. Message thread only. */
class SettingsChangeWriter : private juce::ChangeListener
{
public:
    /** settings: the process's settings, which outlive the writer; fileOptions: how the file is
        written (its format and key case), as the settings would write it. */
    SettingsChangeWriter(juce::PropertiesFile& settings, juce::PropertiesFile::Options fileOptions);

    /** Writes what is left, then stops listening. */
    ~SettingsChangeWriter() override;

    /** Writes the changes made since the last write; true when there were none or they were
        written. A failure is logged and the changes are tried again at the next write. */
    bool writeChanges();

private:
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    juce::PropertiesFile& settings;
    const juce::PropertiesFile::Options options;
    /** Every key and value the settings held when they were last read or written. */
    juce::StringPairArray written;

    JUCE_DECLARE_NON_COPYABLE(SettingsChangeWriter)
};

/** Moves a settings file the framework cannot read aside, to its name plus ".bad" (or a free
    name beside it), and logs where it went: whatever is written over it later, the user's
    plug-in list and window places do not go without a trace. Something that is not a regular
    file (a FIFO, a folder) is moved so too, and never read. An empty or missing file holds
    nothing to keep. Returns the file it was kept as, or no file. */
juce::File keepUnreadableSettingsFile(const juce::File& file);
