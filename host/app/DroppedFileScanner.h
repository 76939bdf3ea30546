#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>

/** Scans files dropped on a window into the list of known plug-ins on a background thread, so a
    plug-in that hangs its scan cannot freeze the window. A drop still being scanned after the
    time limit is told to stop: the list's scanner then leaves the file unrecorded, as for a
    cancelled scan.

    Message thread only; the list and the formats must outlive it. */
class DroppedFileScanner : private juce::Timer
{
public:
    /** Receives the types found in one drop, on the message thread. */
    using Done = std::function<void(const juce::Array<juce::PluginDescription>& typesFound)>;

    DroppedFileScanner(juce::KnownPluginList& list, juce::AudioPluginFormatManager& formats,
                       int timeLimitMs = defaultTimeLimitMs);

    /** Tells the scans still running to stop and waits for them; no result arrives after it. */
    ~DroppedFileScanner() override;

    /** Scans the files after the drops before them; done gets the types found. */
    void scan(const juce::StringArray& files, Done done);

    /** True while a drop waits or is being scanned. */
    [[nodiscard]] bool isBusy() const;

    static constexpr int defaultTimeLimitMs = 30000;

private:
    class Job;

    void timerCallback() override;

    juce::KnownPluginList& list;
    juce::AudioPluginFormatManager& formats;
    const int timeLimitMs;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    juce::ThreadPool pool{1};

    JUCE_DECLARE_NON_COPYABLE(DroppedFileScanner)
};
