/*
 * Builds a test plug-in whose bus layouts and bus counts obey a BusRules value, a window that
 * shows a graph's editor panel as its content, and helpers that work the layout editor's controls
 * as a user would. The plug-in answers layout and bus-count queries from its rules unless
 * refuseChanges is set, and logs every prepareToPlay call. The selector and button helpers pump
 * the message loop for 20 ms after acting, so asynchronous notifications arrive before the test
 * checks the results.
 */
#include "BusLayoutTestSupport.h"

#include "TestSupport.h"

namespace zavo::test
{
namespace
{
bool isMonoOrStereo(const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}
} // namespace

juce::AudioProcessor::BusesProperties BusRulesPlugin::makeBuses(const BusRules& rules)
{
    BusesProperties buses;
    // Every bus starts out stereo. With inputBuses = 2 this adds "Input 1" and "Input 2". A count
    // of zero or less adds no buses.
    for (int bus = 1; bus <= rules.inputBuses; ++bus)
        buses.addBus(true, "Input " + juce::String(bus), juce::AudioChannelSet::stereo());
    for (int bus = 1; bus <= rules.outputBuses; ++bus)
        buses.addBus(false, "Output " + juce::String(bus), juce::AudioChannelSet::stereo());
    return buses;
}

BusRulesPlugin::BusRulesPlugin(const BusRules& busRules)
    : WithBareDefaults(makeBuses(busRules)), rules(busRules)
{
}

void BusRulesPlugin::fillInPluginDescription(juce::PluginDescription& description) const
{
    description.name = getName();
    description.descriptiveName = getName();
    description.pluginFormatName = "Test";
    description.manufacturerName = "Zavo tests";
    description.fileOrIdentifier = getName();
    description.uniqueId = 19;
    // The channel totals come from the buses' current layouts, so a description filled after a
    // layout change reports the new counts.
    description.numInputChannels = getTotalNumInputChannels();
    description.numOutputChannels = getTotalNumOutputChannels();
}

void BusRulesPlugin::prepareToPlay(double rate, int samplesPerBlock)
{
    preparations.emplace_back(rate, samplesPerBlock);
}

bool BusRulesPlugin::isBusesLayoutSupported(const BusesLayout& layout) const
{
    // In refusal mode only a layout equal to the current one passes. Any change fails, but asking
    // again for the current layout still succeeds.
    if (refuseChanges)
        return layout == getBusesLayout();

    for (const auto* buses : {&layout.inputBuses, &layout.outputBuses})
        for (const auto& set : *buses)
        {
            // A disabled bus passes only when disabling is allowed. An enabled bus fails above 64
            // channels, and also when anySize is off and it is neither mono nor stereo. For
            // example, a six-channel set fails with anySize false and passes with it true.
            if (set.isDisabled() ? !rules.disabling
                                 : set.size() > 64 || (!rules.anySize && !isMonoOrStereo(set)))
                return false;
        }

    // The tie is checked only when both directions have buses and both main buses are enabled, so
    // disabling either side lifts it. Mono in with stereo out fails.
    if (rules.tied && !layout.inputBuses.isEmpty() && !layout.outputBuses.isEmpty())
    {
        const auto& in = layout.getMainInputChannelSet();
        const auto& out = layout.getMainOutputChannelSet();
        if (!in.isDisabled() && !out.isDisabled() && in != out)
            return false;
    }
    return true;
}

bool BusRulesPlugin::canApplyBusCountChange(bool isInput, bool isAdding, BusProperties& properties)
{
    // Refusal mode blocks bus count changes as well as layouts. Otherwise addable decides for both
    // directions, for adding and for removing.
    if (refuseChanges || !(isAdding ? canAddBus(isInput) : canRemoveBus(isInput)))
        return false;

    if (isAdding)
    {
        // The new bus is named after the count it will reach, matching makeBuses: with one input
        // bus, the added one is "Input 2".
        properties.busName = (isInput ? "Input " : "Output ") + juce::String(getBusCount(isInput) + 1);
        properties.defaultLayout = juce::AudioChannelSet::stereo();
        properties.isActivatedByDefault = true;
    }
    return true;
}

GraphOwnerTestWindow::GraphOwnerTestWindow(PluginGraph& graph)
    : juce::DocumentWindow("Graph", juce::Colours::darkgrey, juce::DocumentWindow::closeButton),
      documentGraph(graph), panel(graph)
{
    panel.setSize(600, 400);
    setUsingNativeTitleBar(true);
    // The panel is a member, so the window shows it without owning it. The true argument makes the
    // window follow the panel's 600 by 400 size.
    setContentNonOwned(&panel, true);
    setTopLeftPosition(40, 40);
    setVisible(true);
    panel.updateComponents();
}

GraphOwnerTestWindow::~GraphOwnerTestWindow()
{
    // The content must be detached here. The member panel is destroyed before the DocumentWindow
    // base, which would otherwise still hold a pointer to it.
    clearContentComponent();
}

IOConfigurationWindow* getBusLayoutEditor(PluginWindow* window)
{
    // Gives nullptr both for a missing window and for one whose content is some other kind of
    // component.
    return window != nullptr ? dynamic_cast<IOConfigurationWindow*>(window->getContentComponent()) : nullptr;
}

std::vector<std::pair<juce::String, int>> entriesOf(juce::ComboBox& selector)
{
    std::vector<std::pair<juce::String, int>> entries;
    for (int i = 0; i < selector.getNumItems(); ++i)
        entries.emplace_back(selector.getItemText(i), selector.getItemId(i));
    return entries;
}

bool pickLayout(juce::ComboBox& selector, const juce::String& text)
{
    // The match is on the exact text, and the first matching entry wins.
    for (int i = 0; i < selector.getNumItems(); ++i)
        if (selector.getItemText(i) == text)
        {
            // What choosing from the selector's menu does: the selection changes, and the change
            // is announced asynchronously.
            selector.setSelectedId(selector.getItemId(i));
            pumpMessagesFor(20);
            return true;
        }
    return false;
}

void click(juce::Button& button)
{
    // triggerClick posts the click, so the pump lets the click run before the test looks at its
    // effect.
    button.triggerClick();
    pumpMessagesFor(20);
}

} // namespace zavo::test
