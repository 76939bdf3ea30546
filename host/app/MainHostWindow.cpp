/*
 * The host's main window holds the format manager (default formats plus the internal one), the
 * audio device manager and the known plug-in list, and gives them to the document component that
 * its factory makes. It builds the menu bar and the commands, saves to the user settings the
 * plug-in list, the plug-in menu order, the device state and the window position, and listens to
 * the plug-in list, the device manager and the graph document. Dropped files either load a graph
 * or are scanned for plug-ins to add. Quitting is a retried sequence: it closes plug-in windows,
 * then dismisses modal components, then offers to save, then releases the graph.
 */
#include "MainHostWindow.h"

#include "CustomPluginScanner.h"
#include "GraphDocumentComponent.h"
#include "HostIdentity.h"
#include "HostServices.h"
#include "InternalPluginFormat.h"
#include "PluginListWindow.h"
#include "UserSettings.h"

#include <algorithm>
#include <iterator>

namespace
{
// Menu item ids: the built-in types take 1 upwards and so must stay below 100; recent files take
// 100 to 199, one per index in the recent list; the sort orders take 200 to 204; the known
// plug-ins start at pluginMenuIdBase.
constexpr int recentFileIdBase = 100;
constexpr int recentFileIdEnd = 200;
constexpr int sortOrderIdBase = 200;
constexpr int deleteAllPluginsId = 250;
// Of all the types found in one drop, only the first five become nodes; the rest are ignored.
constexpr int maxPluginsAddedPerDrop = 5;

/** The plug-in menu orders, in the order of their items (ids 200 to 204). */
constexpr juce::KnownPluginList::SortMethod menuSortOrders[] = {
    juce::KnownPluginList::defaultOrder, juce::KnownPluginList::sortAlphabetically,
    juce::KnownPluginList::sortByCategory, juce::KnownPluginList::sortByManufacturer,
    juce::KnownPluginList::sortByFileSystemLocation};

// Parallel to menuSortOrders: the name at an index labels the order at the same index.
constexpr const char* menuSortOrderNames[] = {
    "List Plug-ins in Default Order", "List Plug-ins in Alphabetical Order", "List Plug-ins by Category",
    "List Plug-ins by Manufacturer", "List Plug-ins Based on the Directory Structure"};

/** The sort method stored in the settings; a value the framework does not know gives the
    default, by manufacturer. */
juce::KnownPluginList::SortMethod readSortMethod(const juce::PropertySet& settings)
{
    // With no stored value this is sortByManufacturer.
    const auto stored =
        settings.getIntValue(settingsKeys::pluginSortMethod, juce::KnownPluginList::sortByManufacturer);
    // A value outside the framework's range falls back to sortByManufacturer; for example, a
    // stored 99 gives sortByManufacturer. A value inside the range but not one of the five menu
    // orders (sortByInfoUpdateTime) is kept, and then no sort item is ticked.
    if (stored < juce::KnownPluginList::defaultOrder || stored > juce::KnownPluginList::sortByInfoUpdateTime)
        return juce::KnownPluginList::sortByManufacturer;
    return static_cast<juce::KnownPluginList::SortMethod>(stored);
}

// Decided by the extension only, ignoring case: "Mix.FILTERGRAPH" counts, and the file's contents
// are not looked at.
bool isGraphFile(const juce::String& path)
{
    return path.endsWithIgnoreCase(".filtergraph");
}

/** Adds a folder of the plug-in tree to menu: its sub-folders first, as sub-menus, then its own
    plug-ins. A name that two or more plug-ins of the same folder share gets the format name in
    brackets. Each plug-in becomes the next entry, and its item id follows the entry's index. */
void addToMenu(const juce::KnownPluginList::PluginTree& tree, juce::PopupMenu& menu,
               juce::Array<PluginDescriptionAndPreference>& entries, bool itemsEnabled)
{
    // Depth first. entries keeps growing across the whole tree, so every plug-in in every sub-menu
    // gets a distinct id.
    for (const auto* subFolder : tree.subFolders)
    {
        juce::PopupMenu subMenu;
        addToMenu(*subFolder, subMenu, entries, itemsEnabled);
        menu.addSubMenu(subFolder->folder, subMenu, true);
    }

    for (const auto& plugin : tree.plugins)
    {
        // Counts within this folder only. For example, two plug-ins named Echo in different
        // formats show as "Echo (<format>)" each, while a single Echo shows its name alone.
        const auto sameName =
            std::count_if(tree.plugins.begin(), tree.plugins.end(),
                          [&plugin](const auto& other) { return other.name == plugin.name; });
        auto text = plugin.name;
        if (sameName > 1)
            text << " (" << plugin.pluginFormatName << ')';

        // The index of the new entry, plus pluginMenuIdBase, is the item's id; getChosenType turns
        // the id back into this entry.
        entries.add({plugin, PluginDescriptionAndPreference::AraPreference::no});
        // With itemsEnabled false (no document component) the items are shown greyed out.
        menu.addItem(MainHostWindow::pluginMenuIdBase + entries.size() - 1, text, itemsEnabled);
    }
}
} // namespace

