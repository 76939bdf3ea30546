/*
 * A processor editor for changing a graph node's audio buses. It has one part per direction that
 * has buses or may add one, each with numbered bus buttons, the selected bus's name, an enable
 * switch and a layout selector. The processor is suspended and released from construction until
 * destruction, and then prepared and resumed at the graph's rate. Each change the processor
 * accepts goes through its bus API and refreshes the other part. Then update() removes the node's
 * cables, signals a change of the graph and refreshes the editor panel.
 */
#include "IOConfigurationWindow.h"

#include "GraphEditorPanel.h"
#include "GraphOwnerWindow.h"
#include "PluginGraph.h"

namespace
{
constexpr int windowWidth = 400;
// With both parts, 360 less two margins of 10 leaves 340: 14 for the title and 2 × 160 for the
// parts, with 6 to spare. With one part, 200 leaves 180, enough for 14 + 160.
constexpr int heightWithBothParts = 360;
constexpr int heightWithOnePart = 200;
constexpr int margin = 10;
constexpr int titleHeight = 14;
// Inside a part of 160, margins take 20, the title 14, the gap 16, the bus buttons 60 and two rows
// of 24, which leaves 2.
constexpr int partHeight = 160;
constexpr int gapBelowDirectionTitle = 16;
constexpr int busButtonsHeight = 60;
constexpr int rowHeight = 24;
constexpr int captionWidth = 100;
constexpr int switchWidth = 80;
constexpr int busColumnWidth = 40;
constexpr int addRemoveColumnWidth = 20;
// The selector offers layouts of 1 up to this many channels.
constexpr int maxChannelsOffered = 64;

void makeBold(juce::Label& label)
{
    label.setFont(label.getFont().boldened());
}

/** The main window holding the graph, searched from the topmost desktop window down. */
GraphOwnerWindow* findGraphOwnerWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    // Returns the first owner met going from the last desktop component backward, or null when
    // none is on the desktop.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* owner = dynamic_cast<GraphOwnerWindow*>(desktop.getComponent(i)))
            return owner;
    return nullptr;
}

PluginGraph* findGraph()
{
    auto* owner = findGraphOwnerWindow();
    // Null both when there is no owner window and when the owner holds no graph.
    return owner != nullptr ? owner->getFilterGraph() : nullptr;
}

juce::AudioProcessorGraph::Node* findNodeOf(juce::AudioProcessorGraph& graph,
                                            const juce::AudioProcessor& processor)
{
    // Matches nodes by processor address, in time linear in the node count. Null when the shown
    // processor is no longer in the graph.
    for (auto* node : graph.getNodes())
        if (node->getProcessor() == &processor)
            return node;
    return nullptr;
}

/** Lays out a row of a part from the top of area: left, then right (if any), then middle in
    what is left between them. Every take stops at what is left. */
void takeRowInto(juce::Rectangle<int>& area, juce::Component& left, int leftWidth, juce::Component* right,
                 int rightWidth, juce::Component* middle)
{
    auto row = area.removeFromTop(rowHeight);
    left.setBounds(row.removeFromLeft(leftWidth));
    // Right is taken before middle, so middle gets only the remainder. In a part's 320-wide row,
    // the caption's 100 and the switch's 80 leave 140 for the bus name.
    if (right != nullptr)
        right->setBounds(row.removeFromRight(rightWidth));
    if (middle != nullptr)
        middle->setBounds(row);
}
} // namespace

//==============================================================================
IOConfigurationWindow::IOConfigurationWindow(juce::AudioProcessor& shown)
    : juce::AudioProcessorEditor(shown), titleLabel("title", shown.getName())
{
    makeBold(titleLabel);
    addAndMakeVisible(titleLabel);
    setOpaque(true);

    {
        // Holding the processor's callback lock waits out any block in progress. The processor
        // then stays suspended and released until the destructor prepares and resumes it.
        const juce::ScopedLock lock(shown.getCallbackLock());
        shown.suspendProcessing(true);
        shown.releaseResources();
    }

    // A part is made for a direction only when the processor has a bus there or could add one. The
    // height is 200 whenever fewer than two parts exist.
    if (shown.getBusCount(true) > 0 || shown.canAddBus(true))
    {
        inputPart = std::make_unique<InputOutputConfig>(*this, true);
        addAndMakeVisible(*inputPart);
    }

    if (shown.getBusCount(false) > 0 || shown.canAddBus(false))
    {
        outputPart = std::make_unique<InputOutputConfig>(*this, false);
        addAndMakeVisible(*outputPart);
    }

    setSize(windowWidth,
            inputPart != nullptr && outputPart != nullptr ? heightWithBothParts : heightWithOnePart);
}

