#pragma once

#include <juce_core/juce_core.h>

/** The part a ZavoHost process plays, decided once from its command line at start.

    The host's own plug-in scanner starts copies of the executable with the worker switch,
    "--Zavopluginhost:" directly followed by the name of the pipe to connect to; every other
    command line starts the desktop program. */
struct LaunchRole
{
    enum class Kind
    {
        desktop,
        scanWorker
    };

    /** The identifier in the worker switch; the scanner puts it on the worker's command line. */
    static constexpr const char* workerId = "Zavopluginhost";

    /** The switch itself: "--" + workerId + ":". */
    [[nodiscard]] static juce::String workerSwitch();

    /** Reads the role from the whole command line. The switch counts only at its start (blanks
        around the command line ignored); the pipe name runs from the switch to the next blank.
        The switch with an empty pipe name starts the desktop program. */
    [[nodiscard]] static LaunchRole fromCommandLine(const juce::String& commandLine);

    Kind kind = Kind::desktop;

    /** The pipe to the scanner; empty in the desktop role. */
    juce::String pipeName;
};