MainHostWindow::MainHostWindow(Owner& windowOwner, juce::ApplicationCommandManager& hostCommandManager,
                               const DocumentComponentFactory& makeDocumentComponent)
    : juce::DocumentWindow(
          hostName,
          juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::allButtons),
      owner(windowOwner), commandManager(hostCommandManager)
{
    // The user settings must already exist: they are read here for the scanner, the window state,
    // the plug-in list, the sort order and the minimized flag.
    auto& settings = *getAppProperties().getUserSettings();

    pluginFormatManager.addDefaultFormats();
    pluginFormatManager.addFormat(new InternalPluginFormat());

    setResizable(true, false);
    setResizeLimits(500, 400, 10000, 10000);
    centreWithSize(600, 500);

    // Opened before the document component is made, so that the new graph starts playing on the
    // device if one opened.
    setUpAudioDevice();

    // The problem callback holds a safe pointer, so a message that arrives after the window is
    // gone is dropped.
    knownPluginTypes.setCustomScanner(std::make_unique<CustomPluginScanner>(
        settings, owner.getScanWorkerExecutable(),
        [window = SafePointer<MainHostWindow>(this)](const juce::String& message)
        {
            if (window != nullptr)
                window->showScanProblem(message);
        }));

    // The factory may be empty or may return nullptr; the window then has no content, and every
    // command that needs a graph is inactive.
    if (makeDocumentComponent)
        documentComponent = makeDocumentComponent(pluginFormatManager, audioDeviceManager, knownPluginTypes);
    // Not owned by the window: documentComponent owns it, and the destructor clears the content
    // before deleting it.
    if (documentComponent != nullptr)
        setContentNonOwned(documentComponent.get(), false);

    setUsingNativeTitleBar(true);
    restoreWindowStateFromString(settings.getValue(settingsKeys::mainWindowPos));
    setVisible(true);

    // Taken from a temporary internal format. The ids of the built-in items in the plug-in menu
    // follow this order.
    builtInTypes = InternalPluginFormat().getNodeTypes();

    // The saved list is restored first and the built-in types are added after it, so they are in
    // the list whether or not the saved list had them.
    if (const auto savedList = settings.getXmlValue(settingsKeys::pluginList))
        knownPluginTypes.recreateFromXml(*savedList);
    for (const auto& type : builtInTypes)
        knownPluginTypes.addType(type);

    pluginMenuSortOrder = readSortMethod(settings);

    knownPluginTypes.addChangeListener(this);
    // Only when the component has a graph. The title then follows the graph's file and changed
    // state through changeListenerCallback.
    if (auto* graph = getGraphDocument())
        graph->addChangeListener(this);
    audioDeviceManager.addChangeListener(this);

    addKeyListener(commandManager.getKeyMappings());
    setMenuBar(this);
    commandManager.setFirstCommandTarget(this);

    // Applied only when it differs from the window's current state.
    if (const auto runMinimized = settings.getBoolValue(settingsKeys::runMinimized, false);
        runMinimized != isMinimised())
        setMinimised(runMinimized);
}

MainHostWindow::~MainHostWindow()
{
    // Its modal callback runs later, when this window is gone, so it stores nothing then.
    delete audioSettingsDialog.getComponent();
    // The plug-in list window is deleted while the window and the lists it shows still exist.
    availablePluginsWindow.reset();
    audioDeviceManager.removeChangeListener(this);
    knownPluginTypes.removeChangeListener(this);
    if (auto* graph = getGraphDocument())
        graph->removeChangeListener(this);

    // Stored while the window still has its final position and size.
    getAppProperties().getUserSettings()->setValue(settingsKeys::mainWindowPos, getWindowStateAsString());

    // The content and the menu bar are detached before the component they point to is deleted.
    clearContentComponent();
    setMenuBar(nullptr);
    // The command manager outlives the window: it must not keep targeting it.
    commandManager.setFirstCommandTarget(nullptr);

    // Last, after the graph listener was removed, so the graph (if not already released) goes
    // while nothing here still refers to it.
    documentComponent.reset();
}

