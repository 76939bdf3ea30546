#include "GraphEditorPanel.h"

#include "HostServices.h"
#include "PluginMenuSource.h"
#include "PluginStateFile.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int midiChannel = juce::AudioProcessorGraph::midiChannelIndex;
constexpr int longPressMs = 750;
constexpr int menuDismissDelayMs = 250;
/** A press that moves further than this (rounded) is a drag, not a long press. */
constexpr int longPressSlop = 5;
/** Presses this close to a cable's end reach the pin under it rather than the cable. */
constexpr float cableEndMargin = 7.0f;

const juce::Colour audioColour{0xff88c2f9};
const juce::Colour midiColour{0xffff0000};

bool isNoNode(juce::AudioProcessorGraph::NodeAndChannel pin)
{
    return pin.nodeID == juce::AudioProcessorGraph::NodeID();
}

void dismissMenusSoon()
{
    juce::Timer::callAfterDelay(menuDismissDelayMs, [] { juce::PopupMenu::dismissAllActiveMenus(); });
}

void warn(const juce::String& title, const juce::String& message)
{
    if (auto* services = HostServices::getCurrent())
        services->showWarning(title, message);
}
} // namespace

bool isOnTouchDevice()
{
    static const bool isTouch = juce::Desktop::getInstance().getMainMouseSource().isTouch();
    return isTouch;
}

//==============================================================================
GraphEditorPanel::GraphEditorPanel(PluginGraph& graph) : documentGraph(graph)
{
    documentGraph.addChangeListener(this);
    setOpaque(true);
}

GraphEditorPanel::~GraphEditorPanel()
{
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
        cable->setSource(connection.source);
        cable->setDestination(connection.destination);
    }
}

void GraphEditorPanel::showPopupMenu(juce::Point<int> position)
{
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

    cableBeingDragged.reset();
    cableBeingDragged.reset(pressed != nullptr ? pressed : new ConnectorComponent(*this));
    if (pressed == nullptr)
        cableBeingDragged->setAlwaysOnTop(true);

    cableBeingDragged->setSource(source);
    cableBeingDragged->setDestination(destination);
    addAndMakeVisible(cableBeingDragged.get());
    cableBeingDragged->toFront(false);

    dragConnector(e);
}

void GraphEditorPanel::dragConnector(const juce::MouseEvent& e)
{
    if (cableBeingDragged == nullptr)
        return;

    const auto event = e.getEventRelativeTo(this);
    cableBeingDragged->setTooltip({});
    auto position = event.position;

    if (auto* pin = findPinAt(position))
    {
        auto connection = cableBeingDragged->getConnection();
        if (isNoNode(connection.source) && !pin->isInput())
            connection.source = pin->getPinAddress();
        else if (isNoNode(connection.destination) && pin->isInput())
            connection.destination = pin->getPinAddress();

        if (documentGraph.processorGraph.canConnect(connection))
        {
            position = (pin->getParentComponent()->getPosition() + pin->getBounds().getCentre()).toFloat();
            cableBeingDragged->setTooltip(pin->getTooltip());
        }
    }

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
    auto connection = cableBeingDragged->getConnection();
    cableBeingDragged.reset();

    auto* pin = findPinAt(event.position);
    if (pin == nullptr)
        return;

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

//==============================================================================
GraphEditorPanel::PluginComponent::PluginComponent(GraphEditorPanel& panel, NodeID node)
    : ownerPanel(panel), documentGraph(panel.documentGraph), nodeId(node)
{
    if (auto* found = findNode())
    {
        if (auto* plugin = dynamic_cast<juce::AudioPluginInstance*>(found->getProcessor()))
            if (const auto format = plugin->getPluginDescription().pluginFormatName; format.isNotEmpty())
                formatTag = " (" + format + ")";

        if (auto* parameter = found->getProcessor()->getBypassParameter())
        {
            bypassNode = found;
            bypassParameter = parameter;
            bypassParameter->addListener(this);
        }
    }

    boxShadow.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.5f), 3, {0, 1}));
    setComponentEffect(&boxShadow);
    setSize(150, 60);
}

GraphEditorPanel::PluginComponent::~PluginComponent()
{
    if (bypassParameter != nullptr)
        bypassParameter->removeListener(this);
    cancelPendingUpdate();

    stateFileChooser.reset();
    nodeMenu.reset();
    pinComponents.clear();
}

juce::AudioProcessorGraph::Node* GraphEditorPanel::PluginComponent::findNode() const
{
    return documentGraph.processorGraph.getNodeForId(nodeId);
}

