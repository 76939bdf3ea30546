#pragma once

#include "GraphEditorPanel.h"
#include "PluginWindow.h"

#include <memory>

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
