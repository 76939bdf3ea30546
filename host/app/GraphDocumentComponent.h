#pragma once

#include "GraphEditorPanel.h"
#include "HostDocumentComponent.h"
#include "PluginGraph.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

/** The main window's content: the filter-graph document, the graph editor panel that shows it
    (in a view that scrolls sideways when a box is wider than the window, so that every pin can be
    reached),
    and the player that makes the graph audible through the main window's audio device, with the
    device's MIDI inputs and an on-screen keyboard feeding it and its MIDI output going to the
    default MIDI output. Below the panel a strip shows the tooltip of whatever is under the mouse.
    On a touch screen a title bar opens two side panels: the audio device settings, and the known
    plug-in types, dragged from there onto the graph to add them.

    Message thread only; the framework runs the player on the audio device's thread. */
class GraphDocumentComponent : public HostDocumentComponent,
                               public juce::DragAndDropTarget,
                               public juce::DragAndDropContainer,
                               public juce::ChangeListener
{
public:
    /** Builds a new graph and starts playing it on the device manager's device, if one is open.
        The three arguments are the main window's and outlive the component. */
    GraphDocumentComponent(juce::AudioPluginFormatManager& formatManager,
                           juce::AudioDeviceManager& deviceManager, juce::KnownPluginList& knownTypes);

    /** Stops the MIDI output thread and releases the graph, then stops listening. */
    ~GraphDocumentComponent() override;

    juce::FileBasedDocument* getGraphDocument() override { return filterGraph.get(); }
    void newGraph() override;
    void clearGraph() override;
    bool closeAllPluginWindows() override;
    void removeIllegalConnections() override;

    /** Detaches the player and the MIDI input from the device, deletes the panel, the keyboard,
        the status strip and then the graph. A second call does nothing. */
    void releaseGraph() override;

    /** Adds a node of the type at position, divided by the panel's size (not moved into the
        panel's own coordinates); a position so near the panel's edge that the node's box would
        cross it is moved in, as far as the box's expected size takes. */
    void addPluginAt(const PluginDescriptionAndPreference& type, juce::Point<int> position) override;

    /** Switches the player's precision. While no device runs, the player only remembers it:
        the graph is prepared in that precision when a device starts, never at 0 Hz. */
    void setDoublePrecisionRendering(bool doublePrecision) override;

    /** Hides the side panel shown last, and then remembers the one still showing, if any. */
    void hideLastShownSidePanel();

    /** Shows the settings panel (true) or the plug-in list (false). */
    void showSidePanelFor(bool settingsPanel);

    /** Hides the side panel shown last when both leave less than 150 pixels of the graph. */
    void checkSidePanelWidth();

    void resized() override;
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    /** The device manager changed: follows its default MIDI output. */
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    std::unique_ptr<PluginGraph> filterGraph;
    std::unique_ptr<GraphEditorPanel> editorPanel;

private:
    class TooltipBar;
    class TitleBarComponent;
    class PluginListBoxModel;

    void refreshMidiOutput();

    /** Gives the panel the view's size, or the width its boxes need when that is more. */
    void fitPanelToView();

    juce::Viewport graphView;
    std::unique_ptr<juce::MidiKeyboardComponent> onScreenKeyboard;
    juce::AudioDeviceManager& audioDeviceManager;
    juce::KnownPluginList& knownPluginTypes;
    juce::AudioProcessorPlayer graphAudioPlayer;
    juce::MidiKeyboardState keyboardState;
    juce::MidiOutput* currentMidiOutput = nullptr;
    std::unique_ptr<TooltipBar> tooltipStrip;
    std::unique_ptr<TitleBarComponent> touchTitleBar;
    juce::ListBox pluginListView;
    // After the list it listens to: members go in reverse order, and the model's destructor
    // unregisters from the list, which must still exist then.
    std::unique_ptr<PluginListBoxModel> pluginListModel;
    juce::SidePanel settingsSidePanel{"Settings", 300, true};
    juce::SidePanel pluginsSidePanel{"Plugins", 250, false};
    juce::SidePanel* lastShownSidePanel = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GraphDocumentComponent)
};
