/*
 * Reads the process's role from its command line: the worker switch at the start, followed by a
 * non-empty pipe name, makes a scan worker, and anything else the desktop role.
 */
#include "LaunchRole.h"

juce::String LaunchRole::workerSwitch()
{
    return juce::String("--") + workerId + ":";
}

LaunchRole LaunchRole::fromCommandLine(const juce::String& commandLine)
{
    const auto prefix = workerSwitch();
    if (!commandLine.trim().startsWith(prefix))
        return {};

    const auto pipeName = commandLine.fromFirstOccurrenceOf(prefix, false, false)
                              .upToFirstOccurrenceOf(" ", false, false)
                              .trim();
    if (pipeName.isEmpty())
        return {};

    return {Kind::scanWorker, pipeName};
}
