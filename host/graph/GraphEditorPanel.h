#pragma once

#include "PluginGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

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
    void timerCallback() override;

    juce::OwnedArray<PluginComponent> nodeBoxes;
    juce::OwnedArray<ConnectorComponent> cables;
    std::unique_ptr<ConnectorComponent> cableBeingDragged;
    std::unique_ptr<juce::PopupMenu> backgroundMenu;
    juce::Point<int> touchStartPos;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GraphEditorPanel)
};

//==============================================================================
/** The box of one node: its name, its input pins along the top edge and output pins along the
    bottom edge; dragged to move the node, double-clicked to open the plug-in's window, and with
    the node's menu on the right button or a long press. Drawn brighter while the node is
    bypassed, also when the plug-in itself changes its bypass parameter. */
class GraphEditorPanel::PluginComponent : public juce::Component,
                                          public juce::Timer,
                                          private juce::AudioProcessorParameter::Listener,
                                          private juce::AsyncUpdater
{
public:
    /** Width and height of every pin, and the inset of the body from the top and bottom. */
    static constexpr int pinExtent = 16;

    PluginComponent(GraphEditorPanel& panel, NodeID node);
    ~PluginComponent() override;

    /** The size of a box with these pin counts and a name measured nameWidth pixels wide. */
    [[nodiscard]] static juce::Point<int> getBoxSize(int inputPins, int outputPins, int nameWidth);

    /** The size a new node of that type is expected to get, before it exists: its name, the
        channels its description gives and a MIDI pin each way. */
    [[nodiscard]] static juce::Point<int> getExpectedBoxSize(const juce::PluginDescription& type);

    /** The left edge of a pin: of bus busIndex (of busCount buses of its direction), in slot
        slot of pinCount pins, on a box boxWidth wide. */
    [[nodiscard]] static int getPinX(int busIndex, int slot, int pinCount, int busCount, int boxWidth);

    /** Size, name, position and, when the pin counts changed, the pins. Only while the node
        exists. */
    void update();

    /** The centre of the pin of that channel and direction, in panel coordinates; (0, 0) when
        the box has no such pin. */
    [[nodiscard]] juce::Point<float> getPinPos(int channel, bool isInput) const;

    /** Builds and shows the node's menu; nothing when the node is gone. */
    void showPopupMenu();

    /** The node's menu: every item looks the node up again when it acts, and does nothing once
        the node or the box is gone. */
    [[nodiscard]] juce::PopupMenu createNodeMenu();

    [[nodiscard]] NodeID getNodeId() const noexcept { return nodeId; }
    [[nodiscard]] const juce::OwnedArray<PinComponent>& getPins() const noexcept { return pinComponents; }

    /** Whether the node counts as bypassed: its bypass parameter is not (approximately) zero,
        or, without one, its own bypassed flag is set. False when the node is gone. */
    [[nodiscard]] bool isNodeBypassed() const;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

private:
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;
    void handleAsyncUpdate() override;

    [[nodiscard]] static juce::Font makeNameFont();
    [[nodiscard]] static int measureName(const juce::Font& font, const juce::String& name);

    [[nodiscard]] juce::AudioProcessorGraph::Node* findNode() const;
    void positionPins();
    void toggleBypass();
    void openWindow(PluginWindow::Type type);
    void savePluginState();
    void loadPluginState();

    GraphEditorPanel& ownerPanel;
    PluginGraph& documentGraph;
    const NodeID nodeId;
    juce::OwnedArray<PinComponent> pinComponents;
    int builtInputPinCount = 0;
    int builtOutputPinCount = 0;
    juce::Point<int> dragStartScreenPos;
    const juce::Font nameFont{makeNameFont()};
    int inputPinCount = 0;
    int outputPinCount = 0;
    juce::DropShadowEffect boxShadow;
    std::unique_ptr<juce::PopupMenu> nodeMenu;
    std::unique_ptr<juce::FileChooser> stateFileChooser;
    juce::String formatTag;

    /** The node whose bypass parameter the box listens to, held so that its processor lives
        until the box has unregistered: a plug-in window's reference can keep the processor
        alive after the node left the graph, and the box with it. */
    juce::AudioProcessorGraph::Node::Ptr bypassNode;
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginComponent)
};

//==============================================================================
/** One pin of a box: an audio channel or the MIDI stream (channel 4096) of the node, input or
    output. Pressing it starts a new cable from it. */
class GraphEditorPanel::PinComponent : public juce::Component, public juce::SettableTooltipClient
{
public:
    PinComponent(GraphEditorPanel& panel, NodeAndChannel pin, bool isInput);
    ~PinComponent() override;

    [[nodiscard]] NodeAndChannel getPinAddress() const noexcept { return pinAddress; }
    [[nodiscard]] bool isInput() const noexcept { return isInputPin; }

    /** The fill colour: light blue for audio, red for MIDI, turned in hue by a fifth per bus. */
    [[nodiscard]] juce::Colour getColour() const;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

private:
    GraphEditorPanel& ownerPanel;
    PluginGraph& documentGraph;
    const NodeAndChannel pinAddress;
    const bool isInputPin;
    int busIndex = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PinComponent)
};

//==============================================================================
/** The cable of one connection, a curve with an arrow from an output pin to an input pin; or,
    while dragged, a cable with one free end (node 0) that follows the pointer. Dragging a cable
    removes its connection and frees the end nearer the pointer. */
class GraphEditorPanel::ConnectorComponent : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit ConnectorComponent(GraphEditorPanel& panel);
    ~ConnectorComponent() override;

    /** Set an end; the cable is re-measured when it changed. */
    void setSource(NodeAndChannel newSource);
    void setDestination(NodeAndChannel newDestination);

    [[nodiscard]] const Connection& getConnection() const noexcept { return cableConnection; }

    /** The two ends in panel coordinates: at the pins when their boxes exist, else where they
        were last. */
    void getPoints(juce::Point<float>& source, juce::Point<float>& destination) const;

    /** Re-measures the ends; re-shapes when one moved. */
    void update();

    /** Bounds around both ends, 4 pixels wider on every side, then the shape. */
    void resizeToFit();

    /** The fill colour: red when an end is a MIDI pin, else light blue. */
    [[nodiscard]] juce::Colour getColour() const;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    friend class GraphEditorPanel;

    GraphEditorPanel& ownerPanel;
    PluginGraph& documentGraph;
    Connection cableConnection{{{}, 0}, {{}, 0}};
    juce::Point<float> lastSourcePos;
    juce::Point<float> lastDestPos;
    juce::Path cableOutline;
    juce::Path hitOutline;
    bool isBeingDragged = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ConnectorComponent)
};
