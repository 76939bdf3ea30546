/*
 * Wraps a one-shot timer: retryLater arms it, and each tick stops it before calling the quit
 * sequence, which may arm it again.
 */
#include "AsyncQuitRetrier.h"

namespace
{
constexpr int retryDelayMs = 500;
} // namespace

AsyncQuitRetrier::AsyncQuitRetrier(std::function<void()> retryQuit) : retry(std::move(retryQuit)) {}

AsyncQuitRetrier::~AsyncQuitRetrier()
{
    stopTimer();
}

void AsyncQuitRetrier::retryLater()
{
    startTimer(retryDelayMs);
}

bool AsyncQuitRetrier::isPending() const
{
    return isTimerRunning();
}

void AsyncQuitRetrier::timerCallback()
{
    stopTimer();
    retry();
}
