/*
 * Draws one connection as a stroked cubic curve with an arrow at its middle, and turns a drag on
 * it into a cable drag run by the owning panel. The ends come from the pins of the node boxes,
 * looked up through the panel each time they are measured. An end with no box keeps the position
 * stored last, which is how the panel steers a free end. update compares the ends with the stored
 * positions and calls resizeToFit, which sets the bounds and makes sure resized rebuilds both the
 * drawn outline and the hit-test outline.
 */
#include "ConnectorComponent.h"

#include "PluginComponent.h"

#include <cmath>

namespace
{
/** Presses this close to a cable's end reach the pin under it rather than the cable. */
constexpr float cableEndMargin = 7.0f;
} // namespace

GraphEditorPanel::ConnectorComponent::ConnectorComponent(GraphEditorPanel& panel)
    : ownerPanel(panel), documentGraph(panel.documentGraph)
{
}

GraphEditorPanel::ConnectorComponent::~ConnectorComponent() = default;

void GraphEditorPanel::ConnectorComponent::setSource(NodeAndChannel newSource)
{
    if (cableConnection.source == newSource)
        return;
    cableConnection.source = newSource;
    update();
}

void GraphEditorPanel::ConnectorComponent::setDestination(NodeAndChannel newDestination)
{
    if (cableConnection.destination == newDestination)
        return;
    cableConnection.destination = newDestination;
    update();
}

void GraphEditorPanel::ConnectorComponent::getPoints(juce::Point<float>& source,
                                                     juce::Point<float>& destination) const
{
    source = lastSourcePos;
    destination = lastDestPos;

    // A node-0 end, or a node whose box has gone, keeps the stored position; the panel writes that
    // position while a free end is dragged.
    if (auto* box = ownerPanel.getComponentForNode(cableConnection.source.nodeID))
        source = box->getPinPos(cableConnection.source.channelIndex, false);
    if (auto* box = ownerPanel.getComponentForNode(cableConnection.destination.nodeID))
        destination = box->getPinPos(cableConnection.destination.channelIndex, true);
}

void GraphEditorPanel::ConnectorComponent::update()
{
    juce::Point<float> source, destination;
    getPoints(source, destination);
    if (source != lastSourcePos || destination != lastDestPos)
        resizeToFit();
}

void GraphEditorPanel::ConnectorComponent::resizeToFit()
{
    juce::Point<float> source, destination;
    getPoints(source, destination);

    const auto newBounds =
        juce::Rectangle<float>(source, destination).expanded(4.0f).getSmallestIntegerContainer();
    // setBounds calls resized only when the bounds change, so with equal bounds resized is called
    // directly to rebuild the shape for ends that moved inside the same rectangle.
    if (newBounds == getBounds())
        resized();
    else
        setBounds(newBounds);
    repaint();
}

void GraphEditorPanel::ConnectorComponent::resized()
{
    juce::Point<float> source, destination;
    getPoints(source, destination);
    lastSourcePos = source;
    lastDestPos = destination;

    const auto p1 = source - getPosition().toFloat();
    const auto p2 = destination - getPosition().toFloat();
    const auto dy = p2.y - p1.y;

    juce::Path curve;
    curve.startNewSubPath(p1);
    // The control points sit straight above or below each end, at a third and two thirds of the
    // vertical span, so the cable leaves and enters its pins vertically.
    curve.cubicTo(p1.x, p1.y + dy * 0.33f, p2.x, p1.y + dy * 0.66f, p2.x, p2.y);

    hitOutline.clear();
    // The wider 8-pixel outline is used only by hitTest, so the thin cable is easier to press.
    juce::PathStrokeType(8.0f).createStrokedPath(hitOutline, curve);

    cableOutline.clear();
    juce::PathStrokeType(2.5f).createStrokedPath(cableOutline, curve);

    juce::Path arrow;
    arrow.addTriangle(-4.0f, 5.0f, -4.0f, -5.0f, 4.0f, 0.0f);
    // The triangle points along +x; the rotation turns it along the chord from source to
    // destination and the translation puts it at the chord's midpoint. For a cable going straight
    // down, dx is 0 and atan2 gives 0, so it turns a quarter turn and the tip (4, 0) goes to (0,
    // 4), pointing down.
    arrow.applyTransform(
        juce::AffineTransform::rotation(juce::MathConstants<float>::halfPi - std::atan2(p2.x - p1.x, dy))
            .translated((p1 + p2) * 0.5f));
    cableOutline.addPath(arrow);
    // Non-zero winding keeps the arrow filled where it overlaps the stroke.
    cableOutline.setUsingNonZeroWinding(true);
}

juce::Colour GraphEditorPanel::ConnectorComponent::getColour() const
{
    return cableConnection.source.isMIDI() || cableConnection.destination.isMIDI() ? midiColour : audioColour;
}

void GraphEditorPanel::ConnectorComponent::paint(juce::Graphics& g)
{
    g.setColour(getColour());
    g.fillPath(cableOutline);
}

bool GraphEditorPanel::ConnectorComponent::hitTest(int x, int y)
{
    const auto local = juce::Point<int>(x, y).toFloat();
    if (!hitOutline.getBounds().contains(local) || !hitOutline.contains(local, 1.0f))
        return false;

    const auto position = local + getPosition().toFloat();
    juce::Point<float> source, destination;
    getPoints(source, destination);
    // Presses within cableEndMargin of either end return false, so the pin beneath receives them.
    return position.getDistanceFrom(source) > cableEndMargin &&
           position.getDistanceFrom(destination) > cableEndMargin;
}

void GraphEditorPanel::ConnectorComponent::mouseDown(const juce::MouseEvent&)
{
    isBeingDragged = false;
}

void GraphEditorPanel::ConnectorComponent::mouseDrag(const juce::MouseEvent& e)
{
    if (isBeingDragged)
    {
        ownerPanel.dragConnector(e);
        return;
    }

    if (!e.mouseWasDraggedSinceMouseDown())
        return;

    isBeingDragged = true;
    // The connection leaves the graph at the first real movement; a drop that adds nothing leaves
    // it removed.
    documentGraph.processorGraph.removeConnection(cableConnection);

    juce::Point<float> source, destination;
    getPoints(source, destination);
    // e.position is local to this cable; adding the cable's position gives panel coordinates, as
    // getPoints uses.
    const auto pointer = getPosition().toFloat() + e.position;
    const NodeAndChannel none{};

    // The end nearer the pointer comes free; the destination on a tie.
    if (pointer.getDistanceFrom(source) < pointer.getDistanceFrom(destination))
        ownerPanel.beginConnectorDrag(none, cableConnection.destination, e);
    else
        ownerPanel.beginConnectorDrag(cableConnection.source, none, e);
}

void GraphEditorPanel::ConnectorComponent::mouseUp(const juce::MouseEvent& e)
{
    if (isBeingDragged)
        ownerPanel.endDraggingConnector(e);
}
