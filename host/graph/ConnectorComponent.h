#pragma once

#include "GraphEditorPanel.h"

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