juce::FileBasedDocument* MainHostWindow::getGraphDocument() const
{
    // nullptr with no component, and also after the component released its graph.
    return documentComponent != nullptr ? documentComponent->getGraphDocument() : nullptr;
}

PluginGraph* MainHostWindow::getFilterGraph() const
{
    // Any other kind of document component gives nullptr here, as it does in getEditorPanel.
    auto* graphComponent = dynamic_cast<GraphDocumentComponent*>(documentComponent.get());
    return graphComponent != nullptr ? graphComponent->filterGraph.get() : nullptr;
}

GraphEditorPanel* MainHostWindow::getEditorPanel() const
{
    auto* graphComponent = dynamic_cast<GraphDocumentComponent*>(documentComponent.get());
    return graphComponent != nullptr ? graphComponent->editorPanel.get() : nullptr;
}

void MainHostWindow::closeButtonPressed()
{
    // The close button runs the same sequence as the quit command.
    tryToQuitApplication();
}

void MainHostWindow::afterSavingIfNeeded(
    std::function<void(MainHostWindow&, juce::FileBasedDocument&)> action)
{
    // With no graph the action never runs, not even after a dialog.
    auto* graph = getGraphDocument();
    if (graph == nullptr)
        return;

    graph->saveIfNeededAndUserAgreesAsync(
        [window = SafePointer<MainHostWindow>(this), action = std::move(action)](auto result)
        {
            // Any result but savedOk (a cancel, a failed save) ends here, so the action does not
            // run. The window may also have been deleted while the dialog was open.
            if (window == nullptr || result != juce::FileBasedDocument::savedOk)
                return;
            // The graph is fetched again, since it may have been released while the dialog was
            // open.
            if (auto* graphNow = window->getGraphDocument())
                action(*window, *graphNow);
        });
}

void MainHostWindow::tryToQuitApplication()
{
    // Plug-in windows that were open are closed first, and the whole sequence is tried again
    // later; it goes past this step only on a try that found none open.
    if (documentComponent != nullptr && documentComponent->closeAllPluginWindows())
    {
        quitRetrier.retryLater();
        return;
    }

    // Modal components (the audio settings, the about box, a file dialog) are dismissed, and the
    // sequence is tried again; it reaches the save step only once none is left.
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
    {
        dismissModalComponents();
        quitRetrier.retryLater();
        return;
    }

    // With the graph already released there is nothing to save: the host quits at once.
    if (getGraphDocument() == nullptr)
    {
        owner.quitNow();
        return;
    }

    // Cancelling the save dialog leaves the host running, and a later quit starts the sequence
    // again.
    afterSavingIfNeeded(
        [](MainHostWindow& window, juce::FileBasedDocument& graph)
        {
            // Removed now, while the graph still exists: after the release, getGraphDocument()
            // returns nullptr, so the destructor can no longer reach the graph to remove the
            // listener.
            graph.removeChangeListener(&window);
            window.documentComponent->releaseGraph();
            window.owner.quitNow();
        });
}

void MainHostWindow::setUpAudioDevice()
{
    // Anything but the manager's own kind of state (a hand edit, a damaged file) is ignored: the
    // default device opens instead. The stored text stays until the dialog next closes.
    const auto saved =
        juce::parseXML(getAppProperties().getUserSettings()->getValue(settingsKeys::audioDeviceState));
    // Only a DEVICESETUP element counts as the manager's state; a missing or unparsable value
    // gives nullptr and is unusable too.
    const auto usable = saved != nullptr && saved->getTagName().equalsIgnoreCase("DEVICESETUP");

    // A device opened without a choice of channels (the default device of a new set-up, a saved
    // state that names none) opens the channels asked for here: two each way. "default" is often
    // a sound server that offers many channels (PulseAudio 32), and a box with a pin for each of
    // them is wider than the window; the dialog enables more. Errors are not shown: the host runs
    // without sound when no device opens.
    if (usable &&
        audioDeviceManager
            .initialise(channelsOfAChosenDevice, channelsOfAChosenDevice, saved.get(), false, {}, nullptr)
            .isEmpty())
    {
        // A saved state that names no channels, as earlier versions stored a device picked in
        // the dialog; its change message reaches no listener yet.
        openTwoChannelsOfAChosenDevice();
        // The set-up below is only for an unusable state or one that failed to open.
        return;
    }
    // The default device with the first channelsOfAChosenDevice channels ticked each way (channels
    // 0 and 1), not the device's own default channels.
    juce::AudioDeviceManager::AudioDeviceSetup firstTwo;
    firstTwo.useDefaultInputChannels = firstTwo.useDefaultOutputChannels = false;
    firstTwo.inputChannels.setRange(0, channelsOfAChosenDevice, true);
    firstTwo.outputChannels.setRange(0, channelsOfAChosenDevice, true);
    // With no saved state and true, the manager picks a default device and tries firstTwo as the
    // preferred set-up.
    audioDeviceManager.initialise(channelsOfAChosenDevice, channelsOfAChosenDevice, nullptr, true, {},
                                  &firstTwo);
}