juce::Point<int> GraphEditorPanel::PluginComponent::getBoxSize(int inputPins, int outputPins, int nameWidth)
{
    const auto pinWidth = juce::jmax(100, (juce::jmax(inputPins, outputPins) + 1) * 20);
    const auto textWidth = juce::jmin(nameWidth, 300) + 16;
    return {juce::jmax(pinWidth, textWidth), nameWidth > 300 ? 100 : 60};
}

juce::Point<int> GraphEditorPanel::PluginComponent::getExpectedBoxSize(const juce::PluginDescription& type)
{
    return getBoxSize(type.numInputChannels + 1, type.numOutputChannels + 1,
                      measureName(makeNameFont(), type.name));
}

juce::Font GraphEditorPanel::PluginComponent::makeNameFont()
{
    return {13.0f, juce::Font::bold};
}

int GraphEditorPanel::PluginComponent::measureName(const juce::Font& font, const juce::String& name)
{
    return static_cast<int>(std::ceil(font.getStringWidthFloat(name)));
}

int GraphEditorPanel::PluginComponent::getPinX(int busIndex, int slot, int pinCount, int busCount,
                                               int boxWidth)
{
    const auto fraction =
        (static_cast<float>(busIndex) * 0.5f + static_cast<float>(slot) + 1.0f) /
        (static_cast<float>(juce::jmax(0, busCount - 1)) * 0.5f + static_cast<float>(pinCount) + 1.0f);
    return juce::roundToInt(fraction * static_cast<float>(boxWidth)) - pinExtent / 2;
}

void GraphEditorPanel::PluginComponent::update()
{
    const juce::AudioProcessorGraph::Node::Ptr node(findNode());
    if (node == nullptr)
        return;
    auto& processor = *node->getProcessor();

    inputPinCount = processor.getTotalNumInputChannels() + (processor.acceptsMidi() ? 1 : 0);
    outputPinCount = processor.getTotalNumOutputChannels() + (processor.producesMidi() ? 1 : 0);

    const auto size = getBoxSize(inputPinCount, outputPinCount, measureName(nameFont, processor.getName()));
    setSize(size.x, size.y);
    setName(processor.getName() + formatTag);

    const auto x = static_cast<float>(static_cast<double>(node->properties["x"]));
    const auto y = static_cast<float>(static_cast<double>(node->properties["y"]));
    setCentrePosition(juce::roundToInt(static_cast<float>(getParentWidth()) * x),
                      juce::roundToInt(static_cast<float>(getParentHeight()) * y));

    if (inputPinCount == builtInputPinCount && outputPinCount == builtOutputPinCount)
        return;

    builtInputPinCount = inputPinCount;
    builtOutputPinCount = outputPinCount;
    pinComponents.clear();

    const auto addPin = [this](int channel, bool isInput)
    {
        addAndMakeVisible(pinComponents.add(
            std::make_unique<PinComponent>(ownerPanel, NodeAndChannel{nodeId, channel}, isInput)));
    };

    for (int channel = 0; channel < processor.getTotalNumInputChannels(); ++channel)
        addPin(channel, true);
    if (processor.acceptsMidi())
        addPin(midiChannel, true);
    for (int channel = 0; channel < processor.getTotalNumOutputChannels(); ++channel)
        addPin(channel, false);
    if (processor.producesMidi())
        addPin(midiChannel, false);

    positionPins();
}

void GraphEditorPanel::PluginComponent::resized()
{
    positionPins();
}

void GraphEditorPanel::PluginComponent::positionPins()
{
    auto* node = findNode();
    if (node == nullptr || node->getProcessor() == nullptr)
        return;
    auto& processor = *node->getProcessor();

    for (auto* pin : pinComponents)
    {
        const auto isInput = pin->isInput();
        const auto channel = pin->getPinAddress().channelIndex;
        int busIndex = 0;
        processor.getOffsetInBusBufferForAbsoluteChannelIndex(isInput, channel, busIndex);

        const auto pinCount = isInput ? inputPinCount : outputPinCount;
        const auto slot = channel == midiChannel ? pinCount - 1 : channel;
        const auto x = getPinX(busIndex, slot, pinCount, processor.getBusCount(isInput), getWidth());
        pin->setBounds(x, isInput ? 0 : getHeight() - pinExtent, pinExtent, pinExtent);
    }
}

juce::Point<float> GraphEditorPanel::PluginComponent::getPinPos(int channel, bool isInput) const
{
    for (auto* pin : pinComponents)
        if (pin->getPinAddress().channelIndex == channel && pin->isInput() == isInput)
            return (getPosition() + pin->getBounds().getCentre()).toFloat();
    return {};
}

