/*
 * Builds the graph document window. It holds a scrolling view over the graph editor panel, a
 * hidden on-screen keyboard and a tooltip strip. On touch devices it adds a title bar and two side
 * panels, one for audio settings and one for a draggable list of plug-in types. The constructor
 * wires the graph's processor into an audio player fed by the device manager's audio callback,
 * MIDI inputs and the keyboard. releaseGraph undoes that wiring before the graph goes, and the
 * destructor calls it. Drops from the list carry a row number that itemDropped maps back to a
 * known type and places through addPluginAt.
 */
#include "GraphDocumentComponent.h"

#include "HostServices.h"
#include "PluginComponent.h"
#include "UserSettings.h"

namespace
{
constexpr int titleBarHeight = 40;
constexpr int statusStripHeight = 20;
constexpr int minimumGraphWidth = 150;
constexpr int listRowHeight = 40;
// A drag text is this prefix followed by a row index; isInterestedInDragSource only checks for the
// shorter "PLUGIN" start.
const juce::String pluginDragPrefix = "PLUGIN: ";

/** Three bars with rounded ends, in a 32-unit square. */
juce::Path makeBurgerIcon()
{
    juce::Path icon;
    // Bars at y 6, 14 and 22, each 4 high, leave a 6-unit margin above and below in the 32-unit
    // square.
    for (const float top : {6.0f, 14.0f, 22.0f})
        icon.addRoundedRectangle(2.0f, top, 28.0f, 4.0f, 2.0f);
    return icon;
}

/** Three blocks, one at the top centre and two below it, each of three faces, 22 by 21 units. */
juce::Path makePluginListIcon()
{
    juce::Path icon;
    const auto addBlock = [&icon](float x, float y)
    {
        // Each block is a top rhombus and two side faces, 10 units wide and 10 tall from (x, y).
        icon.addQuadrilateral(x, y + 2.5f, x + 5.0f, y, x + 10.0f, y + 2.5f, x + 5.0f, y + 5.0f);
        icon.addQuadrilateral(x, y + 3.5f, x + 4.5f, y + 5.75f, x + 4.5f, y + 10.0f, x, y + 7.75f);
        icon.addQuadrilateral(x + 5.5f, y + 5.75f, x + 10.0f, y + 3.5f, x + 10.0f, y + 7.75f, x + 5.5f,
                              y + 10.0f);
    };
    // Blocks starting at x 0, 6 and 12, each 10 wide, give the 22-unit width; y 11 plus 10 gives
    // 21.
    addBlock(6.0f, 0.0f);
    addBlock(0.0f, 11.0f);
    addBlock(12.0f, 11.0f);
    return icon;
}
} // namespace

//==============================================================================
/** The status strip: the tooltip of whatever is under the mouse, looked up every 100 ms. */
class GraphDocumentComponent::TooltipBar : public juce::Component, private juce::Timer
{
public:
    TooltipBar() { startTimer(100); }
    ~TooltipBar() override = default;

    void paint(juce::Graphics& g) override
    {
        // The font is 70% of the strip's height, so a 20-pixel strip gets 14.
        g.setFont(juce::Font(static_cast<float>(getHeight()) * 0.7f, juce::Font::bold));
        // The strip has no background of its own: it shows the window's.
        g.setColour(findColour(juce::ResizableWindow::backgroundColourId).contrasting());
        g.drawFittedText(tooltipText, 10, 0, getWidth() - 12, getHeight(), juce::Justification::centredLeft,
                         1);
    }

private:
    void timerCallback() override
    {
        juce::String newText;
        auto* underMouse = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
        // The text goes blank while a mouse button is held or a modal component blocks the one
        // under the mouse, so drags and dialogs clear the strip.
        if (auto* client = dynamic_cast<juce::TooltipClient*>(underMouse);
            client != nullptr && !underMouse->isMouseButtonDown() &&
            !underMouse->isCurrentlyBlockedByAnotherModalComponent())
            newText = client->getTooltip();

        // Repaints only on a change, since the lookup runs every 100 ms.
        if (newText != tooltipText)
        {
            tooltipText = newText;
            repaint();
        }
    }

    juce::String tooltipText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TooltipBar)
};

