#pragma once

#include "PluginGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** True when the desktop's main mouse input is a touch screen; asked once, then remembered.
    Any thread. */
[[nodiscard]] bool isOnTouchDevice();

/** The editing surface of the filter graph: a box per node with its pins, a cable per
    connection, kept in step with the graph whenever it or the document changes; the plug-in menu
    on the empty background (right button, or a long press on a touch screen) places a new node
    at that spot; a box's menu acts on its node; cables are dragged between pins.

    Node positions live in the nodes' "x" and "y" properties, relative to the panel's size. The
    panel must be deleted before the graph document. Message thread only. */
class GraphEditorPanel : public juce::Component, public juce::ChangeListener, private juce::Timer
{
public:
    class PluginComponent;
    class PinComponent;
    class ConnectorComponent;

    using NodeID = juce::AudioProcessorGraph::NodeID;
    using NodeAndChannel = juce::AudioProcessorGraph::NodeAndChannel;
    using Connection = juce::AudioProcessorGraph::Connection;

    /** Listens to the document; makes no boxes until the owner calls updateComponents(). */
    explicit GraphEditorPanel(PluginGraph& graph);

    /** Deletes the dragged cable, the boxes (last first), the cables (last first), the menu. */
    ~GraphEditorPanel() override;

    /** Removes boxes and cables whose node or connection has gone, updates the others, then
        adds a box for every new node and a cable for every new connection. Calling it twice in
        a row changes nothing. */
    void updateComponents();

    /** The least width at which every box, centred at its position, lies whole inside the panel,
        pins and all (boxes placed outside the panel's edges by their position aside). A box
        wider than the window needs a panel wider than the window: its owner shows the panel in
        a view that scrolls. */
    [[nodiscard]] int getWidthForAllBoxes() const noexcept { return widthForAllBoxes; }

    /** Called by updateComponents when getWidthForAllBoxes changed. */
    std::function<void()> onWidthForAllBoxesChanged;

    /** Shows the plug-in menu for a new node at position (panel coordinates); nothing without a
        PluginMenuSource among the panel's parents. */
    void showPopupMenu(juce::Point<int> position);

    /** Starts dragging a cable with one free end (node 0): a new one from a pin, or the pressed
        cable itself. */
    void beginConnectorDrag(NodeAndChannel source, NodeAndChannel destination, const juce::MouseEvent& e);

    /** Moves the dragged cable's free end to the pointer, or onto a pin that would make a legal
        new connection. */
    void dragConnector(const juce::MouseEvent& e);

    /** Ends the drag: the connection is added when the pointer is on a pin of the right direction
        and the connection is legal and new; the dragged cable goes in every case. */
    void endDraggingConnector(const juce::MouseEvent& e);

    /** The box of a node, or nullptr. */
    [[nodiscard]] PluginComponent* getComponentForNode(NodeID nodeId) const;

    /** The cable of a connection, or nullptr. */
    [[nodiscard]] ConnectorComponent* getComponentForConnection(const Connection& connection) const;

    /** The pin under position (panel coordinates), first box first, or nullptr. */
    [[nodiscard]] PinComponent* findPinAt(juce::Point<float> position) const;

    [[nodiscard]] const juce::OwnedArray<PluginComponent>& getNodeBoxes() const noexcept { return nodeBoxes; }
    [[nodiscard]] const juce::OwnedArray<ConnectorComponent>& getCables() const noexcept { return cables; }
    [[nodiscard]] ConnectorComponent* getCableBeingDragged() const noexcept
    {
        return cableBeingDragged.get();
    }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    PluginGraph& documentGraph;

private:
    /** On a touch screen, a press held this long opens the menu under it. */
    static constexpr int longPressMs = 750;
    /** A press that moves further than this (rounded) is a drag, not a long press. */
    static constexpr int longPressSlop = 5;
    static const juce::Colour audioColour;
    static const juce::Colour midiColour;

    /** Closes every open menu a quarter of a second from now; called when a touch ends. */
    static void dismissMenusSoon();

    void timerCallback() override;

    [[nodiscard]] int measureWidthForAllBoxes() const;

    juce::OwnedArray<PluginComponent> nodeBoxes;
    juce::OwnedArray<ConnectorComponent> cables;
    std::unique_ptr<ConnectorComponent> cableBeingDragged;
    std::unique_ptr<juce::PopupMenu> backgroundMenu;
    juce::Point<int> touchStartPos;
    int widthForAllBoxes = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GraphEditorPanel)
};
