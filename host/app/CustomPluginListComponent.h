#pragma once

#include "DroppedFileScanner.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The framework's plug-in list (the table of known types, the "Options..." menu with its scans,
    file drops) with the host's "Scan mode" box beside its options button: "In-process" scans in
    the host, "Out-of-process" in a child process. The choice is kept as the setting
    "pluginScanMode" (the selected item's index), which the host's scanner follows.

    Files dropped on it are scanned off the message thread. Message thread only. */
class CustomPluginListComponent : public juce::PluginListComponent
{
public:
    /** The arguments are the framework list's; the properties file keeps the scan mode too. */
    CustomPluginListComponent(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& knownList,
                              const juce::File& crashRecord, juce::PropertiesFile* settings,
                              bool allowAsynchronousInstantiation);
    ~CustomPluginListComponent() override;

    void resized() override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    /** The box's width, at the bottom right of the component. */
    static constexpr int scanModeBoxWidth = 130;

private:
    juce::Label scanModeLabel{{}, "Scan mode"};
    juce::ComboBox scanModeBox;
    DroppedFileScanner droppedFiles;

    JUCE_DECLARE_NON_COPYABLE(CustomPluginListComponent)
};
