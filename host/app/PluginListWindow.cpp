/*
 * Builds the "Available Plugins" window around a CustomPluginListComponent that edits the owner's
 * knownPluginTypes. Its place and size are restored from, and stored to, the user setting
 * listWindowPos. Closing it resets the owner's availablePluginsWindow pointer, which deletes it.
 */
#include "PluginListWindow.h"

#include "CustomPluginListComponent.h"
#include "HostServices.h"
#include "UserSettings.h"

namespace
{
constexpr int maxWidth = 800;
} // namespace

MainHostWindow::PluginListWindow::PluginListWindow(MainHostWindow& owner,
                                                   juce::AudioPluginFormatManager& formats)
    : juce::DocumentWindow(
          "Available Plugins",
          juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      ownerWindow(owner)
{
    auto* settings = getAppProperties().getUserSettings();

    // The window owns the list component (the second argument is true), so clearContentComponent
    // in the destructor deletes it.
    setContentOwned(
        new CustomPluginListComponent(formats, owner.knownPluginTypes, getCrashRecordFile(), settings, true),
        true);
    setResizable(true, false);
    setResizeLimits(300, 400, maxWidth, 1500);
    // The framework's list is 400 pixels wide, which cuts its table after three columns; at the
    // widest the limits allow the list fits all of them (it fits them to any width it has).
    setSize(maxWidth, getHeight());
    // This is the place used when no stored state restores; a stored state replaces both this
    // place and the width set above.
    setTopLeftPosition(60, 60);
    restoreWindowStateFromString(settings->getValue(settingsKeys::listWindowPos));
    setVisible(true);
}

MainHostWindow::PluginListWindow::~PluginListWindow()
{
    // Stored before the content is cleared, while the window still has its final bounds.
    getAppProperties().getUserSettings()->setValue(settingsKeys::listWindowPos, getWindowStateAsString());
    clearContentComponent();
}

void MainHostWindow::PluginListWindow::closeButtonPressed()
{
    // Resetting the owner's pointer destroys this window, so nothing may touch its members after
    // this line.
    ownerWindow.availablePluginsWindow.reset();
}

bool MainHostWindow::PluginListWindow::isScanning() const
{
    // The cast yields nullptr once the content is cleared or is not a list, and the method then
    // answers false.
    const auto* list = dynamic_cast<const juce::PluginListComponent*>(getContentComponent());
    return list != nullptr && list->isScanning();
}

juce::File MainHostWindow::PluginListWindow::getCrashRecordFile()
{
    // Beside the settings file, so it follows whatever folder the settings live in.
    return getAppProperties().getUserSettings()->getFile().getSiblingFile("RecentlyCrashedPluginsList");
}