//==============================================================================
/** The touch title bar: the burger button opens the settings panel, the plug-in button the
    list of plug-in types. */
class GraphDocumentComponent::TitleBarComponent : public juce::Component, private juce::Button::Listener
{
public:
    explicit TitleBarComponent(GraphDocumentComponent& owner) : ownerComponent(owner)
    {
        burgerButton.setShape(makeBurgerIcon(), true, true, false);
        pluginButton.setShape(makePluginListIcon(), true, true, false);

        burgerButton.addListener(this);
        addAndMakeVisible(burgerButton);
        pluginButton.addListener(this);
        addAndMakeVisible(pluginButton);

        titleLabel.setJustificationType(juce::Justification::centredLeft);
        addAndMakeVisible(titleLabel);
        setOpaque(true);
    }

    ~TitleBarComponent() override
    {
        burgerButton.removeListener(this);
        pluginButton.removeListener(this);
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId).darker());
    }

    void resized() override
    {
        auto area = getLocalBounds();
        // Each button gets a 40-pixel slot at its own end with a centred 20 by 20 shape; the title
        // takes the width left between them.
        burgerButton.setBounds(area.removeFromLeft(40).withSizeKeepingCentre(20, 20));
        pluginButton.setBounds(area.removeFromRight(40).withSizeKeepingCentre(20, 20));
        titleLabel.setFont(juce::Font(static_cast<float>(getHeight()) * 0.5f, juce::Font::plain));
        titleLabel.setBounds(area);
    }

private:
    void buttonClicked(juce::Button* button) override
    {
        // The burger button passes true for the settings panel; the plug-in button passes false
        // for the plug-in list.
        ownerComponent.showSidePanelFor(button == &burgerButton);
    }

    GraphDocumentComponent& ownerComponent;
    juce::Label titleLabel{"titleLabel", "Plugin Host"};
    juce::ShapeButton burgerButton{"burgerButton", juce::Colours::lightgrey, juce::Colours::lightgrey,
                                   juce::Colours::white};
    juce::ShapeButton pluginButton{"pluginButton", juce::Colours::lightgrey, juce::Colours::lightgrey,
                                   juce::Colours::white};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TitleBarComponent)
};

//==============================================================================
/** The rows of the touch plug-in list: the known plug-in types, dragged by their row number. */
class GraphDocumentComponent::PluginListBoxModel : public juce::ListBoxModel,
                                                   public juce::ChangeListener,
                                                   public juce::MouseListener
{
public:
    PluginListBoxModel(juce::ListBox& list, juce::KnownPluginList& knownTypes)
        : listView(list), knownPluginTypes(knownTypes)
    {
        knownPluginTypes.addChangeListener(this);
        listView.addMouseListener(this, true);
    }

    ~PluginListBoxModel() override
    {
        knownPluginTypes.removeChangeListener(this);
        listView.removeMouseListener(this);
    }

    int getNumRows() override { return knownPluginTypes.getNumTypes(); }

    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override
    {
        g.fillAll(selected ? juce::Colour(0xFF42A2C8) : juce::Colour(0xFF263238));
        g.setColour(selected ? juce::Colours::black : juce::Colours::white);
        // The row is checked against the list, which can shrink before the change message updates
        // the view.
        if (row < knownPluginTypes.getNumTypes())
            g.drawFittedText(knownPluginTypes.getTypes()[row].name, {0, 0, width, height - 2},
                             juce::Justification::centred, 1);
        g.setColour(juce::Colours::black.withAlpha(0.4f));
        g.drawRect(0, height - 1, width, 1);
    }

    juce::var getDragSourceDescription(const juce::SparseSet<int>& selectedRows) override
    {
        // A drag starts only when the press landed on the row already selected, so pressing
        // another row and moving drags nothing.
        if (!pressOnSelectedRow)
            return {};
        // Only the first selected row is sent; with none selected, row 0 is sent.
        return pluginDragPrefix + juce::String(selectedRows.isEmpty() ? 0 : selectedRows[0]);
    }

    void changeListenerCallback(juce::ChangeBroadcaster*) override { listView.updateContent(); }

    void mouseDown(const juce::MouseEvent& e) override
    {
        // Runs for presses anywhere in the list, including its child components, because the
        // listener was added with true.
        pressOnSelectedRow = listView.getRowPosition(listView.getSelectedRow(), true)
                                 .contains(e.getEventRelativeTo(&listView).getPosition());
    }

private:
    juce::ListBox& listView;
    juce::KnownPluginList& knownPluginTypes;
    bool pressOnSelectedRow = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginListBoxModel)
};

