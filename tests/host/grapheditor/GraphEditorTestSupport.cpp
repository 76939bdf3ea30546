/*
 * Sets up what the graph editor tests share. Host services record warnings instead of showing
 * them. A fixture builds a fresh PluginGraph over the internal and layout test formats. A window
 * shows a GraphEditorPanel and feeds it mouse events through its peer. Graph changes post work to
 * the message thread, so the fixture follows them with runQueuedWork before results are read.
 */
#include "GraphEditorTestSupport.h"

#include "InternalPluginFormat.h"
#include "VirtualDisplay.h"

#include <filesystem>

namespace zavo::test
{

// Settings are stored under a dot-folder named for the tests. Registering this object as current
// lets the code under test reach it until the destructor unregisters it.
RecordingHostServices::RecordingHostServices()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "ZavoHostTests";
    options.filenameSuffix = "settings";
    options.folderName = ".ZavoHostTests";
    options.osxLibrarySubFolder = "Application Support";
    settings.setStorageParameters(options);
    HostServices::setCurrent(this);
}

RecordingHostServices::~RecordingHostServices()
{
    HostServices::setCurrent(nullptr);
}

void RecordingHostServices::showWarning(const juce::String& title, const juce::String& message)
{
    warnings.emplace_back(title, message);
}

// Posts a marker callback and pumps messages until it has run; the message queue runs callbacks in
// posting order, so everything queued earlier has run by then.
void runQueuedWork()
{
    bool reached = false;
    juce::MessageManager::callAsync([&reached] { reached = true; });
    pumpMessagesUntil([&reached] { return reached; });
}

juce::MemoryBlock readBytes(const juce::File& file)
{
    // Reading a FIFO would wait for a writer.
    juce::MemoryBlock bytes;
    // A missing file, or anything other than a regular file, gives an empty block.
    if (std::filesystem::is_regular_file(file.getFullPathName().toStdString()))
        file.loadFileAsData(bytes);
    return bytes;
}

GraphDocumentTest::GraphDocumentTest()
{
    formats.addFormat(new InternalPluginFormat());
    testFormat = new LayoutTestFormat();
    formats.addFormat(testFormat);
    renewGraph();
}

GraphDocumentTest::~GraphDocumentTest()
{
    // The graph is released first, and the work its teardown queues is run while the recording
    // services are still registered.
    graph.reset();
    runQueuedWork();
}

void GraphDocumentTest::renewGraph()
{
    // The old document is destroyed before the new one is made, so two documents never exist at
    // once.
    graph.reset();
    graph = std::make_unique<PluginGraph>(formats, knownTypes);
    // As the audio player does: the audio input and output nodes take their channel counts from it.
    graph->processorGraph.setPlayConfigDetails(2, 2, 48000.0, 512);
    // Runs the new document's queued start, after which its audio input and output nodes exist.
    runQueuedWork();
}

void GraphDocumentTest::reopen(const juce::File& file)
{
    renewGraph();
    const auto loaded = graph->loadFrom(file, false, false);
    ASSERT_TRUE(loaded.wasOk()) << loaded.getErrorMessage();
    runQueuedWork();
    // Warnings collected while loading fail the test, which shows the first warning's message.
    ASSERT_TRUE(services->warnings.empty()) << services->warnings.front().second;
    EXPECT_FALSE(graph->hasChangedSinceSaved());
}

juce::AudioProcessorGraph::Node::Ptr GraphDocumentTest::addNode(const juce::String& typeName,
                                                                juce::Point<double> position)
{
    // The new node is found by count: if the graph holds exactly one more node, the last in its
    // list is returned; otherwise nullptr.
    const auto before = graph->processorGraph.getNumNodes();
    graph->addPlugin(PluginDescriptionAndPreference(testFormat->describe(typeName)), position);
    runQueuedWork();
    if (graph->processorGraph.getNumNodes() != before + 1)
        return nullptr;
    return graph->processorGraph.getNodes().getLast();
}

juce::AudioProcessorGraph::Node::Ptr GraphDocumentTest::audioInput() const
{
    // The audio input and output are looked up by node IDs 1 and 2.
    return graph->processorGraph.getNodeForId(juce::AudioProcessorGraph::NodeID(1));
}

juce::AudioProcessorGraph::Node::Ptr GraphDocumentTest::audioOutput() const
{
    return graph->processorGraph.getNodeForId(juce::AudioProcessorGraph::NodeID(2));
}

PanelWindow::PanelWindow(PluginGraph& graph, int width, int height)
    : window("Graph", juce::Colours::darkgrey, juce::DocumentWindow::closeButton), panel(graph)
{
    panel.setSize(width, height);
    window.setUsingNativeTitleBar(true);
    // The panel is a member of this object, so the window does not own it; true resizes the window
    // to fit the panel.
    window.setContentNonOwned(&panel, true);
    window.setTopLeftPosition(40, 40);
    window.setVisible(true);
    panel.updateComponents();
    // Gives the window time to appear on the display before a test sends events.
    pumpMessagesFor(300);
}

PanelWindow::~PanelWindow()
{
    // The window is declared before the panel and so outlives it; clearing the content first keeps
    // the window from referring to a destroyed panel.
    window.clearContentComponent();
}

void PanelWindow::send(juce::Point<int> position, juce::ModifierKeys buttons)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;
    // Converts a panel point into the coordinates of the peer's top-level component, where the
    // window system delivers mouse events.
    const auto inPeer = peer->getComponent().getLocalPoint(&panel, position).toFloat();
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inPeer, buttons,
                           juce::MouseInputSource::defaultPressure,
                           juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
}

void PanelWindow::drag(juce::Point<int> from, juce::Point<int> to)
{
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    // A buttonless move first puts the mouse over the start point, then comes the press, ten moves
    // and a buttonless release. Each step point is from + (to − from) × i / 10 in integers, so
    // from (0, 0) to (100, 50), step 3 is (30, 15).
    send(from, {});
    send(from, left);
    constexpr int steps = 10;
    for (int i = 1; i <= steps; ++i)
        send(from + (to - from) * i / steps, left);
    send(to, {});
    // Lets the work queued by the release run before the caller checks the graph.
    pumpMessagesFor(50);
}

juce::Point<int> PanelWindow::centreOf(const GraphEditorPanel::PinComponent& pin) const
{
    return panel.getLocalPoint(&pin, pin.getLocalBounds().getCentre());
}

GraphEditorPanel::PinComponent* PanelWindow::findPin(juce::AudioProcessorGraph::NodeID node, int channel,
                                                     bool isInput) const
{
    if (auto* box = panel.getComponentForNode(node))
        for (auto* pin : box->getPins())
            if (pin->getPinAddress().channelIndex == channel && pin->isInput() == isInput)
                return pin;
    return nullptr;
}

std::string PanelWindow::saveScreenshot(const juce::File& png) const
{
    png.getParentDirectory().createDirectory();
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return "the window has no peer";
    // The peer's native handle goes to the virtual display as a numeric window id.
    const auto id =
        static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    return VirtualDisplay::get().saveScreenshot(id, png.getFullPathName().toStdString());
}

} // namespace zavo::test
