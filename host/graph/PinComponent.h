#pragma once

#include "GraphEditorPanel.h"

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