//==============================================================================
GraphDocumentComponent::GraphDocumentComponent(juce::AudioPluginFormatManager& formatManager,
                                               juce::AudioDeviceManager& deviceManager,
                                               juce::KnownPluginList& knownTypes)
    : filterGraph(std::make_unique<PluginGraph>(formatManager, knownTypes)),
      audioDeviceManager(deviceManager), knownPluginTypes(knownTypes),
      graphAudioPlayer(
          getAppProperties().getUserSettings()->getBoolValue(settingsKeys::doublePrecisionProcessing, false))
{
    // Runs first, so the player has the default MIDI output from the start.
    refreshMidiOutput();

    editorPanel = std::make_unique<GraphEditorPanel>(*filterGraph);
    // When the boxes need more width, the panel is resized to match.
    editorPanel->onWidthForAllBoxesChanged = [this] { fitPanelToView(); };
    // Only the horizontal scroll bar shows: fitPanelToView can widen the panel but always fits its
    // height to the view.
    graphView.setScrollBarsShown(false, true);
    graphView.setViewedComponent(editorPanel.get(), false);
    addAndMakeVisible(graphView);

    graphAudioPlayer.setProcessor(&filterGraph->processorGraph);
    // Keyboard notes go into the player's MIDI collector alongside the device inputs.
    keyboardState.addListener(&graphAudioPlayer.getMidiMessageCollector());

    onScreenKeyboard = std::make_unique<juce::MidiKeyboardComponent>(
        keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard);
    addAndMakeVisible(*onScreenKeyboard);

    tooltipStrip = std::make_unique<TooltipBar>();
    addAndMakeVisible(*tooltipStrip);

    editorPanel->updateComponents();

    if (isOnTouchDevice())
    {
        touchTitleBar = std::make_unique<TitleBarComponent>(*this);
        addAndMakeVisible(*touchTitleBar);

        pluginListModel = std::make_unique<PluginListBoxModel>(pluginListView, knownPluginTypes);
        pluginListView.setModel(pluginListModel.get());
        pluginListView.setRowHeight(listRowHeight);
        pluginsSidePanel.setContent(&pluginListView, false);
        // The settings panel owns this selector and deletes it. The plug-in list is a member, so
        // it was given to its panel with false.
        settingsSidePanel.setContent(new juce::AudioDeviceSelectorComponent(audioDeviceManager, 0, 2, 0, 2,
                                                                            false, false, true, false));

        addAndMakeVisible(pluginsSidePanel);
        addAndMakeVisible(settingsSidePanel);
    }

    // The editor panel follows device changes; this component listens too, so it can follow the
    // default MIDI output.
    audioDeviceManager.addChangeListener(editorPanel.get());
    audioDeviceManager.addAudioCallback(&graphAudioPlayer);
    audioDeviceManager.addMidiInputDeviceCallback({}, &graphAudioPlayer.getMidiMessageCollector());
    audioDeviceManager.addChangeListener(this);
}

GraphDocumentComponent::~GraphDocumentComponent()
{
    // Stops the background thread that refreshMidiOutput started for the output.
    if (currentMidiOutput != nullptr)
        currentMidiOutput->stopBackgroundThread();

    releaseGraph();

    keyboardState.removeListener(&graphAudioPlayer.getMidiMessageCollector());
    audioDeviceManager.removeChangeListener(this);

    // The list first forgets its model, which then stops listening while the list still exists.
    pluginListView.setModel(nullptr);
    pluginListModel.reset();
}

