#pragma once

/** Makes a request to terminate (SIGTERM: "kill", a desktop logout, a service manager) end the
    host as an interrupt from its terminal (SIGINT) does: the framework ends the message loop
    and the application shuts down, writing its settings, instead of dying on the spot. Every
    interrupt is also recorded for quitRequest, so that a long reading on the message thread
    stops and lets the loop end. Call it once the framework handles interrupts, from the
    application's initialise. */
void quitOnTerminationRequest();
