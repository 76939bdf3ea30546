#pragma once

// What the bus layout window's tests share: a plug-in whose buses follow rules the test sets,
// and a main window stand-in that holds a graph document's editor panel, where the bus layout
// window looks for the graph.

#include "../BareTestProcessor.h"
#include "GraphEditorPanel.h"
#include "GraphOwnerWindow.h"
#include "IOConfigurationWindow.h"
#include "PluginGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

namespace zavo::test
{

/** Which buses and layouts a BusRulesPlugin has and takes. */
struct BusRules
{
    int inputBuses = 1;
    int outputBuses = 1;
    /** Buses may be added and removed in both directions. */
    bool addable = false;
    /** A bus may be disabled. */
    bool disabling = false;
    /** Every bus takes any discrete or named layout of up to 64 channels; else mono or stereo. */
    bool anySize = false;
    /** The main input and output buses must have the same layout (when both are enabled). */
    bool tied = false;
};

/** A plug-in with stereo buses named "Input n" / "Output n" that takes the layouts its rules
    allow. With refuseChanges set it refuses every layout but its current one and every bus
    added or removed, as a plug-in does that changed its mind after saying what it supports. It
    records every preparation. */
class BusRulesPlugin : public WithBareDefaults<juce::AudioPluginInstance>
{
public:
    explicit BusRulesPlugin(const BusRules& busRules);

    void fillInPluginDescription(juce::PluginDescription& description) const override;
    const juce::String getName() const override { return "Bus Rules"; }
    void prepareToPlay(double sampleRate, int blockSize) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    bool canAddBus(bool) const override { return rules.addable; }
    bool canRemoveBus(bool) const override { return rules.addable; }
    bool canApplyBusCountChange(bool isInput, bool isAdding, BusProperties& properties) override;

    bool refuseChanges = false;
    /** Rate and block size of every prepareToPlay, oldest first. */
    std::vector<std::pair<double, int>> preparations;

private:
    static BusesProperties makeBuses(const BusRules& rules);

    const BusRules rules;
};

/** Stands in for the host's main window: a window on the desktop whose content is the editor
    panel of a graph document. */
class GraphOwnerTestWindow : public juce::DocumentWindow, public GraphOwnerWindow
{
public:
    explicit GraphOwnerTestWindow(PluginGraph& graph);
    ~GraphOwnerTestWindow() override;

    PluginGraph* getFilterGraph() const override { return &documentGraph; }
    GraphEditorPanel* getEditorPanel() const override { return &panel; }

private:
    PluginGraph& documentGraph;
    mutable GraphEditorPanel panel;
};

/** The bus layout editor shown in a node's IO window, or nullptr. */
IOConfigurationWindow* getBusLayoutEditor(PluginWindow* window);

/** Texts and ids of the layout selector's entries, in order. */
std::vector<std::pair<juce::String, int>> entriesOf(juce::ComboBox& selector);

/** Picks the selector's entry with that text as a user does; false when there is none. */
bool pickLayout(juce::ComboBox& selector, const juce::String& text);

/** Clicks a button as a user does (press and release over it). */
void click(juce::Button& button);

} // namespace zavo::test