void MainHostWindow::showAudioSettings()
{
    // From 0 to 256 channels each way, shown as stereo pairs, with no MIDI input or output choices
    // and with the advanced options visible.
    auto selector = std::make_unique<juce::AudioDeviceSelectorComponent>(audioDeviceManager, 0, 256, 0, 256,
                                                                         false, false, true, false);
    selector->setSize(500, 450);

    juce::DialogWindow::LaunchOptions options;
    // The dialog owns the selector from here on.
    options.content.setOwned(selector.release());
    options.dialogTitle = "Audio Settings";
    options.componentToCentreAround = this;
    options.dialogBackgroundColour = getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;

    auto* dialog = options.create();
    // Kept so that the destructor can delete a dialog that is still open.
    audioSettingsDialog = dialog;
    // Deleted when dismissed. The callback runs on any close, whatever the result, so the settings
    // are stored however the dialog ends.
    dialog->enterModalState(true,
                            juce::ModalCallbackFunction::create(
                                [window = SafePointer<MainHostWindow>(this)](int)
                                {
                                    if (window != nullptr)
                                        window->storeAudioSettings();
                                }),
                            true);
}

void MainHostWindow::storeAudioSettings()
{
    auto& settings = *getAppProperties().getUserSettings();
    // The manager's state as XML, which setUpAudioDevice reads back at the next start.
    settings.setValue(settingsKeys::audioDeviceState, audioDeviceManager.createStateXml().get());
    writeSettingsNow();

    // New channel counts may leave connections to pins that no longer exist; the component removes
    // them.
    if (documentComponent != nullptr)
        documentComponent->removeIllegalConnections();
}

void MainHostWindow::dismissModalComponents()
{
    // Dismissing one may run code that deletes another, so each is held by a safe pointer.
    auto* modalManager = juce::ModalComponentManager::getInstance();
    // Index 0 is the topmost, so they are dismissed from the top down.
    juce::Array<SafePointer<juce::Component>> topmostFirst;
    for (int i = 0; i < modalManager->getNumModalComponents(); ++i)
        topmostFirst.add(modalManager->getModalComponent(i));

    for (auto& component : topmostFirst)
        if (component != nullptr)
            component->exitModalState(0);
}

void MainHostWindow::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &knownPluginTypes)
    {
        // The plug-in menu is rebuilt and the list saved on every change, scans included.
        menuItemsChanged();
        storePluginList();
    }
    else if (source == &audioDeviceManager)
    {
        // A device change may open a device on its default channels; this narrows them to two. It
        // runs again on the change it causes itself, and then returns at once.
        openTwoChannelsOfAChosenDevice();
    }
    else if (source != nullptr && source == getGraphDocument())
    {
        updateTitle();
    }
}

void MainHostWindow::openTwoChannelsOfAChosenDevice()
{

    // A device chosen without a choice of channels (picked in the dialog, or named by a saved
    // state that names none) opens as many channels as were open before, the framework's rule:
    // all a sound server offers, after a start that asked for every channel. It opens its first
    // two each way instead, as a new set-up does, and the user ticks more.
    auto setup = audioDeviceManager.getAudioDeviceSetup();
    // Nothing to do with no open device, or when both directions already use chosen channels.
    // After one pass both flags are false, which ends the loop through the change message that
    // setAudioDeviceSetup sends.
    if (audioDeviceManager.getCurrentAudioDevice() == nullptr ||
        (!setup.useDefaultInputChannels && !setup.useDefaultOutputChannels))
        return;
    // A direction still on its default channels gets its first channelsOfAChosenDevice channels,
    // or none when its device name is empty. For example, output "default" with no input device
    // gives output channels 0 and 1 and no inputs.
    const auto firstTwo = [](bool& useDefault, juce::BigInteger& channels, const juce::String& device)
    {
        if (!useDefault)
            return;
        useDefault = false;
        channels.clear();
        if (device.isNotEmpty())
            channels.setRange(0, channelsOfAChosenDevice, true);
    };
    firstTwo(setup.useDefaultInputChannels, setup.inputChannels, setup.inputDeviceName);
    firstTwo(setup.useDefaultOutputChannels, setup.outputChannels, setup.outputDeviceName);
    // true treats the set-up as a choice the user made.
    audioDeviceManager.setAudioDeviceSetup(setup, true);
}

