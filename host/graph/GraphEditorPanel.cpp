/*
 * Keeps node boxes and cable components in step with the document's processor graph, and runs the
 * pointer handling of the empty background and of cable dragging. Both document changes and
 * resizes lead to updateComponents, which drops stale components, refreshes the rest, creates
 * missing ones, then measures the width all boxes need. A cable drag runs through
 * beginConnectorDrag, dragConnector and endDraggingConnector in that order. The dragged cable is
 * owned apart from the cables array and its free end is marked by a default node ID; only
 * endDraggingConnector adds a connection to the graph.
 */
#include "GraphEditorPanel.h"

#include "ConnectorComponent.h"
#include "PinComponent.h"
#include "PluginComponent.h"
#include "PluginMenuSource.h"

#include <cmath>

namespace
{
constexpr int menuDismissDelayMs = 250;

bool isNoNode(juce::AudioProcessorGraph::NodeAndChannel pin)
{
    return pin.nodeID == juce::AudioProcessorGraph::NodeID();
}
} // namespace

bool isOnTouchDevice()
{
    // A function-local static, initialised on the first call; later changes of the main input
    // source are not seen.
    static const bool isTouch = juce::Desktop::getInstance().getMainMouseSource().isTouch();
    return isTouch;
}

const juce::Colour GraphEditorPanel::audioColour{0xff88c2f9};
const juce::Colour GraphEditorPanel::midiColour{0xffff0000};

void GraphEditorPanel::dismissMenusSoon()
{
    juce::Timer::callAfterDelay(menuDismissDelayMs, [] { juce::PopupMenu::dismissAllActiveMenus(); });
}

//==============================================================================
GraphEditorPanel::GraphEditorPanel(PluginGraph& graph) : documentGraph(graph)
{
    documentGraph.addChangeListener(this);
    setOpaque(true);
}

GraphEditorPanel::~GraphEditorPanel()
{
    // Listening stops first, so no update runs while the components are being deleted.
    documentGraph.removeChangeListener(this);
    cableBeingDragged.reset();
    nodeBoxes.clear();
    cables.clear();
    backgroundMenu.reset();
}

void GraphEditorPanel::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void GraphEditorPanel::resized()
{
    updateComponents();
}

void GraphEditorPanel::changeListenerCallback(juce::ChangeBroadcaster*)
{
    updateComponents();
}

GraphEditorPanel::PluginComponent* GraphEditorPanel::getComponentForNode(NodeID nodeId) const
{
    for (auto* box : nodeBoxes)
        if (box->getNodeId() == nodeId)
            return box;
    return nullptr;
}

GraphEditorPanel::ConnectorComponent*
GraphEditorPanel::getComponentForConnection(const Connection& connection) const
{
    for (auto* cable : cables)
        if (cable->getConnection() == connection)
            return cable;
    return nullptr;
}

GraphEditorPanel::PinComponent* GraphEditorPanel::findPinAt(juce::Point<float> position) const
{
    for (auto* box : nodeBoxes)
        if (auto* pin =
                dynamic_cast<PinComponent*>(box->getComponentAt(position.toInt() - box->getPosition())))
            return pin;
    return nullptr;
}

