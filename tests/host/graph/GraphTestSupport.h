#pragma once

// What the graph layer's tests share: a small plug-in format of our own whose plug-ins are
// made in the test process, the host services the graph layer reaches, and a fixture with a
// graph document over both.

#include "HostServices.h"
#include "PluginGraph.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zavo::test
{

/** What a test plug-in type has. */
struct TestPluginTraits
{
    const char* name;
    int numPrograms;
    enum class Editor
    {
        none,
        fixed,    ///< 320 x 240, not resizable
        resizable ///< 320 x 240, resizable from 150 x 100 to 600 x 500
    } editor;
    /** Whether getStateInformation gives any bytes. */
    bool givesState;
};

/** The plug-ins of the test format: every one stereo in and out, with the parameters "Gain",
    a float whose name is longer than 30 characters, and "Switch" (a bool). Its state is the
    gain as text. */
class TestPlugin : public juce::AudioPluginInstance
{
public:
    explicit TestPlugin(const TestPluginTraits& pluginTraits);

    void fillInPluginDescription(juce::PluginDescription& description) const override;
    const juce::String getName() const override { return traits.name; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return traits.editor != TestPluginTraits::Editor::none; }
    int getNumPrograms() override { return traits.numPrograms; }
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram(int index) override { currentProgram = index; }
    const juce::String getProgramName(int index) override { return "Program " + juce::String(index + 1); }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterFloat* longNamed = nullptr;
    juce::AudioParameterBool* onOff = nullptr;

private:
    const TestPluginTraits& traits;
    int currentProgram = 0;
};

/** The format "Test": makes the plug-in type whose name the description carries, at once, or
    fails with "There is no test plug-in named ..." for a name it does not know. Types:
    "Effect" (3 programs, no editor), "Many Programs" (100), "No Programs" (0), "With Editor"
    (a fixed editor), "Resizable Editor", "Stateless" (gives no state). */
class TestPluginFormat : public juce::AudioPluginFormat
{
public:
    /** The description of a test plug-in type of that name. */
    [[nodiscard]] static juce::PluginDescription describe(const juce::String& name);

    juce::String getName() const override { return "Test"; }
    void findAllTypesForFile(juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType(const juce::String&) override { return false; }
    juce::String getNameOfPluginFromIdentifier(const juce::String& identifier) override { return identifier; }
    bool pluginNeedsRescanning(const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist(const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins(const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation(const juce::PluginDescription&) const override
    {
        return false;
    }

protected:
    void createPluginInstance(const juce::PluginDescription& description, double, int,
                              PluginCreationCallback callback) override;
};

/** The host services of the graph layer's tests: settings in the test's HOME and a command
    manager whose only command, the audio settings, counts its invocations. Registered as the
    current services for its life. */
class TestHostServices : public HostServices, private juce::ApplicationCommandTarget
{
public:
    TestHostServices();
    ~TestHostServices() override;

    juce::ApplicationProperties& getAppProperties() override { return settings; }
    juce::ApplicationCommandManager& getCommandManager() override { return commandManager; }

    /** How often the audio settings command was performed. */
    int audioSettingsRequests = 0;

private:
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

    juce::ApplicationProperties settings;
    juce::ApplicationCommandManager commandManager;
};

/** Runs the message loop until everything queued before this call has run. */
void runQueuedWork();

/** A fixture with host services and a graph document over the internal and the test format,
    made by makeGraph(). */
class GraphTest : public ::testing::Test
{
protected:
    GraphTest();
    void TearDown() override;

    /** A new graph document, with its queued start run: it holds the audio input and output
        nodes and counts as unchanged. */
    PluginGraph& makeGraph();

    /** Adds a test plug-in at position and waits for its node; nullptr when none came. */
    juce::AudioProcessorGraph::Node* addTestPlugin(const juce::String& name,
                                                   juce::Point<double> position = {0.5, 0.5});

    /** The graph's node whose processor has that name, or nullptr. */
    juce::AudioProcessorGraph::Node* findNode(const juce::String& processorName) const;

    std::unique_ptr<TestHostServices> services = std::make_unique<TestHostServices>();
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList knownTypes;
    std::unique_ptr<PluginGraph> graph;
};

/** The same with the private X display, for tests that open windows; skipped without one. */
class GraphWindowTest : public GraphTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** The alert window on top of the modal stack, or nullptr. */
    static juce::AlertWindow* topAlert();
};

} // namespace zavo::test