IOConfigurationWindow::~IOConfigurationWindow()
{
    if (auto* graph = findGraph())
    {
        auto& processorGraph = graph->processorGraph;
        // The graph is locked and suspended around the node's re-preparation, so it does not
        // render while the node is being prepared.
        const juce::ScopedLock lock(processorGraph.getCallbackLock());
        processorGraph.suspendProcessing(true);

        // A graph that no device has prepared yet has no rate: preparing it and the node at 0 Hz
        // would only hand the plug-ins a rate they cannot work with. The player prepares both
        // when a device starts; until then they only need to take part again.
        const auto sampleRate = processorGraph.getSampleRate();
        const auto blockSize = processorGraph.getBlockSize();
        const auto prepare = sampleRate > 0.0 && blockSize > 0;

        if (prepare)
        {
            // The graph is released before the node is prepared and prepared again after it, so it
            // is set up anew around the node's possibly changed buses.
            processorGraph.releaseResources();
            processor.prepareToPlay(sampleRate, blockSize);
        }

        // Resumed whether or not a rate was known, and before the graph itself is prepared and
        // resumed.
        processor.suspendProcessing(false);

        if (prepare)
            processorGraph.prepareToPlay(sampleRate, blockSize);

        processorGraph.suspendProcessing(false);
    }

    // The parts are destroyed here, while the window they reach through parentWindow and the
    // processor are still whole, output part first.
    outputPart.reset();
    inputPart.reset();
}

