#include "TerminationSignal.h"

#include "QuitRequest.h"

#include <csignal>
#include <unistd.h>

namespace
{
/** The framework's interrupt handler, which notes the interrupt for its message loop. */
struct sigaction frameworkInterruptAction = {};

void recordInterrupt(int signal)
{
    // Only async-signal-safe calls here.
    quitRequest::record();
    if (frameworkInterruptAction.sa_handler != SIG_DFL && frameworkInterruptAction.sa_handler != SIG_IGN)
        frameworkInterruptAction.sa_handler(signal);
}

void forwardAsInterrupt(int)
{
    kill(getpid(), SIGINT);
}

void install(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}
} // namespace

void quitOnTerminationRequest()
{
    // Taken before the handler that calls it is in place.
    struct sigaction current = {};
    sigaction(SIGINT, nullptr, &current);
    if (current.sa_handler != recordInterrupt)
        frameworkInterruptAction = current;

    install(SIGINT, recordInterrupt);
    install(SIGTERM, forwardAsInterrupt);
}