void GraphEditorPanel::updateComponents()
{
    auto& graph = documentGraph.processorGraph;

    // Counting down keeps the indices of entries not yet visited valid while entries are removed.
    for (int i = nodeBoxes.size(); --i >= 0;)
        if (graph.getNodeForId(nodeBoxes.getUnchecked(i)->getNodeId()) == nullptr)
            nodeBoxes.remove(i);

    for (int i = cables.size(); --i >= 0;)
        if (!graph.isConnected(cables.getUnchecked(i)->getConnection()))
            cables.remove(i);

    for (auto* box : nodeBoxes)
        box->update();

    for (auto* cable : cables)
        cable->update();

    // Boxes are created before cables, since a cable finds its end points through
    // getComponentForNode.
    for (auto* node : graph.getNodes())
    {
        if (getComponentForNode(node->nodeID) != nullptr)
            continue;
        auto* box = nodeBoxes.add(std::make_unique<PluginComponent>(*this, node->nodeID));
        addAndMakeVisible(box);
        box->update();
    }

    for (const auto& connection : graph.getConnections())
    {
        if (getComponentForConnection(connection) != nullptr)
            continue;
        auto* cable = cables.add(std::make_unique<ConnectorComponent>(*this));
        cable->setAlwaysOnTop(true);
        addAndMakeVisible(cable);
        // Each call re-measures the cable; after the first only the source is at its pin, and the
        // second brings the destination there too.
        cable->setSource(connection.source);
        cable->setDestination(connection.destination);
    }

    if (const auto width = measureWidthForAllBoxes(); width != widthForAllBoxes)
    {
        widthForAllBoxes = width;
        if (onWidthForAllBoxesChanged)
            onWidthForAllBoxesChanged();
    }
}

int GraphEditorPanel::measureWidthForAllBoxes() const
{
    // A box centred at the fraction x of the width W lies inside it when W * min(x, 1 - x) is at
    // least half its width. Nearer the edges than this the width needed would run away; such a
    // box is left crossing the edge, as one placed outside the panel is.
    constexpr double nearestEdge = 0.05;
    constexpr int widest = 1 << 15;

    int width = 0;
    for (const auto* box : nodeBoxes)
        if (const auto* node = documentGraph.processorGraph.getNodeForId(box->getNodeId()))
        {
            // A node without an "x" property reads as 0 and is skipped below.
            const auto x = static_cast<double>(node->properties["x"]);
            const auto fromEdge = juce::jmin(x, 1.0 - x);
            // For a box 200 pixels wide at x = 0.25, fromEdge is 0.25 and the width needed is
            // ceil(200 / 0.5) = 400; at x = 0.5 it is 200. Positions outside 0.05 to 0.95,
            // including those past the panel's edges, are skipped.
            if (fromEdge >= nearestEdge)
                width = juce::jmax(width, static_cast<int>(std::ceil(box->getWidth() / (2.0 * fromEdge))));
        }
    return juce::jmin(width, widest);
}

void GraphEditorPanel::showPopupMenu(juce::Point<int> position)
{
    // The menu is created before the source check, so without a source an empty menu is kept and
    // never shown.
    backgroundMenu = std::make_unique<juce::PopupMenu>();

    auto* source = findParentComponentOfClass<PluginMenuSource>();
    if (source == nullptr)
        return;

    source->addPluginsToMenu(*backgroundMenu);
    backgroundMenu->showMenuAsync(
        {}, juce::ModalCallbackFunction::create(
                [panel = juce::Component::SafePointer<GraphEditorPanel>(this), position](int result)
                {
                    if (panel == nullptr)
                        return;
                    auto* menuSource = panel->findParentComponentOfClass<PluginMenuSource>();
                    if (menuSource == nullptr)
                        return;
                    if (const auto type = menuSource->getChosenType(result))
                        panel->documentGraph.addPlugin(
                            *type, {position.x / static_cast<double>(panel->getWidth()),
                                    position.y / static_cast<double>(panel->getHeight())});
                }));
}

void GraphEditorPanel::mouseDown(const juce::MouseEvent& e)
{
    // The long press is timed from here; mouseDrag cancels it once the touch moves more than
    // longPressSlop, and mouseUp cancels it on release.
    if (isOnTouchDevice())
    {
        touchStartPos = e.position.toInt();
        startTimer(longPressMs);
    }

    if (e.mods.isPopupMenu())
        showPopupMenu(e.position.toInt());
}

void GraphEditorPanel::mouseDrag(const juce::MouseEvent& e)
{
    if (isOnTouchDevice() && e.getDistanceFromDragStart() > longPressSlop)
        stopTimer();
}