bool GraphEditorPanel::PluginComponent::isNodeBypassed() const
{
    auto* node = findNode();
    if (node == nullptr)
        return false;

    if (auto* parameter = node->getProcessor()->getBypassParameter())
        return !(std::abs(parameter->getValue()) <= std::numeric_limits<float>::min());
    return node->isBypassed();
}

bool GraphEditorPanel::PluginComponent::hitTest(int x, int y)
{
    for (auto* child : getChildren())
        if (child->getBounds().contains(x, y))
            return true;

    // The margins around the body let presses through to what lies below.
    return x >= 3 && x < getWidth() - 6 && y >= pinExtent && y < getHeight() - pinExtent;
}

void GraphEditorPanel::PluginComponent::paint(juce::Graphics& g)
{
    const juce::Rectangle<int> body(4, pinExtent, juce::jmax(0, getWidth() - 8),
                                    juce::jmax(0, getHeight() - 2 * pinExtent));

    auto colour = findColour(juce::TextEditor::backgroundColourId);
    if (isNodeBypassed())
        colour = colour.brighter();

    g.setColour(colour);
    g.fillRect(body.toFloat());

    g.setColour(findColour(juce::TextEditor::textColourId));
    g.setFont(nameFont);
    g.drawFittedText(getName(), body, juce::Justification::centred, 2);
}

void GraphEditorPanel::PluginComponent::mouseDown(const juce::MouseEvent& e)
{
    dragStartScreenPos = getScreenPosition();
    toFront(true);

    if (isOnTouchDevice())
        startTimer(longPressMs);
    else if (e.mods.isPopupMenu())
        showPopupMenu();
}

void GraphEditorPanel::PluginComponent::mouseDrag(const juce::MouseEvent& e)
{
    if (isOnTouchDevice() && e.getDistanceFromDragStart() > longPressSlop)
        stopTimer();

    if (e.mods.isPopupMenu())
        return;

    auto position = dragStartScreenPos + e.getOffsetFromDragStart();
    auto* parent = getParentComponent();
    if (parent != nullptr)
        position = parent->getLocalPoint(nullptr, position);
    position += getLocalBounds().getCentre();

    const auto area =
        parent != nullptr
            ? parent->getLocalBounds()
            : juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds())->userArea;
    const auto x = juce::jlimit(0.0, 1.0, position.x / static_cast<double>(area.getWidth()));
    const auto y = juce::jlimit(0.0, 1.0, position.y / static_cast<double>(area.getHeight()));

    if (auto* node = findNode())
    {
        node->properties.set("x", x);
        node->properties.set("y", y);
    }
    ownerPanel.updateComponents();
}

void GraphEditorPanel::PluginComponent::mouseUp(const juce::MouseEvent& e)
{
    if (isOnTouchDevice())
    {
        stopTimer();
        dismissMenusSoon();
    }

    if (e.mouseWasDraggedSinceMouseDown())
        documentGraph.setChangedFlag(true);
    else if (e.getNumberOfClicks() == 2)
        openWindow(PluginWindow::Type::Normal);
}

void GraphEditorPanel::PluginComponent::timerCallback()
{
    stopTimer();
    showPopupMenu();
}

void GraphEditorPanel::PluginComponent::parameterValueChanged(int, float)
{
    // Any thread: the plug-in may change its bypass from the audio thread or its own.
    triggerAsyncUpdate();
}

void GraphEditorPanel::PluginComponent::parameterGestureChanged(int, bool) {}

void GraphEditorPanel::PluginComponent::handleAsyncUpdate()
{
    repaint();
}

void GraphEditorPanel::PluginComponent::showPopupMenu()
{
    if (findNode() == nullptr)
        return;

    nodeMenu = std::make_unique<juce::PopupMenu>(createNodeMenu());
    nodeMenu->showMenuAsync({});
}