void IOConfigurationWindow::paint(juce::Graphics& g)
{
    // Fills every pixel, as the opaque flag set in the constructor requires.
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void IOConfigurationWindow::resized()
{
    auto area = getLocalBounds().reduced(margin);
    titleLabel.setBounds(area.removeFromTop(titleHeight));
    area.reduce(margin, 0);

    // Parts stack from the top, so a lone output part takes the input part's place.
    if (inputPart != nullptr)
        inputPart->setBounds(area.removeFromTop(partHeight));
    if (outputPart != nullptr)
        outputPart->setBounds(area.removeFromTop(partHeight));
}

void IOConfigurationWindow::update()
{
    if (auto* graph = findGraph())
    {
        // Every cable of the node is removed after any bus change, so no connection is left
        // pointing at a channel the new buses may lack.
        if (auto* node = findNodeOf(graph->processorGraph, processor))
            graph->processorGraph.disconnectNode(node->nodeID);

        // A node without cables changes no connection: this tells the document that its buses
        // may have changed all the same.
        graph->processorGraph.sendChangeMessage();
    }

    // The editor panel is refreshed last, so it shows the node's pins and cables as the graph now
    // has them.
    if (auto* owner = findGraphOwnerWindow())
        if (auto* panel = owner->getEditorPanel())
            panel->updateComponents();
}

IOConfigurationWindow::InputOutputConfig*
IOConfigurationWindow::getOtherPart(const InputOutputConfig& part) const noexcept
{
    // Null when the other direction has no part, so every caller checks before using it.
    return &part == inputPart.get() ? outputPart.get() : inputPart.get();
}

//==============================================================================
IOConfigurationWindow::InputOutputConfig::InputOutputConfig(IOConfigurationWindow& window, bool isInput)
    : parentWindow(window),
      directionTitle("ioLabel", isInput ? "Input Configuration" : "Output Configuration"),
      editsInputs(isInput)
{
    makeBold(directionTitle);
    makeBold(nameCaption);
    makeBold(layoutCaption);

    // The switch flips itself on click; buttonStateChanged then compares it with the bus and flips
    // it back if the processor refuses.
    busEnabledSwitch.setClickingTogglesState(true);
    busEnabledSwitch.addListener(this);
    // Picking an entry applies it at once; an id missing from layoutEntries gives the disabled
    // set.
    layoutSelector.onChange = [this] { applyLayout(getLayoutForEntry(layoutSelector.getSelectedId())); };

    addAndMakeVisible(layoutCaption);
    addAndMakeVisible(layoutSelector);
    addAndMakeVisible(busEnabledSwitch);
    addAndMakeVisible(directionTitle);
    addAndMakeVisible(nameCaption);
    addAndMakeVisible(busNameLabel);
    addAndMakeVisible(busButtons);

    updateBusButtons();
    updateBusLayout();
}

IOConfigurationWindow::InputOutputConfig::~InputOutputConfig()
{
    // The switch is a member that outlives this body, so the listener is removed before the part's
    // other members go.
    busEnabledSwitch.removeListener(this);
}

void IOConfigurationWindow::InputOutputConfig::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void IOConfigurationWindow::InputOutputConfig::resized()
{
    auto area = getLocalBounds().reduced(margin);
    directionTitle.setBounds(area.removeFromTop(titleHeight));
    area.removeFromTop(gapBelowDirectionTitle);
    area.reduce(margin, 0);

    busButtons.setBounds(area.removeFromTop(busButtonsHeight));
    takeRowInto(area, nameCaption, captionWidth, &busEnabledSwitch, switchWidth, &busNameLabel);
    takeRowInto(area, layoutCaption, captionWidth, nullptr, 0, &layoutSelector);

    // The table makes its cell buttons once it has a size.
    showSelectedBusButton();
}

void IOConfigurationWindow::InputOutputConfig::updateBusButtons()
{
    auto& header = busButtons.getHeader();
    // The header is rebuilt from scratch after every change in the bus count.
    header.removeAllColumns();

    const auto busCount = getProcessor().getBusCount(editsInputs);
    // Column ids 1 to busCount stand for buses 0 to busCount − 1. With 2 buses, columns 1 and 2
    // come first, then the add and remove columns.
    for (int column = 1; column <= busCount; ++column)
        header.addColumn({}, column, busColumnWidth);

    // The add and remove columns take their width as their minimum too, so they are not shrunk.
    header.addColumn("+", NumberedBoxes::addColumnId, addRemoveColumnWidth, addRemoveColumnWidth);
    header.addColumn("-", NumberedBoxes::removeColumnId, addRemoveColumnWidth, addRemoveColumnWidth);
    busButtons.updateContent();

    busButtons.setAddAndRemoveAllowed(getProcessor().canAddBus(editsInputs),
                                      getProcessor().canRemoveBus(editsInputs));
    showSelectedBusButton();
}

void IOConfigurationWindow::InputOutputConfig::updateBusLayout()
{
    auto* bus = getSelectedBusObject();
    // With no bus at selectedBus, for instance when this direction has none yet, the label,
    // selector and switch keep what they showed.
    if (bus == nullptr)
        return;

    busNameLabel.setText(bus->getName(), juce::dontSendNotification);

    // The selector and layoutEntries are rebuilt together, so every id in the entries names an
    // item.
    layoutSelector.clear(juce::dontSendNotification);
    layoutEntries.clear();

    const auto currentLayout = bus->getCurrentLayout();
    // An id is used up by every offered set, supported or not, so a given set gets the same id
    // whichever sets the bus supports.
    int entryId = 1;
    int selection = -1;

    for (int channels = 1; channels <= maxChannelsOffered; ++channels)
    {
        for (const auto& set : juce::AudioChannelSet::channelSetsWithNumberOfChannels(channels))
        {
            if (bus->isLayoutSupported(set))
            {
                layoutSelector.addItem(set.getDescription(), entryId);
                layoutEntries.emplace_back(entryId, set);
            }

            // A disabled bus has 0 channels and matches none of the sets offered from 1 channel
            // up, so selection stays at -1.
            if (set == currentLayout)
                selection = entryId;

            ++entryId;
        }
    }

    // No notification, so filling the selector never applies a layout through onChange.
    layoutSelector.setSelectedId(selection, juce::dontSendNotification);

    // The switch is usable only when the bus may be disabled, and it shows on while the bus has
    // any channel.
    busEnabledSwitch.setEnabled(bus->isLayoutSupported(juce::AudioChannelSet::disabled()));
    busEnabledSwitch.setToggleState(bus->getNumberOfChannels() > 0, juce::dontSendNotification);
}

juce::AudioChannelSet IOConfigurationWindow::InputOutputConfig::getLayoutForEntry(int entryId) const
{
    for (const auto& [id, set] : layoutEntries)
        if (id == entryId)
            return set;
    // Linear search; an unknown id, such as -1, gives the disabled set.
    return juce::AudioChannelSet::disabled();
}

juce::AudioProcessor::Bus* IOConfigurationWindow::InputOutputConfig::getSelectedBusObject() const
{
    // The framework returns null for an index past this direction's buses.
    return getProcessor().getBus(editsInputs, selectedBus);
}

void IOConfigurationWindow::InputOutputConfig::applyLayout(const juce::AudioChannelSet& set)
{
    auto* bus = getSelectedBusObject();
    // A refused layout changes nothing, so neither the other part nor the graph is touched.
    if (bus == nullptr || !bus->setCurrentLayoutWithoutEnabling(set))
        return;

    // A plug-in may tie its input layout to its output layout.
    if (auto* other = parentWindow.getOtherPart(*this))
        other->updateBusLayout();
    parentWindow.update();
}

void IOConfigurationWindow::InputOutputConfig::buttonStateChanged(juce::Button* button)
{
    if (button != &busEnabledSwitch || !busEnabledSwitch.isEnabled())
        return;

    auto* bus = getSelectedBusObject();
    if (bus == nullptr)
        return;

    const auto wantsEnabled = busEnabledSwitch.getToggleState();
    // Listeners also hear hover and press changes, so only a toggle that differs from the bus's
    // state goes on to the processor.
    if (wantsEnabled == (bus->getNumberOfChannels() > 0))
        return;

    // Enabling asks the processor for the bus's last enabled layout, which it may refuse;
    // disabling sets the disabled set on the bus itself.
    const auto accepted = wantsEnabled ? getProcessor().setChannelLayoutOfBus(editsInputs, selectedBus,
                                                                              bus->getLastEnabledLayout())
                                       : bus->setCurrentLayout(juce::AudioChannelSet::disabled());
    if (!accepted)
    {
        // On refusal the switch is set back without notification, so it shows the bus as it is.
        busEnabledSwitch.setToggleState(!wantsEnabled, juce::dontSendNotification);
        return;
    }

    // The channel count changed, so this part's selector is refilled, and so is the other part's,
    // whose buses the plug-in may have tied to this one.
    updateBusLayout();
    if (auto* other = parentWindow.getOtherPart(*this))
        other->updateBusLayout();
    parentWindow.update();
}

void IOConfigurationWindow::InputOutputConfig::addColumn()
{
    if (!getProcessor().canAddBus(editsInputs))
        return;

    // Both parts are rebuilt, since the plug-in may have changed the other direction's buses as
    // well.
    if (getProcessor().addBus(editsInputs))
        refreshBothParts();

    // Also after a refused add, so that the node's connections and pins never lag behind
    // whatever the plug-in made of the request.
    parentWindow.update();
}

void IOConfigurationWindow::InputOutputConfig::removeColumn()
{
    auto& shown = getProcessor();
    // At least one bus stays in this direction: removal is not even asked for when there is only
    // one.
    if (shown.getBusCount(editsInputs) < 2 || !shown.canRemoveBus(editsInputs) ||
        !shown.removeBus(editsInputs))
        return;

    // Keeps the selection in range. With 3 buses and bus 2 selected, removing one leaves 2 buses
    // and selects bus 1.
    selectedBus = juce::jmin(selectedBus, shown.getBusCount(editsInputs) - 1);
    refreshBothParts();
    parentWindow.update();
}

void IOConfigurationWindow::InputOutputConfig::columnSelected(int columnId)
{
    // Column ids are bus index + 1, so picking the column already shown does nothing.
    if (columnId == selectedBus + 1)
        return;

    selectedBus = columnId - 1;
    showSelectedBusButton();
    updateBusLayout();
}

void IOConfigurationWindow::InputOutputConfig::showSelectedBusButton()
{
    // Null while the table has no cell buttons yet, before its first layout; resized calls this
    // again then.
    if (auto* button = busButtons.getButtonForColumn(selectedBus + 1))
        button->setToggleState(true, juce::dontSendNotification);
}

void IOConfigurationWindow::InputOutputConfig::refreshBothParts()
{
    // Buttons come before the layout in each part, so the selected bus's button exists when the
    // bus is shown.
    updateBusButtons();
    updateBusLayout();

    if (auto* other = parentWindow.getOtherPart(*this))
    {
        other->updateBusButtons();
        other->updateBusLayout();
    }
}
