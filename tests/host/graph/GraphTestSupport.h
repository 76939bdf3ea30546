#pragma once

// What the graph layer's tests share: a small plug-in format of our own whose plug-ins are
// made in the test process, the host services the graph layer reaches, and fixtures with a
// graph document over both.

#include "HostServices.h"
#include "PluginGraph.h"
#include "TestSupport.h"

#include "../UnscannedPluginFormat.h"
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace zavo::test
{

/** A parameter of a test plug-in: a plain normalised value, shown with two decimals. */
class TestParameter : public juce::HostedAudioProcessorParameter
{
public:
    TestParameter(juce::String parameterId, juce::String parameterName);

    juce::String getParameterID() const override { return id; }
    float getValue() const override { return value; }
    void setValue(float newValue) override { value = newValue; }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName(int maximumStringLength) const override
    {
        return name.substring(0, maximumStringLength);
    }
    juce::String getLabel() const override { return {}; }
    juce::String getText(float normalisedValue, int) const override
    {
        return juce::String(normalisedValue, 2);
    }
    float getValueForText(const juce::String& text) const override { return text.getFloatValue(); }

private:
    const juce::String id;
    const juce::String name;
    std::atomic<float> value{0.0f};
};

/** The plug-ins of the test format: stereo in and out, with the parameters "Gain" and one
    whose name is longer than 30 characters. Types: "Effect" (3 programs, no editor), "Many
    Programs" (100), "No Programs" (0), "With Editor" (an editor of its own, 320 x 240),
    "Stateless" (gives no state). The state of the others is the gain as text. */
class TestPlugin : public juce::AudioPluginInstance
{
public:
    explicit TestPlugin(const juce::String& typeName);
    ~TestPlugin() override;

    void fillInPluginDescription(juce::PluginDescription& description) const override;
    const juce::String getName() const override { return name; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return name == "With Editor"; }
    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram(int index) override { currentProgram = index; }
    const juce::String getProgramName(int index) override { return "Program " + juce::String(index + 1); }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    /** How many test plug-ins exist right now. */
    static std::atomic<int> liveInstances;

    TestParameter* gain = nullptr;
    TestParameter* longNamed = nullptr;

private:
    const juce::String name;
    int currentProgram = 0;
};

/** The format "Test": makes the test plug-in type the description names, at once, or fails
    with "There is no test plug-in named " + the name. */
class TestPluginFormat : public UnscannedPluginFormat
{
public:
    /** The description of the test plug-in type of that name. */
    [[nodiscard]] static juce::PluginDescription describe(const juce::String& name);

    juce::String getName() const override { return "Test"; }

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

/** A fixture with host services and a graph document over the internal and the test format. */
class GraphTest : public ::testing::Test
{
protected:
    GraphTest();
    void TearDown() override;

    /** A new graph document, with its queued start run: it holds the audio input and output
        nodes (stereo) and counts as unchanged. */
    PluginGraph& makeGraph();

    /** Adds a plug-in of the test format at position and waits for its node; nullptr when none
        came. */
    juce::AudioProcessorGraph::Node* addTestPlugin(const juce::String& name,
                                                   juce::Point<double> position = {0.5, 0.5});

    /** The graph's node whose processor has that name, or nullptr. */
    [[nodiscard]] juce::AudioProcessorGraph::Node* findNode(const juce::String& processorName) const;

    std::unique_ptr<TestHostServices> services = std::make_unique<TestHostServices>();
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList knownTypes;
    std::unique_ptr<PluginGraph> graph;
};

/** The same on the private X display, for tests that open windows; skipped without one. */
class GraphWindowTest : public GraphTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** The alert window on top of the modal stack, or nullptr. */
    [[nodiscard]] static juce::AlertWindow* topAlert();
};

} // namespace zavo::test
