#pragma once

#include "AsyncQuitRetrier.h"
#include "DroppedFileScanner.h"
#include "GraphOwnerWindow.h"
#include "HostDocumentComponent.h"
#include "HostServices.h"
#include "PluginDescriptionAndPreference.h"
#include "PluginMenuSource.h"
#include "QuitKeyListener.h"
#include "WaitingMessages.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** The host's main window: its menus and commands, the plug-in menu, file drops, the window
    title and the window's part of the quit sequence. It owns the audio device manager, the
    plug-in formats, the list of known plug-in types and its content, the graph document
    component.

    Message thread only. */
class MainHostWindow : public juce::DocumentWindow,
                       public juce::MenuBarModel,
                       public juce::ApplicationCommandTarget,
                       public juce::ChangeListener,
                       public juce::FileDragAndDropTarget,
                       public PluginMenuSource,
                       public GraphOwnerWindow
{
public:
    /** The application that owns the window, as the quit sequence needs it. */
    class Owner
    {
    public:
        virtual ~Owner() = default;

        /** Runs the whole quit sequence again. */
        virtual void retryQuit() = 0;

        /** Quits: the message loop ends and the application shuts down. */
        virtual void quitNow() = 0;

        /** The program that scans plug-ins in a child process: the host executable itself. */
        [[nodiscard]] virtual juce::File getScanWorkerExecutable() const
        {
            return juce::File::getSpecialLocation(juce::File::currentExecutableFile);
        }
    };

    /** The window "Available Plugins". */
    class PluginListWindow;

    /** Makes the window's content over the window's format manager, device manager and known
        plug-in list, which outlive it. */
    using DocumentComponentFactory = std::function<std::unique_ptr<HostDocumentComponent>(
        juce::AudioPluginFormatManager&, juce::AudioDeviceManager&, juce::KnownPluginList&)>;

    enum CommandIDs
    {
        cmdOpenGraph = 0x30000,
        cmdSaveGraph = 0x30001,
        cmdSaveGraphAs = 0x30002,
        cmdNewGraph = 0x30003,
        cmdShowPluginList = 0x30100,
        cmdShowAudioSettings = HostServices::showAudioSettingsCommand,
        cmdAbout = 0x30300,
        cmdAllWindowsForward = 0x30400,
        cmdToggleDoublePrecision = 0x30500,
        cmdToggleRunMinimized = 0x30800
    };

    /** The first id of the plug-in menu's entries. */
    static constexpr int pluginMenuIdBase = 0x324503f4;

    /** Builds and shows the window. It reads its settings through getAppProperties(), which must
        be valid for the window's whole life. Without a factory the window has no content, and
        every command and menu item that needs the graph stays disabled. */
    MainHostWindow(Owner& owner, juce::ApplicationCommandManager& commandManager,
                   const DocumentComponentFactory& makeDocumentComponent);
    ~MainHostWindow() override;

    void closeButtonPressed() override;

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    void menuBarActivated(bool isActive) override;
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

    /** Appends the plug-in menu to menu: with content, the built-in node types (ids 1 and 2),
        then a separator and the known plug-ins in the chosen order, which become the entries
        getChosenType() answers for. The known plug-ins' items are enabled while the window has
        content to add them to. */
    void addPluginsToMenu(juce::PopupMenu& menu) override;

    /** The plug-in type behind an id of the plug-in menu: a built-in node type, or an entry of the
        plug-in menu built last, by whichever menu. */
    [[nodiscard]] std::optional<PluginDescriptionAndPreference> getChosenType(int menuID) const override;

    /** The window's part of the quit sequence: close plug-in windows, else dismiss modal
        dialogs (each followed by a retry 500 ms later), else ask to save the graph, release it
        and quit. */
    void tryToQuitApplication();

    /** Opens the modal "Audio Settings" dialog on the window's device manager and returns once
        it is shown. However it closes (its button, the escape key, the quit sequence), the
        device state is stored under "audioDeviceState", the settings are saved at once, and the
        graph loses the connections the new channels no longer allow. */
    void showAudioSettings();

    /** The device manager the graph plays through. */
    [[nodiscard]] juce::AudioDeviceManager& getAudioDeviceManager() noexcept { return audioDeviceManager; }

    /** Fill a command's tick from the settings. */
    static void updatePrecisionMenuItem(juce::ApplicationCommandInfo& info);
    static void updateRunMinimizedMenuItem(juce::ApplicationCommandInfo& info);

    /** The content, or nullptr when the window has none. */
    [[nodiscard]] HostDocumentComponent* getDocumentComponent() const noexcept
    {
        return documentComponent.get();
    }

    /** The graph document and its editor panel of the content, or nullptr without a graph
        document component or once it released the graph. */
    [[nodiscard]] PluginGraph* getFilterGraph() const override;
    [[nodiscard]] GraphEditorPanel* getEditorPanel() const override;

    /** The plug-in list window, or nullptr while it is closed. */
    [[nodiscard]] PluginListWindow* getPluginListWindow() const noexcept
    {
        return availablePluginsWindow.get();
    }

    /** The list of known plug-in types that the plug-in menus show. */
    [[nodiscard]] juce::KnownPluginList& getKnownPluginList() noexcept { return knownPluginTypes; }

    /** True while dropped files are being scanned. */
    [[nodiscard]] bool isScanningDroppedFiles() const { return droppedFiles.isBusy(); }

    /** True while a retry of the quit sequence is pending. */
    [[nodiscard]] bool isQuitRetryPending() const { return quitRetrier.isPending(); }

private:
    [[nodiscard]] juce::FileBasedDocument* getGraphDocument() const;

    /** When there is a graph, asks to save it if needed; then, if the answer allows it and the
        window and its graph still exist, runs action on them. */
    void afterSavingIfNeeded(std::function<void(MainHostWindow&, juce::FileBasedDocument&)> action);

    /** The channels each way that a device opens when it is chosen without a choice of channels. */
    static constexpr int channelsOfAChosenDevice = 2;

    /** Opens the device saved in the settings, or the default device when that cannot be used. */
    void setUpAudioDevice();

    /** After a change of the device: a device chosen without a choice of channels opens its first
        two each way. */
    void openTwoChannelsOfAChosenDevice();

    /** Stores and saves the device state after the audio settings dialog closed. */
    void storeAudioSettings();

    void dismissModalComponents();
    /** Brings this window to the front as the active one, on which the framework's file
        dialogs then open centred. */
    void activateForFileDialog();
    void showAboutBox();
    void bringAllWindowsForward();
    void updateTitle();
    void storePluginList();
    void writeSettingsNow();
    void showPluginList();
    void showScanProblem(const juce::String& message);
    [[nodiscard]] bool isPluginListScanning() const;

    Owner& owner;
    juce::ApplicationCommandManager& commandManager;
    // The command manager's key mappings listen to this window only; the quit key works in all.
    QuitKeyListener quitKey{commandManager};

    std::unique_ptr<HostDocumentComponent> documentComponent;
    juce::AudioDeviceManager audioDeviceManager;
    // The open audio settings dialog, which shows the device manager: it must go with the window.
    SafePointer<juce::DialogWindow> audioSettingsDialog;
    juce::AudioPluginFormatManager pluginFormatManager;
    std::vector<juce::PluginDescription> builtInTypes;
    juce::KnownPluginList knownPluginTypes;
    juce::KnownPluginList::SortMethod pluginMenuSortOrder = juce::KnownPluginList::sortByManufacturer;
    juce::Array<PluginDescriptionAndPreference> pluginMenuEntries;
    DroppedFileScanner droppedFiles{knownPluginTypes, pluginFormatManager};
    std::unique_ptr<PluginListWindow> availablePluginsWindow;

    std::unique_ptr<juce::AlertWindow> aboutBox;
    AsyncQuitRetrier quitRetrier{[this] { owner.retryQuit(); }};
    // A scan's problems wait for the scan's own dialogs, and the quit sequence, to be over.
    WaitingMessages scanProblems{*this, [this] { return quitRetrier.isPending() || isPluginListScanning(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainHostWindow)
};
