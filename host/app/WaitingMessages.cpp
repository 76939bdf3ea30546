#include "WaitingMessages.h"

namespace
{
/** How often a waiting warning looks whether its turn has come. */
constexpr int lookIntervalMs = 100;
} // namespace

WaitingMessages::WaitingMessages(juce::Component& component, std::function<bool()> busy)
    : centredOn(component), isBusy(std::move(busy))
{
}

WaitingMessages::~WaitingMessages()
{
    stopTimer();
}

void WaitingMessages::add(const juce::String& title, const juce::String& message)
{
    waiting.emplace_back(title, message);
    showNextIfFree();
}

void WaitingMessages::timerCallback()
{
    showNextIfFree();
}

void WaitingMessages::showNextIfFree()
{
    // No event tells when a dialog closes, so the turn is looked for while warnings wait.
    if (waiting.empty())
    {
        stopTimer();
        return;
    }
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0 || (isBusy && isBusy()))
    {
        if (!isTimerRunning())
            startTimer(lookIntervalMs);
        return;
    }

    const auto [title, message] = waiting.front();
    waiting.pop_front();
    // Modal from here on, so the next one waits for its answer.
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message, "OK",
                                           &centredOn);
    if (waiting.empty())
        stopTimer();
    else if (!isTimerRunning())
        startTimer(lookIntervalMs);
}
