#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

/** Finds the plug-in types in a file inside the host process, on a thread of its own, so that
    the thread that asked can stop waiting. Plug-in code that never returns cannot be stopped:
    its scan is left behind and keeps its thread, and the formats it runs in, until it returns or
    the process ends. Later scans run in formats of their own; a later scan of the same file
    waits for the scan left behind instead of starting a second one.

    One scan at a time: call scan() from one thread at a time. */
class InProcessScanner
{
public:
    InProcessScanner();
    ~InProcessScanner();

    enum class Outcome
    {
        finished,
        leftBehind
    };

    /** Finds the types in fileOrIdentifier with the host's format of format's name, appends them
        to result and returns finished; looks every waitStep whether shouldStop() answers true,
        and then returns leftBehind at once, adding nothing. A format the host does not have by
        that name (its internal one) is asked directly, on the calling thread, and so is every
        format when the calling thread is the message thread, through which a format may create
        the plug-in. */
    Outcome scan(juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier,
                 juce::OwnedArray<juce::PluginDescription>& result, const std::function<bool()>& shouldStop,
                 std::chrono::milliseconds waitStep);

    /** True while a scan left behind, by any scanner of the process, has not returned: its
        plug-in's code still runs, so its library must stay loaded until the process ends. Any
        thread. */
    [[nodiscard]] static bool isAnyScanLeftRunning() noexcept;

private:
    class Run;

    std::shared_ptr<juce::AudioPluginFormatManager> formats;
    std::map<juce::String, std::shared_ptr<Run>> runsLeftBehind;

    JUCE_DECLARE_NON_COPYABLE(InProcessScanner)
};