juce::PopupMenu GraphEditorPanel::PluginComponent::createNodeMenu()
{
    juce::PopupMenu menu;
    auto* node = findNode();
    if (node == nullptr)
        return menu;

    const juce::Component::SafePointer<PluginComponent> box(this);
    const auto onNode = [box](std::function<void(PluginComponent&, juce::AudioProcessorGraph::Node&)> action)
    {
        return [box, action]
        {
            if (box == nullptr)
                return;
            if (auto* current = box->findNode())
                action(*box, *current);
        };
    };
    const auto window = [onNode](PluginWindow::Type type)
    { return onNode([type](PluginComponent& owner, auto&) { owner.openWindow(type); }); };

    menu.addItem("Delete this filter",
                 onNode([](PluginComponent& owner, auto& current)
                        { owner.documentGraph.processorGraph.removeNode(current.nodeID); }));
    menu.addItem("Disconnect all pins",
                 onNode([](PluginComponent& owner, auto& current)
                        { owner.documentGraph.processorGraph.disconnectNode(current.nodeID); }));
    menu.addItem("Toggle Bypass", onNode([](PluginComponent& owner, auto&) { owner.toggleBypass(); }));
    menu.addSeparator();
    if (node->getProcessor()->hasEditor())
        menu.addItem("Show plugin GUI", window(PluginWindow::Type::Normal));
    menu.addItem("Show all programs", window(PluginWindow::Type::Programs));
    menu.addItem("Show all parameters", window(PluginWindow::Type::Generic));
    menu.addItem("Show debug log", window(PluginWindow::Type::Debug));
    menu.addSeparator();
    menu.addItem("Configure Audio I/O", window(PluginWindow::Type::IO));
    menu.addItem("Test state save/load", onNode(
                                             [](PluginComponent&, auto& current)
                                             {
                                                 juce::MemoryBlock state;
                                                 current.getProcessor()->getStateInformation(state);
                                                 current.getProcessor()->setStateInformation(
                                                     state.getData(), static_cast<int>(state.getSize()));
                                             }));
    menu.addSeparator();
    menu.addItem("Save plugin state", onNode([](PluginComponent& owner, auto&) { owner.savePluginState(); }));
    menu.addItem("Load plugin state", onNode([](PluginComponent& owner, auto&) { owner.loadPluginState(); }));

    return menu;
}

void GraphEditorPanel::PluginComponent::openWindow(PluginWindow::Type type)
{
    if (auto* node = findNode())
        if (auto* window = documentGraph.getOrCreateWindowFor(node, type))
            window->toFront(true);
}

void GraphEditorPanel::PluginComponent::toggleBypass()
{
    auto* node = findNode();
    if (node == nullptr)
        return;

    bool bypass = !node->isBypassed();
    if (auto* parameter = node->getProcessor()->getBypassParameter())
    {
        const auto value = parameter->getValue();
        bypass = std::isfinite(value) && std::abs(value) <= std::numeric_limits<float>::min();
        parameter->setValueNotifyingHost(bypass ? 1.0f : 0.0f);
    }

    node->setBypassed(bypass);
    repaint();
}

void GraphEditorPanel::PluginComponent::savePluginState()
{
    stateFileChooser = std::make_unique<juce::FileChooser>("Save plugin state");
    stateFileChooser->launchAsync(
        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting,
        [box = juce::Component::SafePointer<PluginComponent>(this)](const juce::FileChooser& chooser)
        {
            const auto file = chooser.getResult();
            if (box == nullptr || file == juce::File())
                return;
            if (auto* node = box->findNode())
                if (const auto saved = pluginStateFile::save(*node->getProcessor(), file); saved.failed())
                    warn("Couldn't save the plug-in state", saved.getErrorMessage());
        });
}

void GraphEditorPanel::PluginComponent::loadPluginState()
{
    stateFileChooser = std::make_unique<juce::FileChooser>("Load plugin state");
    stateFileChooser->launchAsync(
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
        [box = juce::Component::SafePointer<PluginComponent>(this)](const juce::FileChooser& chooser)
        {
            const auto file = chooser.getResult();
            if (box == nullptr || file == juce::File())
                return;
            if (auto* node = box->findNode())
                if (const auto loaded = pluginStateFile::load(*node->getProcessor(), file); loaded.failed())
                    warn("Couldn't load the plug-in state", loaded.getErrorMessage());
        });
}

//==============================================================================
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
    shape.addRectangle(w * 0.4f, isInputPin ? 0.5f * h : 0.0f, w * 0.2f, h * 0.5f);

    g.setColour(getColour());
    g.fillPath(shape);
}

void GraphEditorPanel::PinComponent::mouseDown(const juce::MouseEvent& e)
{
    const NodeAndChannel none{};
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

//==============================================================================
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
    curve.cubicTo(p1.x, p1.y + dy * 0.33f, p2.x, p1.y + dy * 0.66f, p2.x, p2.y);

    hitOutline.clear();
    juce::PathStrokeType(8.0f).createStrokedPath(hitOutline, curve);

    cableOutline.clear();
    juce::PathStrokeType(2.5f).createStrokedPath(cableOutline, curve);

    juce::Path arrow;
    arrow.addTriangle(-4.0f, 5.0f, -4.0f, -5.0f, 4.0f, 0.0f);
    arrow.applyTransform(
        juce::AffineTransform::rotation(juce::MathConstants<float>::halfPi - std::atan2(p2.x - p1.x, dy))
            .translated((p1 + p2) * 0.5f));
    cableOutline.addPath(arrow);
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
    documentGraph.processorGraph.removeConnection(cableConnection);

    juce::Point<float> source, destination;
    getPoints(source, destination);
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