void MainHostWindow::storePluginList()
{
    // Written on every change of the list, scans included, so the list survives a crash.
    getAppProperties().getUserSettings()->setValue(settingsKeys::pluginList,
                                                   knownPluginTypes.createXml().get());
    writeSettingsNow();
}

void MainHostWindow::writeSettingsNow()
{
    // The settings' writer (UserSettings) writes on their change message; this one it gets at once.
    getAppProperties().getUserSettings()->sendSynchronousChangeMessage();
}

void MainHostWindow::updateTitle()
{
    const auto file = getGraphDocument() != nullptr ? getGraphDocument()->getFile() : juce::File();
    // For example, a saved "live.filtergraph" gives "live.filtergraph - ZavoHost"; a new graph
    // with no file on disk gives the host's name alone.
    setName(file.existsAsFile() ? file.getFileName() + " - " + hostName : hostName);
}

bool MainHostWindow::isInterestedInFileDrag(const juce::StringArray&)
{
    // Every drag is accepted; filesDropped decides what the files are.
    return true;
}

void MainHostWindow::filesDropped(const juce::StringArray& files, int x, int y)
{
    if (documentComponent == nullptr)
        return;

    // Only a single file counts as a graph to open. Several files, graph files among them, are all
    // scanned as plug-ins.
    if (files.size() == 1 && isGraphFile(files[0]))
    {
        afterSavingIfNeeded([file = juce::File(files[0])](MainHostWindow&, juce::FileBasedDocument& graph)
                            { graph.loadFrom(file, true, true); });
        return;
    }

    // Scanned off the message thread: a plug-in that hangs its scan must not freeze the window.
    const auto position = documentComponent->getLocalPoint(this, juce::Point<int>(x, y));
    droppedFiles.scan(files,
                      [this, position](const juce::Array<juce::PluginDescription>& typesFound)
                      {
                          // The component may have been deleted while the scan ran.
                          if (documentComponent == nullptr)
                              return;
                          // At most maxPluginsAddedPerDrop nodes, all at the drop point; the types
                          // after them are not added.
                          for (int i = 0; i < juce::jmin(maxPluginsAddedPerDrop, typesFound.size()); ++i)
                              documentComponent->addPluginAt(PluginDescriptionAndPreference(typesFound[i]),
                                                             position);
                      });
}

void MainHostWindow::showPluginList()
{
    // Made once and kept; later calls only bring it to the front.
    if (availablePluginsWindow == nullptr)
        availablePluginsWindow = std::make_unique<PluginListWindow>(*this, pluginFormatManager);
    availablePluginsWindow->toFront(true);
}

void MainHostWindow::showScanProblem(const juce::String& message)
{
    // A scan stopped by the quit sequence needs no word: the host is about to end.
    if (quitRetrier.isPending())
        return;
    // Collected under the title "Plug-in scan".
    scanProblems.add("Plug-in scan", message);
}

bool MainHostWindow::isPluginListScanning() const
{
    // False also when the list window was never opened.
    return availablePluginsWindow != nullptr && availablePluginsWindow->isScanning();
}

void MainHostWindow::menuBarActivated(bool isActive)
{
    // Keyboard focus leaves the graph's components while the menu bar is active.
    if (isActive && documentComponent != nullptr)
        juce::Component::unfocusAllComponents();
}

juce::StringArray MainHostWindow::getMenuBarNames()
{
    return {"File", "Plugins", "Options", "Windows"};
}

