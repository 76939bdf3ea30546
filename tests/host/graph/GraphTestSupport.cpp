/*
 * Support for the graph tests: a test-only plug-in format whose instances are built in process by
 * type name, host services with one countable command, and fixtures that make a graph document and
 * run the message loop until queued work is done. The private display is started as a global test
 * environment before any fixture makes a desktop. Since graph work arrives through the message
 * loop, the fixtures call runQueuedWork after making the graph, after adding a plug-in and in
 * TearDown.
 */
#include "GraphTestSupport.h"

#include "InternalPluginFormat.h"
#include "VirtualDisplay.h"

namespace zavo::test
{

namespace
{
/** Starts the private display before any test runs. The framework reads the screens once, when
    its desktop is first made (a command manager makes it, for one), so a display that comes
    later would leave windows without screens. */
class DisplayFirst : public ::testing::Environment
{
public:
    void SetUp() override { VirtualDisplay::get(); }
};

// Registered during static initialisation, so it is in place before main runs the tests;
// googletest owns the environment, and the pointer is kept only so that the call is made.
[[maybe_unused]] const auto* const displayFirst = ::testing::AddGlobalTestEnvironment(new DisplayFirst);

// The only names TestPluginFormat makes; a description with any other name fails.
const juce::StringArray testTypeNames{"Effect", "Many Programs", "No Programs", "With Editor", "Stateless"};

/** The editor of "With Editor": a plain coloured area of a fixed size. */
class TestEditor : public juce::AudioProcessorEditor
{
public:
    explicit TestEditor(juce::AudioProcessor& owner) : juce::AudioProcessorEditor(owner)
    {
        setSize(320, 240);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkseagreen); }
};
} // namespace

TestParameter::TestParameter(juce::String parameterId, juce::String parameterName)
    : id(std::move(parameterId)), name(std::move(parameterName))
{
}

// Incremented in the constructor and decremented in the destructor, so a test can see whether
// instances were released.
std::atomic<int> TestPlugin::liveInstances{0};

TestPlugin::TestPlugin(const juce::String& typeName)
    : juce::AudioPluginInstance(BusesProperties()
                                    .withInput("Input", juce::AudioChannelSet::stereo())
                                    .withOutput("Output", juce::AudioChannelSet::stereo())),
      name(typeName)
{
    auto gainParameter = std::make_unique<TestParameter>("gain", "Gain");
    // The pointer is taken before ownership moves to the processor, which then keeps the parameter
    // for the plug-in's life.
    gain = gainParameter.get();
    addHostedParameter(std::move(gainParameter));

    auto longParameter = std::make_unique<TestParameter>(
        "long", "A parameter whose name runs on well beyond thirty characters");
    longNamed = longParameter.get();
    addHostedParameter(std::move(longParameter));

    ++liveInstances;
}

TestPlugin::~TestPlugin()
{
    --liveInstances;
}

void TestPlugin::fillInPluginDescription(juce::PluginDescription& description) const
{
    description = TestPluginFormat::describe(name);
}

juce::AudioProcessorEditor* TestPlugin::createEditor()
{
    return hasEditor() ? new TestEditor(*this) : nullptr;
}

int TestPlugin::getNumPrograms()
{
    // "Many Programs" gives 100 and "No Programs" 0; every other type, "With Editor" and
    // "Stateless" included, gives 3.
    if (name == "Many Programs")
        return 100;
    if (name == "No Programs")
        return 0;
    return 3;
}

