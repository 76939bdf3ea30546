/*
 * Builds and drives the box for one graph node. update() reads the node's processor to size the
 * box and centres it at the node's "x"/"y" properties, taken as fractions of the parent's size. It
 * rebuilds the pins only when the pin counts change, and positionPins spreads them per bus along
 * the top and bottom edges. Dragging writes new fractions back into the node's properties and asks
 * the panel to refresh. Every action looks the node up again by id through findNode, because the
 * node can leave the graph while the box still exists. Bypass changes the plug-in reports on any
 * thread become a repaint on the message thread through the async updater.
 */
#include "PluginComponent.h"

#include "HostServices.h"
#include "PinComponent.h"
#include "PluginStateFile.h"

#include <cmath>
#include <functional>
#include <limits>

namespace
{
// MIDI pins carry this channel index in their address, which is how positionPins and getPinPos
// tell them apart from audio channels.
constexpr int midiChannel = juce::AudioProcessorGraph::midiChannelIndex;

// Shows nothing when no HostServices instance is current.
void warn(const juce::String& title, const juce::String& message)
{
    if (auto* services = HostServices::getCurrent())
        services->showWarning(title, message);
}
} // namespace

GraphEditorPanel::PluginComponent::PluginComponent(GraphEditorPanel& panel, NodeID node)
    : ownerPanel(panel), documentGraph(panel.documentGraph), nodeId(node)
{
    // If the node is already gone, the box gets no format tag and listens to no bypass parameter.
    if (auto* found = findNode())
    {
        // Only plug-in instances have a description to read, and an empty format name adds no tag.
        if (auto* plugin = dynamic_cast<juce::AudioPluginInstance*>(found->getProcessor()))
            if (const auto format = plugin->getPluginDescription().pluginFormatName; format.isNotEmpty())
                formatTag = " (" + format + ")";

        if (auto* parameter = found->getProcessor()->getBypassParameter())
        {
            // Holding a counted reference to the node keeps its processor, and with it the
            // parameter, alive until the destructor has removed the listener.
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
    // Unregistering first stops further parameter callbacks, and cancelling afterwards drops a
    // repaint already queued by an earlier callback.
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
    // Width is the larger of the room the pins need and the capped name width plus a 16 px margin.
    // A name wider than 300 px gets a 100 px tall box so drawFittedText can use its second line.
    // Example: 2 input pins, 3 output pins and an 80 px name give pinWidth max(100, 4*20) = 100
    // and textWidth 96, so the box is 100 by 60.
    const auto pinWidth = juce::jmax(100, (juce::jmax(inputPins, outputPins) + 1) * 20);
    const auto textWidth = juce::jmin(nameWidth, 300) + 16;
    return {juce::jmax(pinWidth, textWidth), nameWidth > 300 ? 100 : 60};
}

juce::Point<int> GraphEditorPanel::PluginComponent::getExpectedBoxSize(const juce::PluginDescription& type)
{
    // Counts one extra pin each way for MIDI, whether or not the plug-in uses it.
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
    // Each bus after the first adds half a slot of gap, which keeps the pins of different buses
    // visibly apart. Example: 2 buses, 4 pins, a pin of bus 1 in slot 2 and a width of 100 give
    // (0.5 + 2 + 1) / (0.5 + 4 + 1) ≈ 0.636, which rounds to 64, minus 8 = 56.
    const auto fraction =
        (static_cast<float>(busIndex) * 0.5f + static_cast<float>(slot) + 1.0f) /
        (static_cast<float>(juce::jmax(0, busCount - 1)) * 0.5f + static_cast<float>(pinCount) + 1.0f);
    // Subtracting half the pin size centres the pin on the computed point.
    return juce::roundToInt(fraction * static_cast<float>(boxWidth)) - pinExtent / 2;
}

void GraphEditorPanel::PluginComponent::update()
{
    // The counted pointer keeps the node alive for the rest of this call.
    const juce::AudioProcessorGraph::Node::Ptr node(findNode());
    if (node == nullptr)
        return;
    auto& processor = *node->getProcessor();

    // MIDI, when present, takes one extra slot each way.
    inputPinCount = processor.getTotalNumInputChannels() + (processor.acceptsMidi() ? 1 : 0);
    outputPinCount = processor.getTotalNumOutputChannels() + (processor.producesMidi() ? 1 : 0);

    const auto size = getBoxSize(inputPinCount, outputPinCount, measureName(nameFont, processor.getName()));
    setSize(size.x, size.y);
    setName(processor.getName() + formatTag);

    // The stored positions are fractions of the parent's size, and the box's centre is placed
    // there.
    const auto x = static_cast<float>(static_cast<double>(node->properties["x"]));
    const auto y = static_cast<float>(static_cast<double>(node->properties["y"]));
    setCentrePosition(juce::roundToInt(static_cast<float>(getParentWidth()) * x),
                      juce::roundToInt(static_cast<float>(getParentHeight()) * y));

    // When the counts are unchanged, the existing pins are kept. If setSize changed the size,
    // resized has already re-laid them out.
    if (inputPinCount == builtInputPinCount && outputPinCount == builtOutputPinCount)
        return;

    builtInputPinCount = inputPinCount;
    builtOutputPinCount = outputPinCount;
    // Clearing the owned array deletes the old pins.
    pinComponents.clear();

    const auto addPin = [this](int channel, bool isInput)
    {
        addAndMakeVisible(pinComponents.add(
            std::make_unique<PinComponent>(ownerPanel, NodeAndChannel{nodeId, channel}, isInput)));
    };

    // The pins are built in this order: audio inputs, the MIDI input, audio outputs, then the MIDI
    // output.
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
    // resized also calls this, and that can happen while the node is missing.
    if (node == nullptr || node->getProcessor() == nullptr)
        return;
    auto& processor = *node->getProcessor();

    for (auto* pin : pinComponents)
    {
        const auto isInput = pin->isInput();
        const auto channel = pin->getPinAddress().channelIndex;
        int busIndex = 0;
        // Fills busIndex with the bus that holds this channel in the pin's direction.
        processor.getOffsetInBusBufferForAbsoluteChannelIndex(isInput, channel, busIndex);

        const auto pinCount = isInput ? inputPinCount : outputPinCount;
        // A MIDI pin always takes the last slot; an audio pin's slot is its channel number.
        const auto slot = channel == midiChannel ? pinCount - 1 : channel;
        const auto x = getPinX(busIndex, slot, pinCount, processor.getBusCount(isInput), getWidth());
        pin->setBounds(x, isInput ? 0 : getHeight() - pinExtent, pinExtent, pinExtent);
    }
}

juce::Point<float> GraphEditorPanel::PluginComponent::getPinPos(int channel, bool isInput) const
{
    // Linear search over the pins; the first pin matching both channel and direction wins.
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
    // A press on any child, which means a pin, always hits the box, even where the pin overhangs
    // the margins.
    for (auto* child : getChildren())
        if (child->getBounds().contains(x, y))
            return true;

    // The margins around the body let presses through to what lies below.
    return x >= 3 && x < getWidth() - 6 && y >= pinExtent && y < getHeight() - pinExtent;
}

void GraphEditorPanel::PluginComponent::paint(juce::Graphics& g)
{
    // The body is inset 4 px on each side and pinExtent at the top and bottom. jmax keeps its
    // width and height from going negative on a tiny box.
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
    // The drag is computed from this screen position, so the box follows the pointer without
    // drifting.
    dragStartScreenPos = getScreenPosition();
    toFront(true);

    // On a touch device the menu waits for the long-press timer. mouseDrag cancels the timer once
    // the pointer moves past the slop, and mouseUp cancels it on release.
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

    // Start position plus drag offset, converted to the parent's coordinates, gives the new
    // top-left. Adding the local centre gives the centre, which matches setCentrePosition in
    // update. Example: a centre at 400 in an 800 px wide parent stores x = 0.5.
    auto position = dragStartScreenPos + e.getOffsetFromDragStart();
    auto* parent = getParentComponent();
    if (parent != nullptr)
        position = parent->getLocalPoint(nullptr, position);
    position += getLocalBounds().getCentre();

    // Without a parent, the fractions are taken against the user area of the display that holds
    // the box.
    const auto area =
        parent != nullptr
            ? parent->getLocalBounds()
            : juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds())->userArea;
    // Clamping keeps the stored fractions within [0, 1], so a box dragged off the panel stays at
    // its edge.
    const auto x = juce::jlimit(0.0, 1.0, position.x / static_cast<double>(area.getWidth()));
    const auto y = juce::jlimit(0.0, 1.0, position.y / static_cast<double>(area.getHeight()));

    if (auto* node = findNode())
    {
        node->properties.set("x", x);
        node->properties.set("y", y);
    }
    // The panel is asked to refresh after every move, since the properties alone do not move the
    // box.
    ownerPanel.updateComponents();
}

void GraphEditorPanel::PluginComponent::mouseUp(const juce::MouseEvent& e)
{
    if (isOnTouchDevice())
    {
        stopTimer();
        dismissMenusSoon();
    }

    // A drag marks the document changed once, on release, rather than on every move. A plain
    // double-click opens the plug-in's normal window instead.
    if (e.mouseWasDraggedSinceMouseDown())
        documentGraph.setChangedFlag(true);
    else if (e.getNumberOfClicks() == 2)
        openWindow(PluginWindow::Type::Normal);
}

void GraphEditorPanel::PluginComponent::timerCallback()
{
    // Stopped first so the long press opens the menu only once.
    stopTimer();
    showPopupMenu();
}

void GraphEditorPanel::PluginComponent::parameterValueChanged(int, float)
{
    // Any thread: the plug-in may change its bypass from the audio thread or its own.
    triggerAsyncUpdate();
}

void GraphEditorPanel::PluginComponent::parameterGestureChanged(int, bool) {}

// Several triggers before this runs collapse into a single repaint.
void GraphEditorPanel::PluginComponent::handleAsyncUpdate()
{
    repaint();
}

void GraphEditorPanel::PluginComponent::showPopupMenu()
{
    if (findNode() == nullptr)
        return;

    // Kept in a member because the menu is shown asynchronously after this call returns.
    nodeMenu = std::make_unique<juce::PopupMenu>(createNodeMenu());
    nodeMenu->showMenuAsync({});
}

juce::PopupMenu GraphEditorPanel::PluginComponent::createNodeMenu()
{
    juce::PopupMenu menu;
    auto* node = findNode();
    if (node == nullptr)
        return menu;

    // The SafePointer becomes null when the box is deleted. onNode wraps each action so it runs
    // only while the box exists and its node id still resolves in the graph.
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
    // The plug-in GUI item is offered only when the processor has an editor.
    if (node->getProcessor()->hasEditor())
        menu.addItem("Show plugin GUI", window(PluginWindow::Type::Normal));
    menu.addItem("Show all programs", window(PluginWindow::Type::Programs));
    menu.addItem("Show all parameters", window(PluginWindow::Type::Generic));
    menu.addItem("Show debug log", window(PluginWindow::Type::Debug));
    menu.addSeparator();
    menu.addItem("Configure Audio I/O", window(PluginWindow::Type::IO));
    // Sends the processor's own saved state straight back into it.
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

    // Without a bypass parameter, the node's own flag is simply flipped.
    bool bypass = !node->isBypassed();
    if (auto* parameter = node->getProcessor()->getBypassParameter())
    {
        const auto value = parameter->getValue();
        // With a bypass parameter, the new state follows the parameter instead: a value at (about)
        // zero turns bypass on and writes 1, and any other value, NaN and infinity included, turns
        // it off and writes 0. The node's flag is then set to match.
        bypass = std::isfinite(value) && std::abs(value) <= std::numeric_limits<float>::min();
        parameter->setValueNotifyingHost(bypass ? 1.0f : 0.0f);
    }

    node->setBypassed(bypass);
    repaint();
}

void GraphEditorPanel::PluginComponent::savePluginState()
{
    // The chooser lives in a member so it outlasts this call while the dialog is open. Replacing
    // it drops any chooser opened earlier.
    stateFileChooser = std::make_unique<juce::FileChooser>("Save plugin state");
    stateFileChooser->launchAsync(
        juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting,
        [box = juce::Component::SafePointer<PluginComponent>(this)](const juce::FileChooser& chooser)
        {
            const auto file = chooser.getResult();
            // Cancelling yields an empty File, and then nothing is saved. A deleted box also ends
            // the callback.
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
            // Same guards as saving: nothing happens when the dialog was cancelled or the box is
            // gone.
            if (box == nullptr || file == juce::File())
                return;
            if (auto* node = box->findNode())
                if (const auto loaded = pluginStateFile::load(*node->getProcessor(), file); loaded.failed())
                    warn("Couldn't load the plug-in state", loaded.getErrorMessage());
        });
}