juce::PopupMenu MainHostWindow::getMenuForIndex(int topLevelMenuIndex, const juce::String&)
{
    juce::PopupMenu menu;

    if (topLevelMenuIndex == 0)
    {
        menu.addCommandItem(&commandManager, cmdNewGraph);
        menu.addCommandItem(&commandManager, cmdOpenGraph);

        juce::PopupMenu recentFilesMenu;
        const auto recent = readRecentGraphFiles(*getAppProperties().getUserSettings());
        // Only files that still exist are listed. Each keeps its index in the recent list as its
        // id, so ids can skip numbers; menuItemSelected reads the file back by that index.
        for (int i = 0; i < recent.getNumFiles(); ++i)
            if (const auto file = recent.getFile(i); file.exists())
                recentFilesMenu.addItem(recentFileIdBase + i, file.getFullPathName(),
                                        getGraphDocument() != nullptr);
        // Present and enabled also when empty; the framework disables an empty sub-menu.
        juce::PopupMenu::Item recentFilesItem("Open recent file");
        recentFilesItem.subMenu = std::make_unique<juce::PopupMenu>(std::move(recentFilesMenu));
        menu.addItem(std::move(recentFilesItem));

        menu.addCommandItem(&commandManager, cmdSaveGraph);
        menu.addCommandItem(&commandManager, cmdSaveGraphAs);
        menu.addSeparator();
        menu.addCommandItem(&commandManager, juce::StandardApplicationCommandIDs::quit);
    }
    else if (topLevelMenuIndex == 1)
    {
        juce::PopupMenu pluginsMenu;
        addPluginsToMenu(pluginsMenu);
        menu.addSubMenu("Create Plug-in", pluginsMenu);
        menu.addSeparator();
        // Greyed out once the graph is released.
        menu.addItem(deleteAllPluginsId, "Delete All Plug-ins", getGraphDocument() != nullptr);
    }
    else if (topLevelMenuIndex == 2)
    {
        menu.addCommandItem(&commandManager, cmdShowPluginList);

        juce::PopupMenu sortMenu;
        // The current order is the ticked item; an order outside the five menu orders ticks none.
        for (int i = 0; i < static_cast<int>(std::size(menuSortOrders)); ++i)
            sortMenu.addItem(sortOrderIdBase + i, menuSortOrderNames[i], true,
                             pluginMenuSortOrder == menuSortOrders[i]);
        menu.addSubMenu("Plug-in Menu Type", sortMenu);

        menu.addSeparator();
        menu.addCommandItem(&commandManager, cmdShowAudioSettings);
        menu.addCommandItem(&commandManager, cmdToggleDoublePrecision);
        menu.addSeparator();
        menu.addCommandItem(&commandManager, cmdToggleRunMinimized);
        menu.addSeparator();
        menu.addCommandItem(&commandManager, cmdAbout);
    }
    else if (topLevelMenuIndex == 3)
    {
        menu.addCommandItem(&commandManager, cmdAllWindowsForward);
    }

    return menu;
}

void MainHostWindow::addPluginsToMenu(juce::PopupMenu& menu)
{
    // Built-in types take ids 1 to their count, listed only when there is a document component.
    if (documentComponent != nullptr)
        for (size_t i = 0; i < builtInTypes.size(); ++i)
            menu.addItem(static_cast<int>(i) + 1,
                         builtInTypes[i].name + " (" + builtInTypes[i].pluginFormatName + ")");
    menu.addSeparator();

    juce::Array<juce::PluginDescription> plugins;
    // Internal types are already listed above, so they are left out of the tree.
    for (const auto& type : knownPluginTypes.getTypes())
        if (type.pluginFormatName != "Internal")
            plugins.add(type);

    const auto tree = juce::KnownPluginList::createTree(plugins, pluginMenuSortOrder);
    // Rebuilt each time the menu is built: a selected id refers to the menu that was last built.
    pluginMenuEntries.clear();
    addToMenu(*tree, menu, pluginMenuEntries, documentComponent != nullptr);
}

std::optional<PluginDescriptionAndPreference> MainHostWindow::getChosenType(int menuID) const
{
    // Ids 1 to the number of built-in types pick those types, in builtInTypes order.
    if (menuID >= 1 && static_cast<size_t>(menuID) <= builtInTypes.size())
        return PluginDescriptionAndPreference(builtInTypes[static_cast<size_t>(menuID) - 1]);

    // Widened to 64 bits so that subtracting pluginMenuIdBase cannot overflow. For example,
    // pluginMenuIdBase + 3 gives entry 3; an id below the base or past the entries gives nullopt.
    const auto index = static_cast<juce::int64>(menuID) - pluginMenuIdBase;
    if (index >= 0 && index < pluginMenuEntries.size())
        return pluginMenuEntries.getReference(static_cast<int>(index));
    return std::nullopt;
}