void GraphEditorPanel::mouseUp(const juce::MouseEvent&)
{
    if (isOnTouchDevice())
    {
        stopTimer();
        dismissMenusSoon();
    }
}

void GraphEditorPanel::timerCallback()
{
    // Stopping first makes the timer fire once per press; the menu opens at the press point, not
    // where the touch is now.
    stopTimer();
    showPopupMenu(touchStartPos);
}

void GraphEditorPanel::beginConnectorDrag(NodeAndChannel source, NodeAndChannel destination,
                                          const juce::MouseEvent& e)
{
    // A drag that starts on a cable moves that cable; one that starts on a pin makes a new one.
    auto* pressed = dynamic_cast<ConnectorComponent*>(e.originalComponent);
    if (pressed != nullptr && cables.contains(pressed))
        cables.removeObject(pressed, false);
    else
        pressed = nullptr;

    // A cable still being dragged is deleted before the new one is taken.
    cableBeingDragged.reset();
    cableBeingDragged.reset(pressed != nullptr ? pressed : new ConnectorComponent(*this));
    // A pressed cable already has this from updateComponents; only a new one needs it.
    if (pressed == nullptr)
        cableBeingDragged->setAlwaysOnTop(true);

    cableBeingDragged->setSource(source);
    cableBeingDragged->setDestination(destination);
    addAndMakeVisible(cableBeingDragged.get());
    cableBeingDragged->toFront(false);

    // The free end is placed at once, so the cable follows the pointer from the first event.
    dragConnector(e);
}

void GraphEditorPanel::dragConnector(const juce::MouseEvent& e)
{
    if (cableBeingDragged == nullptr)
        return;

    const auto event = e.getEventRelativeTo(this);
    // The tooltip is cleared on every move and set again only while the end snaps onto a pin.
    cableBeingDragged->setTooltip({});
    auto position = event.position;

    if (auto* pin = findPinAt(position))
    {
        // The free end is filled in on a copy, only to test the connection; the dragged cable
        // keeps its free end until the drop.
        auto connection = cableBeingDragged->getConnection();
        if (isNoNode(connection.source) && !pin->isInput())
            connection.source = pin->getPinAddress();
        else if (isNoNode(connection.destination) && pin->isInput())
            connection.destination = pin->getPinAddress();

        if (documentGraph.processorGraph.canConnect(connection))
        {
            // A pin's parent is its box, so the box position plus the pin's centre gives the pin's
            // centre in panel coordinates.
            position = (pin->getParentComponent()->getPosition() + pin->getBounds().getCentre()).toFloat();
            cableBeingDragged->setTooltip(pin->getTooltip());
        }
    }

    // This writes the free end's stored position, which getPoints falls back to because that end
    // has no box.
    if (isNoNode(cableBeingDragged->getConnection().source))
        cableBeingDragged->lastSourcePos = position;
    else
        cableBeingDragged->lastDestPos = position;

    cableBeingDragged->resizeToFit();
}

void GraphEditorPanel::endDraggingConnector(const juce::MouseEvent& e)
{
    if (cableBeingDragged == nullptr)
        return;

    cableBeingDragged->setTooltip({});
    const auto event = e.getEventRelativeTo(this);
    // The connection is copied because the reset deletes the dragged cable.
    auto connection = cableBeingDragged->getConnection();
    cableBeingDragged.reset();

    auto* pin = findPinAt(event.position);
    if (pin == nullptr)
        return;

    // A free source needs an output pin and a free destination needs an input pin; any other drop
    // returns with the graph unchanged, so a cable dragged off its pins stays disconnected.
    if (isNoNode(connection.source))
    {
        if (pin->isInput())
            return;
        connection.source = pin->getPinAddress();
    }
    else
    {
        if (!pin->isInput())
            return;
        connection.destination = pin->getPinAddress();
    }

    if (documentGraph.processorGraph.canConnect(connection))
        documentGraph.processorGraph.addConnection(connection);
}
