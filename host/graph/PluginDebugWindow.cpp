/*
 * Shows a processor's parameter events as a scrolling list. Listener callbacks from any thread
 * format a line and queue it under pendingLock. handleAsyncUpdate, on the message thread, moves
 * the queued lines into logLines, which the list box reads through getNumRows and
 * paintListBoxItem.
 */
#include "PluginDebugWindow.h"

namespace
{
/** An update trims a log longer than this... */
constexpr int maxLogLines = 400;
/** ...down to this many of its newest lines. */
constexpr int keptLogLines = 300;
constexpr int maxNameLength = 30;
} // namespace

PluginDebugWindow::PluginDebugWindow(juce::AudioProcessor& processorToLog)
    : juce::AudioProcessorEditor(processorToLog)
{
    setSize(500, 200);
    addAndMakeVisible(logList);
    // The list asks its model for rows only when told: the first line shows from the start.
    logList.updateContent();

    // Only the parameters present at construction are listened to, and the destructor removes that
    // same set.
    for (auto* parameter : processor.getParameters())
        parameter->addListener(this);
}

PluginDebugWindow::~PluginDebugWindow()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener(this);
    cancelPendingUpdate();
}

void PluginDebugWindow::resized()
{
    logList.setBounds(getLocalBounds());
}

juce::AudioProcessorParameter* PluginDebugWindow::findParameter(int parameterIndex) const
{
    // The array's index operator yields nullptr for an index out of range, so the callbacks skip
    // unknown indices.
    return processor.getParameters()[parameterIndex];
}

void PluginDebugWindow::parameterValueChanged(int parameterIndex, float newValue)
{
    if (auto* parameter = findParameter(parameterIndex))
        appendToLog("parameter change", *parameter,
                    "\"" + parameter->getCurrentValueAsText() + "\" (" + juce::String(newValue, 4) + ")");
}

void PluginDebugWindow::parameterGestureChanged(int parameterIndex, bool gestureIsStarting)
{
    if (auto* parameter = findParameter(parameterIndex))
        appendToLog("gesture", *parameter, gestureIsStarting ? "start" : "end");
}

void PluginDebugWindow::appendToLog(const juce::String& action, juce::AudioProcessorParameter& parameter,
                                    const juce::String& value)
{
    const auto line = action + " \"" + parameter.getName(maxNameLength) + "\" [" +
                      juce::String(parameter.getParameterIndex()) + "]: " + value;
    {
        const juce::ScopedLock lock(pendingLock);
        pendingLines.add(line);
    }
    triggerAsyncUpdate();
}

void PluginDebugWindow::handleAsyncUpdate()
{
    // Trimming happens before the pending lines are added, so the log can briefly exceed 400
    // lines. Example: 401 lines lose the oldest 101, which leaves 300.
    if (logLines.size() > maxLogLines)
        logLines.removeRange(0, logLines.size() - keptLogLines);

    {
        const juce::ScopedLock lock(pendingLock);
        logLines.addArray(pendingLines);
        // clearQuick empties the queue but keeps its storage for the next lines.
        pendingLines.clearQuick();
    }

    logList.updateContent();
    logList.scrollToEnsureRowIsOnscreen(logLines.size() - 1);
}

int PluginDebugWindow::getNumRows()
{
    return logLines.size();
}

void PluginDebugWindow::paintListBoxItem(int rowNumber, juce::Graphics& g, int width, int height, bool)
{
    // Guards against row numbers the list box asks for outside the log.
    if (!juce::isPositiveAndBelow(rowNumber, logLines.size()))
        return;

    g.setColour(getLookAndFeel().findColour(juce::TextEditor::textColourId));
    g.drawText(logLines[rowNumber], 0, 0, width, height, juce::Justification::centredLeft, true);
}