void MainHostWindow::menuItemSelected(int menuItemID, int)
{
    if (menuItemID >= recentFileIdBase && menuItemID < recentFileIdEnd)
    {
        // The recent list is read again and indexed by the id, which assumes it has not changed
        // since the menu was built.
        const auto file = readRecentGraphFiles(*getAppProperties().getUserSettings())
                              .getFile(menuItemID - recentFileIdBase);
        afterSavingIfNeeded([file](MainHostWindow&, juce::FileBasedDocument& graph)
                            { graph.loadFrom(file, true, true); });
    }
    else if (menuItemID >= sortOrderIdBase &&
             menuItemID < sortOrderIdBase + static_cast<int>(std::size(menuSortOrders)))
    {
        // Stored in the settings and used by the next menu build.
        pluginMenuSortOrder = menuSortOrders[menuItemID - sortOrderIdBase];
        getAppProperties().getUserSettings()->setValue(settingsKeys::pluginSortMethod,
                                                       static_cast<int>(pluginMenuSortOrder));
        menuItemsChanged();
    }
    else if (menuItemID == deleteAllPluginsId)
    {
        // Checked again here: the graph may have been released since the menu was built.
        if (getGraphDocument() != nullptr)
            documentComponent->clearGraph();
    }
    else if (const auto type = getChosenType(menuItemID); type.has_value() && documentComponent != nullptr)
    {
        auto& random = juce::Random::getSystemRandom();
        // A random point between 30 % and 90 % of the window's size, so that new nodes do not pile
        // up. For example, a width of 600 gives x from 180 to 540.
        const auto x = juce::roundToInt(getWidth() * (0.3 + 0.6 * random.nextDouble()));
        const auto y = juce::roundToInt(getHeight() * (0.3 + 0.6 * random.nextDouble()));
        documentComponent->addPluginAt(*type, {x, y});
    }
}

juce::ApplicationCommandTarget* MainHostWindow::getNextCommandTarget()
{
    // Commands this window does not handle go on to the next target component up the hierarchy.
    return findFirstTargetParentComponent();
}

void MainHostWindow::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    commands.addArray({cmdNewGraph, cmdOpenGraph, cmdSaveGraph, cmdSaveGraphAs, cmdShowPluginList,
                       cmdShowAudioSettings, cmdToggleDoublePrecision, cmdToggleRunMinimized, cmdAbout,
                       cmdAllWindowsForward});
}

void MainHostWindow::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    const juce::String category("General");
    // The four file commands are inactive once the graph is released.
    const auto hasGraph = getGraphDocument() != nullptr;

    switch (commandID)
    {
    case cmdNewGraph:
        result.setInfo("New", "Creates a new filter graph file", category, 0);
        result.addDefaultKeypress('n', juce::ModifierKeys::commandModifier);
        result.setActive(hasGraph);
        break;
    case cmdOpenGraph:
        result.setInfo("Open...", "Opens a filter graph file", category, 0);
        result.addDefaultKeypress('o', juce::ModifierKeys::commandModifier);
        result.setActive(hasGraph);
        break;
    case cmdSaveGraph:
        result.setInfo("Save", "Saves the current graph to a file", category, 0);
        result.addDefaultKeypress('s', juce::ModifierKeys::commandModifier);
        result.setActive(hasGraph);
        break;
    case cmdSaveGraphAs:
        result.setInfo("Save As...", "Saves a copy of the current graph to a file", category, 0);
        result.addDefaultKeypress('s',
                                  juce::ModifierKeys::shiftModifier | juce::ModifierKeys::commandModifier);
        result.setActive(hasGraph);
        break;
    case cmdShowPluginList:
        result.setInfo("Edit the List of Available Plug-ins...", {}, category, 0);
        result.addDefaultKeypress('p', juce::ModifierKeys::commandModifier);
        break;
    case cmdShowAudioSettings:
        result.setInfo("Change the Audio Device Settings", {}, category, 0);
        result.addDefaultKeypress('a', juce::ModifierKeys::commandModifier);
        break;
    case cmdToggleDoublePrecision:
        // Its text and tick come from the settings, as in updatePrecisionMenuItem.
        updatePrecisionMenuItem(result);
        break;
    case cmdToggleRunMinimized:
        updateRunMinimizedMenuItem(result);
        break;
    case cmdAbout:
        result.setInfo("About...", {}, category, 0);
        break;
    case cmdAllWindowsForward:
        result.setInfo("All Windows Forward", "Bring all plug-in windows forward", category, 0);
        result.addDefaultKeypress('w', juce::ModifierKeys::commandModifier);
        break;
    default:
        break;
    }
}

void MainHostWindow::updatePrecisionMenuItem(juce::ApplicationCommandInfo& info)
{
    info.setInfo("Double Floating-Point Precision Rendering", {}, "General", 0);
    // The tick reflects the stored setting, which perform toggles.
    info.setTicked(
        getAppProperties().getUserSettings()->getBoolValue(settingsKeys::doublePrecisionProcessing, false));
}

