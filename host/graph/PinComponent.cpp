/*
 * Draws one connection pin of a node in the graph editor panel and hands mouse presses, drags and
 * releases on it to the panel's connector drag. The constructor looks the node up in the
 * document's processor graph to choose a tooltip and to find the bus index that later sets the
 * pin's colour. A pin whose node is not found gets no tooltip.
 */
#include "PinComponent.h"

GraphEditorPanel::PinComponent::PinComponent(GraphEditorPanel& panel, NodeAndChannel pin, bool isInput)
    : ownerPanel(panel), documentGraph(panel.documentGraph), pinAddress(pin), isInputPin(isInput)
{
    if (auto* node = documentGraph.processorGraph.getNodeForId(pinAddress.nodeID))
    {
        if (pinAddress.isMIDI())
        {
            setTooltip(isInput ? "MIDI Input" : "MIDI Output");
        }
        else
        {
            auto& processor = *node->getProcessor();
            // Turns the absolute channel index into the bus holding it, written to busIndex, and
            // the channel's offset inside that bus.
            const auto offset = processor.getOffsetInBusBufferForAbsoluteChannelIndex(
                isInput, pinAddress.channelIndex, busIndex);

            if (auto* bus = processor.getBus(isInput, busIndex))
                setTooltip(bus->getName() + ": " +
                           juce::AudioChannelSet::getAbbreviatedChannelTypeName(
                               bus->getCurrentLayout().getTypeOfChannel(offset)));
            else
                setTooltip((isInput ? "Main Input: " : "Main Output: ") +
                           juce::String(pinAddress.channelIndex + 1));
        }
    }

    setSize(16, 16);
}

GraphEditorPanel::PinComponent::~PinComponent() = default;

juce::Colour GraphEditorPanel::PinComponent::getColour() const
{
    const auto colour = pinAddress.isMIDI() ? midiColour : audioColour;
    return colour.withRotatedHue(static_cast<float>(busIndex) / 5.0f);
}

void GraphEditorPanel::PinComponent::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());

    juce::Path shape;
    shape.addEllipse(w * 0.25f, h * 0.25f, w * 0.5f, h * 0.5f);
    // The stem fills the lower half for inputs and the upper half for outputs; on a 16 by 16 pin
    // an input stem runs from y 8 to 16.
    shape.addRectangle(w * 0.4f, isInputPin ? 0.5f * h : 0.0f, w * 0.2f, h * 0.5f);

    g.setColour(getColour());
    g.fillPath(shape);
}

void GraphEditorPanel::PinComponent::mouseDown(const juce::MouseEvent& e)
{
    const NodeAndChannel none{};
    // From an input pin the drag fixes the destination and leaves the source empty; from an output
    // pin the reverse.
    ownerPanel.beginConnectorDrag(isInputPin ? none : pinAddress, isInputPin ? pinAddress : none, e);
}

void GraphEditorPanel::PinComponent::mouseDrag(const juce::MouseEvent& e)
{
    ownerPanel.dragConnector(e);
}

void GraphEditorPanel::PinComponent::mouseUp(const juce::MouseEvent& e)
{
    ownerPanel.endDraggingConnector(e);
}
