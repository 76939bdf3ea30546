#include "GraphEditorTestSupport.h"

#include "InternalPluginFormat.h"

namespace zavo::test
{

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

void runQueuedWork()
{
    bool reached = false;
    juce::MessageManager::callAsync([&reached] { reached = true; });
    pumpMessagesUntil([&reached] { return reached; });
}

juce::MemoryBlock readBytes(const juce::File& file)
{
    juce::MemoryBlock bytes;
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
    graph.reset();
    runQueuedWork();
}

void GraphDocumentTest::renewGraph()
{
    graph.reset();
    graph = std::make_unique<PluginGraph>(formats, knownTypes);
    // As the audio player does: the audio input and output nodes take their channel counts from it.
    graph->processorGraph.setPlayConfigDetails(2, 2, 48000.0, 512);
    runQueuedWork();
}

juce::AudioProcessorGraph::Node::Ptr GraphDocumentTest::addNode(const juce::String& typeName,
                                                                juce::Point<double> position)
{
    const auto before = graph->processorGraph.getNumNodes();
    graph->addPlugin(PluginDescriptionAndPreference(testFormat->describe(typeName)), position);
    runQueuedWork();
    if (graph->processorGraph.getNumNodes() != before + 1)
        return nullptr;
    return graph->processorGraph.getNodes().getLast();
}

juce::AudioProcessorGraph::Node::Ptr GraphDocumentTest::audioInput() const
{
    return graph->processorGraph.getNodeForId(juce::AudioProcessorGraph::NodeID(1));
}

juce::AudioProcessorGraph::Node::Ptr GraphDocumentTest::audioOutput() const
{
    return graph->processorGraph.getNodeForId(juce::AudioProcessorGraph::NodeID(2));
}

} // namespace zavo::test
