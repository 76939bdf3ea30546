#include "TestSupport.h"

#include <X11/Xlib.h>

#include <cstdio>

namespace
{
/** Errors that the framework's windows provoke on a bare X server (an atom that a desktop would
    have made, say) are harmless to the tests; Xlib's own handler would end the program. */
int reportXError(Display* display, XErrorEvent* event)
{
    char text[256];
    XGetErrorText(display, event->error_code, text, sizeof(text));
    std::fprintf(stderr, "X error ignored: %s (request %d)\n", text, static_cast<int>(event->request_code));
    return 0;
}
} // namespace

// The framework sets Xlib up for threads and installs error handlers only for applications of
// its own; a test program does both itself, before any X call.
int main(int argc, char** argv)
{
    XInitThreads();
    XSetErrorHandler(reportXError);
    return zavo::test::runAllTests(argc, argv);
}