void MainHostWindow::updateRunMinimizedMenuItem(juce::ApplicationCommandInfo& info)
{
    info.setInfo("Run Minimized", {}, "General", 0);
    info.setTicked(getAppProperties().getUserSettings()->getBoolValue(settingsKeys::runMinimized, false));
}

bool MainHostWindow::perform(const InvocationInfo& info)
{
    auto& settings = *getAppProperties().getUserSettings();

    switch (info.commandID)
    {
    case cmdNewGraph:
        // Replaces the graph only after any changes were saved or discarded.
        afterSavingIfNeeded([](MainHostWindow& window, juce::FileBasedDocument&)
                            { window.documentComponent->newGraph(); });
        return true;
    case cmdOpenGraph:
        afterSavingIfNeeded(
            [](MainHostWindow& window, juce::FileBasedDocument& graph)
            {
                // The window is brought to the front first, so that the file dialog appears over
                // it.
                window.activateForFileDialog();
                // The load's result is ignored here.
                graph.loadFromUserSpecifiedFileAsync(true, [](juce::Result) {});
            });
        return true;
    case cmdSaveGraph:
        if (auto* graph = getGraphDocument())
        {
            activateForFileDialog();
            // Runs without first offering to save, since saving is the point of the command.
            graph->saveAsync(true, true, nullptr);
        }
        return true;
    case cmdSaveGraphAs:
        if (auto* graph = getGraphDocument())
        {
            activateForFileDialog();
            graph->saveAsInteractiveAsync(true, nullptr);
        }
        return true;
    case cmdToggleDoublePrecision:
    {
        // The setting is toggled first and then passed to the player, so the menu tick and the
        // rendering agree.
        const auto doublePrecision = !settings.getBoolValue(settingsKeys::doublePrecisionProcessing, false);
        settings.setValue(settingsKeys::doublePrecisionProcessing, doublePrecision);
        menuItemsChanged();
        // With no component only the setting changes; a component made later does not read it
        // here.
        if (documentComponent != nullptr)
            documentComponent->setDoublePrecisionRendering(doublePrecision);
        return true;
    }
    case cmdToggleRunMinimized:
        // Takes effect at the next start; the window stays as it is.
        settings.setValue(settingsKeys::runMinimized,
                          !settings.getBoolValue(settingsKeys::runMinimized, false));
        menuItemsChanged();
        return true;
    case cmdShowPluginList:
        showPluginList();
        return true;
    case cmdShowAudioSettings:
        showAudioSettings();
        return true;
    case cmdAbout:
        showAboutBox();
        return true;
    case cmdAllWindowsForward:
        bringAllWindowsForward();
        return true;
    default:
        return false;
    }
}

void MainHostWindow::activateForFileDialog()
{
    // The framework centres its file dialog on the active window of the host, which may be the
    // plug-in list or a plug-in window at the screen's edge: the graph's dialogs belong here.
    toFront(true);
}

void MainHostWindow::showAboutBox()
{
    aboutBox = std::make_unique<juce::AlertWindow>(
        "Zavolane Host",
        "ZavoHost, the plug-in host of Brenmoor, is free software under the GNU General Public License 3 and "
        "comes without any warranty.\n"
        "Version: " +
            hostVersion,
        juce::MessageBoxIconType::InfoIcon, this);
    aboutBox->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey),
                        juce::KeyPress(juce::KeyPress::escapeKey));
    aboutBox->enterModalState(true,
                              juce::ModalCallbackFunction::create(
                                  [window = SafePointer<MainHostWindow>(this), box = aboutBox.get()](int)
                                  {
                                      // Reset only if this box is still the current one: a second
                                      // box opened meanwhile replaced it, and the first box's
                                      // callback must leave the second in place.
                                      if (window != nullptr && window->aboutBox.get() == box)
                                          window->aboutBox.reset();
                                  }));
}

void MainHostWindow::bringAllWindowsForward()
{
    // Raising every other window in the desktop's order and this one last leaves each of them
    // directly behind this one. The framework's toBehind() cannot do it on Linux: it stacks the
    // pair the wrong way round, and window managers ignore such restacking from a client.
    // Raising reorders the desktop's list, hence the copy.
    auto& desktop = juce::Desktop::getInstance();
    juce::Array<SafePointer<juce::Component>> others;
    // Safe pointers, as raising a window can delete another one.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* component = desktop.getComponent(i); component != this)
            others.add(component);

    for (auto& component : others)
        if (component != nullptr)
            component->toFront(false);
    // Raised last and given focus, so it ends on top with every other window directly behind it.
    toFront(true);
}
