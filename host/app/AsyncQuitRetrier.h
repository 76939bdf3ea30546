#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Runs the quit sequence again 500 ms after a pass that closed plug-in windows or dismissed
    dialogs, so that their closing has settled before the save question comes.

    Its owner holds it, so a retry never outlives the window that scheduled it. Message thread
    only. */
class AsyncQuitRetrier : private juce::Timer
{
public:
    /** retryQuit runs the quit sequence from its start. */
    explicit AsyncQuitRetrier(std::function<void()> retryQuit);
    ~AsyncQuitRetrier() override;

    /** Schedules the retry; one already pending starts its 500 ms again. */
    void retryLater();

    [[nodiscard]] bool isPending() const;

private:
    void timerCallback() override;

    std::function<void()> retry;
};