void TestPlugin::getStateInformation(juce::MemoryBlock& destData)
{
    // "Stateless" leaves destData as it was given; the others store the gain as text, so 0.5
    // becomes "0.5".
    if (name != "Stateless")
    {
        const auto text = juce::String(gain->getValue());
        destData.replaceAll(text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
}

void TestPlugin::setStateInformation(const void* data, int sizeInBytes)
{
    // Applied to every type, "Stateless" too; an empty block gives an empty string, which reads as
    // 0.
    gain->setValueNotifyingHost(
        juce::String::fromUTF8(static_cast<const char*>(data), sizeInBytes).getFloatValue());
}

juce::PluginDescription TestPluginFormat::describe(const juce::String& name)
{
    juce::PluginDescription description;
    description.name = description.descriptiveName = name;
    description.pluginFormatName = "Test";
    description.manufacturerName = "Zavo tests";
    description.category = "Effect";
    description.fileOrIdentifier = "test:" + name;
    // Derived from the name, so each call for one name gives the same identifiers.
    description.uniqueId = description.deprecatedUid = name.hashCode();
    description.numInputChannels = description.numOutputChannels = 2;
    return description;
}

void TestPluginFormat::createPluginInstance(const juce::PluginDescription& description, double, int,
                                            PluginCreationCallback callback)
{
    // Creation finishes before this returns, with no work queued for later.
    if (testTypeNames.contains(description.name))
        callback(std::make_unique<TestPlugin>(description.name), {});
    else
        callback(nullptr, "There is no test plug-in named " + description.name);
}

TestHostServices::TestHostServices()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "ZavoHostGraphTests";
    options.filenameSuffix = "settings";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    settings.setStorageParameters(options);

    // The command must be registered and the target set before a test invokes it; perform counts
    // only the audio settings command and refuses any other.
    commandManager.registerAllCommandsForTarget(this);
    commandManager.setFirstCommandTarget(this);
    HostServices::setCurrent(this);
}

TestHostServices::~TestHostServices()
{
    // Unset first, so nothing can reach these services while the command manager loses its target.
    HostServices::setCurrent(nullptr);
    commandManager.setFirstCommandTarget(nullptr);
}

void TestHostServices::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    commands.add(showAudioSettingsCommand);
}

void TestHostServices::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (commandID == showAudioSettingsCommand)
        result.setInfo("Change the Audio Device Settings", {}, "Options", 0);
}

bool TestHostServices::perform(const InvocationInfo& info)
{
    if (info.commandID != showAudioSettingsCommand)
        return false;
    ++audioSettingsRequests;
    return true;
}

void runQueuedWork()
{
    // Queued work runs first in, first out: once this job ran, so has everything before it.
    auto done = std::make_shared<bool>(false);
    // Shared so that the flag outlives this call if the wait times out and the job runs later.
    juce::MessageManager::callAsync([done] { *done = true; });
    EXPECT_TRUE(pumpMessagesUntil([done] { return *done; }));
}

GraphTest::GraphTest()
{
    formats.addFormat(new InternalPluginFormat());
    formats.addFormat(new TestPluginFormat());
}

void GraphTest::TearDown()
{
    // The graph goes first, and the work its destruction queues runs while the services, a member
    // destroyed after TearDown, still exist.
    graph.reset();
    runQueuedWork();
}

PluginGraph& GraphTest::makeGraph()
{
    graph = std::make_unique<PluginGraph>(formats, knownTypes);
    // The graph's input and output nodes take the graph's channel counts when they are added.
    graph->processorGraph.setPlayConfigDetails(2, 2, 48000.0, 256);
    runQueuedWork();
    return *graph;
}

juce::AudioProcessorGraph::Node* GraphTest::addTestPlugin(const juce::String& name,
                                                          juce::Point<double> position)
{
    const auto before = graph->processorGraph.getNumNodes();
    graph->addPlugin(PluginDescriptionAndPreference(TestPluginFormat::describe(name)), position);
    runQueuedWork();
    // Exactly one new node counts as success; the new node is taken to be the last in the graph's
    // list.
    if (graph->processorGraph.getNumNodes() != before + 1)
        return nullptr;
    return graph->processorGraph.getNodes().getLast().get();
}

juce::AudioProcessorGraph::Node* GraphTest::findNode(const juce::String& processorName) const
{
    // Returns the first match, so with two nodes of one type it gives the earlier one in the
    // graph's order.
    for (auto* node : graph->processorGraph.getNodes())
        if (node->getProcessor()->getName() == processorName)
            return node;
    return nullptr;
}

void GraphWindowTest::SetUp()
{
    ZAVO_SKIP_WITHOUT_DISPLAY();
}

void GraphWindowTest::TearDown()
{
    // Open alerts are dismissed before the graph goes, and the short pump afterwards lets the
    // closing windows finish.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    GraphTest::TearDown();
    pumpMessagesFor(20);
}

juce::AlertWindow* GraphWindowTest::topAlert()
{
    // Index 0 is the top of the modal stack; a modal that is not an alert window gives nullptr.
    return dynamic_cast<juce::AlertWindow*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
}

} // namespace zavo::test
