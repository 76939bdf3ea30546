#include "TerminationSignal.h"

#include <csignal>
#include <unistd.h>

namespace
{
void forwardAsInterrupt(int)
{
    // Only async-signal-safe calls here: the framework's own interrupt handler does the rest.
    kill(getpid(), SIGINT);
}
} // namespace

void quitOnTerminationRequest()
{
    struct sigaction action = {};
    action.sa_handler = forwardAsInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}
