#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>
#include <utility>

/** Warnings for the user that wait for their turn: one is shown only while no dialog is modal
    and the owner is not busy with one that is about to come (a scan's own dialogs), so that each
    stands alone on screen, takes the keyboard and is answered before the next one comes.

    Message thread only. The component the warnings are centred on must outlive it. */
class WaitingMessages : private juce::Timer
{
public:
    /** isBusy answers true while no warning may come yet, besides an open modal dialog. */
    WaitingMessages(juce::Component& centredOn, std::function<bool()> isBusy);
    ~WaitingMessages() override;

    /** Shows a warning with an OK button at once when nothing else is open, else once all that
        is open before it was answered. */
    void add(const juce::String& title, const juce::String& message);

private:
    void timerCallback() override;
    void showNextIfFree();

    juce::Component& centredOn;
    const std::function<bool()> isBusy;
    std::deque<std::pair<juce::String, juce::String>> waiting;

    JUCE_DECLARE_NON_COPYABLE(WaitingMessages)
};