void GraphDocumentComponent::releaseGraph()
{
    // The callbacks are removed first, so the device stops driving the player before its processor
    // and the graph go.
    audioDeviceManager.removeAudioCallback(&graphAudioPlayer);
    audioDeviceManager.removeMidiInputDeviceCallback({}, &graphAudioPlayer.getMidiMessageCollector());

    if (editorPanel != nullptr)
    {
        audioDeviceManager.removeChangeListener(editorPanel.get());
        // The viewport forgets the panel before the panel is deleted.
        graphView.setViewedComponent(nullptr, false);
        editorPanel.reset();
    }

    onScreenKeyboard.reset();
    tooltipStrip.reset();
    // The player lets go of the processor before the graph that owns it is reset.
    graphAudioPlayer.setProcessor(nullptr);
    filterGraph.reset();
}

void GraphDocumentComponent::newGraph()
{
    // This and the other graph calls below do nothing once releaseGraph has reset the graph.
    if (filterGraph != nullptr)
        filterGraph->newDocument();
}

void GraphDocumentComponent::clearGraph()
{
    if (filterGraph != nullptr)
        filterGraph->clear();
}

bool GraphDocumentComponent::closeAllPluginWindows()
{
    return filterGraph != nullptr && filterGraph->closeAllPluginWindows();
}

void GraphDocumentComponent::removeIllegalConnections()
{
    if (filterGraph != nullptr)
        filterGraph->processorGraph.removeIllegalConnections();
}

void GraphDocumentComponent::addPluginAt(const PluginDescriptionAndPreference& type,
                                         juce::Point<int> position)
{
    if (filterGraph == nullptr || editorPanel == nullptr)
        return;

    // The new node's box lies inside the panel, pins and all, where it fits; one wider or taller
    // than the panel starts at its left or top edge, with its first pins.
    const auto box = GraphEditorPanel::PluginComponent::getExpectedBoxSize(type.description);
    // Clamps a centre so the box stays inside. With box 100 and panel 800 the range is 51 to 749.
    // With box 1000 on panel 800, both ends are 501, so the box starts 1 pixel from the edge.
    const auto keepInside = [](int centre, int boxExtent, int panelExtent)
    {
        const auto lowest = boxExtent / 2 + 1;
        return juce::jlimit(lowest, juce::jmax(lowest, panelExtent - boxExtent + boxExtent / 2 - 1), centre);
    };
    // A position on the view is one on the panel once the view has scrolled.
    const auto onPanel = position + graphView.getViewPosition();
    const juce::Point<int> centre(keepInside(onPanel.x, box.x, editorPanel->getWidth()),
                                  keepInside(onPanel.y, box.y, editorPanel->getHeight()));

    // The position is passed as fractions of the panel, so a centre of (400, 300) on an 800 by 600
    // panel becomes (0.5, 0.5).
    filterGraph->addPlugin(type, {centre.x / static_cast<double>(editorPanel->getWidth()),
                                  centre.y / static_cast<double>(editorPanel->getHeight())});
}

void GraphDocumentComponent::setDoublePrecisionRendering(bool doublePrecision)
{
    // While the device plays, the player knows its real rate and block size, so its own switch is
    // used.
    auto* device = audioDeviceManager.getCurrentAudioDevice();
    if (device != nullptr && device->isPlaying())
    {
        graphAudioPlayer.setDoublePrecisionProcessing(doublePrecision);
        return;
    }

    // Without a running device the player's rate and block size are 0, and its own switch would
    // prepare every node at 0 Hz. Switched without a processor, it only keeps the flag, and
    // taking the graph back prepares nothing until a device starts.
    auto* processor = filterGraph != nullptr ? &filterGraph->processorGraph : nullptr;
    graphAudioPlayer.setProcessor(nullptr);
    graphAudioPlayer.setDoublePrecisionProcessing(doublePrecision);
    graphAudioPlayer.setProcessor(processor);
}

void GraphDocumentComponent::hideLastShownSidePanel()
{
    // Hides the panel shown last, then records whichever panel still shows, checking settings
    // first.
    if (lastShownSidePanel != nullptr)
        lastShownSidePanel->showOrHide(false);

    if (settingsSidePanel.isPanelShowing())
        lastShownSidePanel = &settingsSidePanel;
    else if (pluginsSidePanel.isPanelShowing())
        lastShownSidePanel = &pluginsSidePanel;
    else
        lastShownSidePanel = nullptr;
}

