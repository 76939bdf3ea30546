/*
 * Extends the framework's plug-in list with a scan-mode combo box. The box's selected index is
 * read from the properties file and written back to it. After the base layout runs, the box sits
 * level with the options button. Dropped files go to a background scanner instead of the base
 * class's own scan.
 */
#include "CustomPluginListComponent.h"

#include "UserSettings.h"

CustomPluginListComponent::CustomPluginListComponent(juce::AudioPluginFormatManager& formats,
                                                     juce::KnownPluginList& knownList,
                                                     const juce::File& crashRecord,
                                                     juce::PropertiesFile* settings,
                                                     bool allowAsynchronousInstantiation)
    : juce::PluginListComponent(formats, knownList, crashRecord, settings, allowAsynchronousInstantiation),
      droppedFiles(knownList, formats)
{
    // Every column stays in view, the manufacturer's too, rather than behind a scroll bar.
    getTableListBox().getHeader().setStretchToFitActive(true);

    addAndMakeVisible(scanModeLabel);
    addAndMakeVisible(scanModeBox);
    scanModeLabel.attachToComponent(&scanModeBox, true);
    scanModeLabel.setJustificationType(juce::Justification::centredRight);
    scanModeLabel.setSize(100, 30);

    scanModeBox.addItem("In-process", 1);
    scanModeBox.addItem("Out-of-process", 2);

    // Item ids are 1 and 2, but the setting holds the index, 0 or 1. A missing properties file
    // counts as 0. A stored value outside 0 and 1 leaves nothing selected.
    const auto storedMode = settings != nullptr ? settings->getIntValue(settingsKeys::pluginScanMode, 0) : 0;
    // The notification is asynchronous, so it reaches the onChange set below and writes the same
    // index back.
    if (storedMode == 0 || storedMode == 1)
        scanModeBox.setSelectedItemIndex(storedMode, juce::sendNotificationAsync);

    scanModeBox.onChange = [this, settings]
    {
        if (settings != nullptr)
            settings->setValue(settingsKeys::pluginScanMode, scanModeBox.getSelectedItemIndex());
    };

    resized();
}

CustomPluginListComponent::~CustomPluginListComponent() = default;

void CustomPluginListComponent::resized()
{
    juce::PluginListComponent::resized();

    const auto& options = getOptionsButton();
    // The base layout places the options button first. The box's x mirrors the button's left gap
    // from the right side: with width 600 and the button at x 10, the box spans 460 to 590.
    scanModeBox.setBounds(getWidth() - options.getX() - scanModeBoxWidth, options.getY(), scanModeBoxWidth,
                          options.getHeight());
}

void CustomPluginListComponent::filesDropped(const juce::StringArray& files, int, int)
{
    // The framework would scan them here, on the message thread.
    droppedFiles.scan(files, {});
}
