#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** A live log of a processor's parameter changes and gestures, one line each, newest last.

    Threading: parameters report from any thread, the audio thread included; those calls only
    format a line, append it to the pending lines under a lock and trigger an update. The lines
    shown are touched on the message thread only, where each update first trims them (more than
    400: the newest 300 stay) and then takes over the pending lines. */
class PluginDebugWindow : public juce::AudioProcessorEditor,
                          public juce::AudioProcessorParameter::Listener,
                          public juce::ListBoxModel,
                          public juce::AsyncUpdater
{
public:
    /** Listens to every parameter the processor has now. Message thread. */
    explicit PluginDebugWindow(juce::AudioProcessor& processorToLog);

    /** Stops listening to the parameters; a pending update goes with it. Message thread. */
    ~PluginDebugWindow() override;

    void resized() override;

    /** Any thread. */
    void parameterValueChanged(int parameterIndex, float newValue) override;
    /** Any thread. */
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;

    int getNumRows() override;
    void paintListBoxItem(int rowNumber, juce::Graphics& g, int width, int height,
                          bool rowIsSelected) override;

    /** Message thread: trims the log, then appends the pending lines and shows the last one. */
    void handleAsyncUpdate() override;

    /** Queues the line `action "name" [index]: value` (the name cut to 30 characters). Any
        thread. */
    void appendToLog(const juce::String& action, juce::AudioProcessorParameter& parameter,
                     const juce::String& value);

    /** The lines shown, oldest first. Message thread. */
    [[nodiscard]] const juce::StringArray& getLogLines() const noexcept { return logLines; }

private:
    [[nodiscard]] juce::AudioProcessorParameter* findParameter(int parameterIndex) const;

    juce::ListBox logList{"Log", this};
    juce::StringArray logLines{"Parameter debug log started"};
    juce::StringArray pendingLines;
    juce::CriticalSection pendingLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginDebugWindow)
};