void GraphDocumentComponent::showSidePanelFor(bool settingsPanel)
{
    auto& panel = settingsPanel ? settingsSidePanel : pluginsSidePanel;
    // The width check may hide the panel shown before this one; this panel then becomes the last
    // shown.
    panel.showOrHide(true);
    checkSidePanelWidth();
    lastShownSidePanel = &panel;
}

void GraphDocumentComponent::checkSidePanelWidth()
{
    // For example, a 600-pixel window with two 250-pixel panels leaves 100 for the graph, below
    // 150, so one panel is hidden.
    if (pluginsSidePanel.isPanelShowing() && settingsSidePanel.isPanelShowing() &&
        getWidth() - pluginsSidePanel.getWidth() - settingsSidePanel.getWidth() < minimumGraphWidth)
        hideLastShownSidePanel();
}

void GraphDocumentComponent::resized()
{
    auto area = getLocalBounds();
    // The display's safe-area insets shrink the area, so nothing is laid out under screen
    // cut-outs.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds()))
    {
        const auto insets = display->safeAreaInsets;
        area = {insets.getLeft(), insets.getTop(), getWidth() - insets.getLeftAndRight(),
                getHeight() - insets.getTopAndBottom()};
    }

    // Each jmin keeps a piece within the height still left when the window is very short.
    if (touchTitleBar != nullptr)
        touchTitleBar->setBounds(area.removeFromTop(juce::jmin(titleBarHeight, area.getHeight())));
    // The keyboard feeds the graph but is never seen: it gets no height.
    if (onScreenKeyboard != nullptr)
        onScreenKeyboard->setBounds(area.removeFromBottom(juce::jmin(0, area.getHeight())));
    if (tooltipStrip != nullptr)
        tooltipStrip->setBounds(area.removeFromBottom(juce::jmin(statusStripHeight, area.getHeight())));
    graphView.setBounds(area);
    fitPanelToView();

    checkSidePanelWidth();
}

void GraphDocumentComponent::fitPanelToView()
{
    if (editorPanel == nullptr)
        return;

    // The panel is at least as wide as the view. When its boxes need more, it grows and a
    // horizontal bar appears, so its height loses the bar's thickness. For example, a 500 by 400
    // view with boxes needing 700 gives a panel 700 wide and 400 minus the thickness tall.
    const auto width = juce::jmax(graphView.getWidth(), editorPanel->getWidthForAllBoxes());
    const auto scrolls = width > graphView.getWidth();
    editorPanel->setSize(
        width, juce::jmax(0, graphView.getHeight() - (scrolls ? graphView.getScrollBarThickness() : 0)));
}

bool GraphDocumentComponent::isInterestedInDragSource(const SourceDetails& details)
{
    // Accepts only drags from a list box whose description starts with "PLUGIN".
    return dynamic_cast<juce::ListBox*>(details.sourceComponent.get()) != nullptr &&
           details.description.toString().startsWith("PLUGIN");
}

void GraphDocumentComponent::itemDropped(const SourceDetails& details)
{
    // Types are not dropped behind the list they come from.
    if (pluginsSidePanel.getBounds().contains(details.localPosition))
        return;

    const auto text = details.description.toString();
    // A text without the full prefix maps to row 0.
    const auto index = text.contains(pluginDragPrefix)
                           ? text.fromFirstOccurrenceOf(pluginDragPrefix, false, false).getIntValue()
                           : 0;

    const auto types = knownPluginTypes.getTypes();
    const auto type =
        juce::isPositiveAndBelow(index, types.size()) ? types[index] : juce::PluginDescription();
    addPluginAt(PluginDescriptionAndPreference(type), details.localPosition);
}

void GraphDocumentComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    refreshMidiOutput();
}

void GraphDocumentComponent::refreshMidiOutput()
{
    auto* output = audioDeviceManager.getDefaultMidiOutput();
    // The same output as before needs no change.
    if (output == currentMidiOutput)
        return;

    currentMidiOutput = output;
    if (currentMidiOutput != nullptr)
        currentMidiOutput->startBackgroundThread();
    // The player gets the new output, or null when there is no default output.
    graphAudioPlayer.setMidiOutput(currentMidiOutput);
}
