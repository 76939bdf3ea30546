/*
 * Runs a private Xvfb server and a window manager as child processes of the test program and
 * drives them through one Xlib connection. start() finds the programs on PATH and starts Xvfb with
 * a pipe as its descriptor 3, from which it reads the display number. It then sets DISPLAY,
 * connects, starts openbox or else twm with a temporary configuration, and waits until the window
 * manager frames a probe window. Any failure leaves its reason in problem, and the constructor
 * answers that with stop(). The public members share the connection: each returns early, or with a
 * message, when it is null.
 */
#include "VirtualDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zavo::test
{
namespace
{
using Clock = std::chrono::steady_clock;

// Each wait that uses this limit gets the full 15 seconds: the display-number read and the probe
// wait in start() each have their own deadline.
constexpr auto startTimeout = std::chrono::seconds(15);

/** Titles in the frames of twm come from the server's built-in "fixed" font: no font package
    is needed, and new windows are placed without asking for the mouse. */
constexpr const char* twmConfig = "TitleFont \"fixed\"\n"
                                  "ResizeFont \"fixed\"\n"
                                  "MenuFont \"fixed\"\n"
                                  "IconFont \"fixed\"\n"
                                  "IconManagerFont \"fixed\"\n"
                                  "RandomPlacement\n"
                                  "NoGrabServer\n";

// Checks the PATH folders from left to right and returns the first path that is executable, or an
// empty string. Without PATH it uses three standard folders. Empty entries, as in "/a::/b", are
// skipped rather than taken as the current folder. Example: PATH "/x:/y" first tries "/x/Xvfb",
// then "/y/Xvfb", and the npos end stops the loop.
std::string findProgram(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // "<=" lets a trailing colon produce one last, empty entry; the loop normally ends through the
    // npos break.
    while (start <= folders.size())
    {
        const auto end = folders.find(':', start);
        const auto folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty())
            if (const auto candidate = folder + "/" + program; access(candidate.c_str(), X_OK) == 0)
                return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

/** Starts program with arguments, output to /dev/null; the child dies with this process. When
    keptDescriptor is not -1 it becomes descriptor 3 of the child; no other descriptor of this
    process leaks into it (a test's listening socket must not outlive the test). Returns the
    process id, or 0 when it could not be started. */
int startProcess(const std::string& program, const std::vector<std::string>& arguments,
                 int keptDescriptor = -1)
{
    // argv points into program and arguments; the child's copy of memory after fork keeps them
    // valid up to execv.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // O_CLOEXEC keeps this descriptor out of the program; dup2 makes the copies on 0, 1 and 2
    // without that flag, so the child's stdio is /dev/null.
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Taken before fork, so the child can tell whether its parent died before prctl took effect.
    const auto parent = getpid();
    const auto child = fork();
    if (child == 0)
    {
        // Only async-signal-safe calls from here on.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl, so a parent already gone
        // means the child must not run at all.
        if (getppid() != parent)
            _exit(127);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        int firstToClose = 3;
        if (keptDescriptor >= 0)
        {
            dup2(keptDescriptor, 3);
            firstToClose = 4;
        }
        // Closes every descriptor above the kept ones, such as the pipe's read end. When
        // close_range fails, the loop closes descriptors one by one up to 4096 instead.
        if (close_range(static_cast<unsigned>(firstToClose), ~0U, 0) != 0)
            for (int descriptor = firstToClose; descriptor < 4096; ++descriptor)
                close(descriptor);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (devNull >= 0)
        close(devNull);
    // fork gives -1 on failure, which becomes 0, the "not started" value every caller checks.
    return child > 0 ? child : 0;
}

/** Waits for a child to end; its exit status, or -1 when it had to be killed after timeout. */
int waitForExit(int process, std::chrono::milliseconds timeout)
{
    // Polls with WNOHANG every 5 ms so the deadline can be kept. After SIGKILL, the blocking
    // waitpid reaps the child. A child ended by a signal also gives -1.
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    while (waitpid(process, &status, WNOHANG) == 0)
    {
        if (Clock::now() > deadline)
        {
            kill(process, SIGKILL);
            waitpid(process, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/** Runs program to its end; its exit status, or -1 when it could not run or did not end in time. */
int run(const std::string& program, const std::vector<std::string>& arguments)
{
    const auto process = startProcess(program, arguments);
    // Each helper run, such as xwd or convert, gets at most 20 seconds before it is killed.
    return process != 0 ? waitForExit(process, std::chrono::seconds(20)) : -1;
}

// Sends SIGTERM and allows 5 seconds before SIGKILL. A process id of 0 (never started) is ignored,
// so stop() can call this whatever start() managed.
void stopProcess(int process)
{
    if (process <= 0)
        return;
    kill(process, SIGTERM);
    waitForExit(process, std::chrono::seconds(5));
}

// A true answer also reaps the child, which ends start()'s probe wait as soon as the window
// manager dies.
bool hasExited(int process)
{
    int status = 0;
    return waitpid(process, &status, WNOHANG) == process;
}

// Doing nothing keeps the process alive on errors such as a window vanishing between XQueryTree
// and a property read in collectWindows.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

/** The display number Xvfb writes to its -displayfd pipe once it accepts connections. */
std::string readDisplayNumber(int descriptor)
{
    // Reads one byte at a time up to the newline; example: '1', '\n' gives "1". The 100 ms poll
    // lets the deadline be checked. End of file (Xvfb exited) or a time-out discards any partial
    // digits and returns empty.
    std::string number;
    const auto deadline = Clock::now() + startTimeout;
    while (Clock::now() < deadline)
    {
        pollfd request{descriptor, POLLIN, 0};
        if (poll(&request, 1, 100) <= 0)
            continue;
        char character = 0;
        if (read(descriptor, &character, 1) != 1)
            break;
        if (character == '\n')
            return number;
        number += character;
    }
    return {};
}

// Asks for one 32-bit CARDINAL. Xlib hands 32-bit items back as C longs, hence the unsigned long
// read. Any other shape gives 0, which collectWindows takes as "no process id".
long readProcessId(Display* display, ::Window window, Atom pidAtom)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    long processId = 0;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &remaining, &data) == Success &&
        data != nullptr)
    {
        if (type == XA_CARDINAL && format == 32 && count == 1)
            processId = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return processId;
}

/** The bytes of a text property, whatever its encoding (the framework writes UTF-8). */
std::string readText(Display* display, ::Window window, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &remaining, &data) == Success &&
        data != nullptr)
    {
        if (format == 8)
            text.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return text;
}

// Falls back to WM_NAME only when _NET_WM_NAME is missing or empty.
std::string readTitle(Display* display, ::Window window)
{
    const auto title = readText(display, window, XInternAtom(display, "_NET_WM_NAME", False));
    return title.empty() ? readText(display, window, XA_WM_NAME) : title;
}

// Walks the tree depth first in XQueryTree order, which is bottom-to-top stacking. Each window
// with a process id is recorded before its descendants. A child of the root is its own frame;
// deeper windows inherit that frame. Example: root → F → client C gives C the frame F.
void collectWindows(Display* display, ::Window parent, ::Window frame, Atom pidAtom,
                    std::vector<VirtualDisplay::Window>& windows)
{
    ::Window root = 0;
    ::Window parentOfParent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // A window destroyed since its parent was listed fails here, so its subtree is skipped.
    if (XQueryTree(display, parent, &root, &parentOfParent, &children, &count) == 0)
        return;

    for (unsigned int i = 0; i < count; ++i)
    {
        const auto child = children[i];
        const auto childFrame = parent == root ? child : frame;
        if (const auto processId = readProcessId(display, child, pidAtom); processId != 0)
        {
            XWindowAttributes attributes{};
            const auto known = XGetWindowAttributes(display, child, &attributes) != 0;
            windows.push_back({child, childFrame, processId, readTitle(display, child),
                               known && attributes.map_state == IsViewable, known ? attributes.width : 0,
                               known ? attributes.height : 0});
        }
        collectWindows(display, child, childFrame, pidAtom, windows);
    }
    if (children != nullptr)
        XFree(children);
}

/** The ancestor of window that is a child of the root window: the frame a window manager put
    around it. */
::Window findFrame(Display* display, ::Window window)
{
    auto current = window;
    for (;;)
    {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &root, &parent, &children, &count) == 0)
            return window;
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0)
            return current;
        current = parent;
    }
}
} // namespace

// A function-local static is built on the first call and destroyed at process exit, where the
// destructor stops the child processes.
VirtualDisplay& VirtualDisplay::get()
{
    static VirtualDisplay display;
    return display;
}

// A failed start may still have launched Xvfb or opened the connection. stop() undoes whatever
// exists, while problem keeps the reason.
VirtualDisplay::VirtualDisplay()
{
    start();
    if (!problem.empty())
        stop();
}

VirtualDisplay::~VirtualDisplay()
{
    stop();
}

void VirtualDisplay::start()
{
    // Xlib wants this before any other call of it in the process.
    XInitThreads();

    const auto server = findProgram("Xvfb");
    if (server.empty())
    {
        problem = "Xvfb is not installed (Debian package xvfb)";
        return;
    }
    // twm is the fallback, used only when openbox is not on PATH; only twm gets the configuration
    // file.
    windowManagerName = "openbox";
    auto windowManager = findProgram(windowManagerName);
    const auto isTwm = windowManager.empty();
    if (isTwm)
    {
        windowManagerName = "twm";
        windowManager = findProgram(windowManagerName);
    }
    if (windowManager.empty())
    {
        problem = "no window manager is installed (Debian package openbox or twm)";
        return;
    }

    // Element 1 is the write end, handed to Xvfb as descriptor 3 for -displayfd; element 0 is read
    // here.
    int displayPipe[2] = {-1, -1};
    if (pipe(displayPipe) != 0)
    {
        problem = "cannot make a pipe for Xvfb";
        return;
    }
    // Xvfb chooses a free display number itself. -fp built-ins supplies the "fixed" font twm asks
    // for. -noreset keeps the server from resetting when its last client disconnects.
    serverProcess = startProcess(server,
                                 {"-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-fp",
                                  "built-ins", "-noreset"},
                                 displayPipe[1]);
    // Closing the write end here leaves Xvfb as its only holder, so its exit shows up as end of
    // file in readDisplayNumber.
    close(displayPipe[1]);
    const auto number = serverProcess != 0 ? readDisplayNumber(displayPipe[0]) : std::string();
    close(displayPipe[0]);
    if (number.empty())
    {
        problem = "Xvfb did not start";
        return;
    }
    name = ":" + number;
    // Overwrites any inherited DISPLAY, so the window manager, xwd and the framework all use this
    // server.
    setenv("DISPLAY", name.c_str(), 1);

    auto* display = XOpenDisplay(name.c_str());
    if (display == nullptr)
    {
        problem = "cannot connect to Xvfb on " + name;
        return;
    }
    connection = display;
    // The handler is process-wide and covers every connection this process opens, the framework's
    // included.
    XSetErrorHandler(ignoreXErrors);

    std::vector<std::string> windowManagerArguments;
    if (isTwm)
    {
        // mkstemp replaces the X's; the resulting path is kept so stop() can delete the file.
        char configPath[] = "/tmp/zavo-twmrc-XXXXXX";
        const int config = mkstemp(configPath);
        if (config < 0 || write(config, twmConfig, std::strlen(twmConfig)) < 0)
        {
            problem = "cannot write the window manager's configuration";
            return;
        }
        close(config);
        windowManagerConfig = configPath;
        windowManagerArguments = {"-f", windowManagerConfig};
    }
    windowManagerProcess = startProcess(windowManager, windowManagerArguments);
    if (windowManagerProcess == 0)
    {
        problem = "cannot start " + windowManager;
        return;
    }

    // The window manager is at work once it puts a frame around a new window.
    const auto root = DefaultRootWindow(display);
    // The probe asks for structure events so that the window manager reparenting it into a frame
    // arrives as ReparentNotify.
    const auto probe = XCreateSimpleWindow(display, root, 0, 0, 16, 16, 0, 0, 0);
    XSelectInput(display, probe, StructureNotifyMask);
    XMapWindow(display, probe);
    XFlush(display);
    const auto deadline = Clock::now() + startTimeout;
    bool managed = false;
    // The loop also ends early when the window manager exits, so a crashing window manager fails
    // start() at once rather than after 15 seconds.
    while (!managed && Clock::now() < deadline && !hasExited(windowManagerProcess))
    {
        XEvent event;
        if (XCheckTypedWindowEvent(display, probe, ReparentNotify, &event))
            managed = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The probe is destroyed whether or not it was framed; XSync makes sure that happens before
    // start() returns.
    XDestroyWindow(display, probe);
    XSync(display, False);
    if (!managed)
        problem = "the window manager " + windowManager + " did not start";
}

// Stops the window manager first, then closes the connection, then stops the server. Fields are
// zeroed, so the destructor's second stop() after a failed start touches no process.
void VirtualDisplay::stop()
{
    stopProcess(windowManagerProcess);
    windowManagerProcess = 0;
    if (connection != nullptr)
        XCloseDisplay(static_cast<Display*>(connection));
    connection = nullptr;
    stopProcess(serverProcess);
    serverProcess = 0;
    if (!windowManagerConfig.empty())
        std::remove(windowManagerConfig.c_str());
}

// XSync first makes sure the server has handled this connection's earlier requests, such as a
// move, before the tree is read.
std::vector<VirtualDisplay::Window> VirtualDisplay::listWindows() const
{
    std::vector<Window> windows;
    if (connection == nullptr)
        return windows;
    auto* display = static_cast<Display*>(connection);
    XSync(display, False);
    const auto pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const auto root = DefaultRootWindow(display);
    collectWindows(display, root, root, pidAtom, windows);
    return windows;
}

// Control goes down before the key and up after it, as a hand holds it. XSync makes sure the
// server has the events before the call returns.
void VirtualDisplay::pressKey(const std::string& keyName, bool withControl) const
{
    if (connection == nullptr)
        return;
    auto* display = static_cast<Display*>(connection);
    const auto key = XKeysymToKeycode(display, XStringToKeysym(keyName.c_str()));
    const auto control = XKeysymToKeycode(display, XK_Control_L);
    if (withControl)
        XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    if (withControl)
        XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
}

// Raises the frame, not the client, so a framed window comes to the top. Focus is then polled
// every 10 ms, because a window manager may still move it.
bool VirtualDisplay::giveFocus(unsigned long window) const
{
    if (connection == nullptr)
        return false;
    auto* display = static_cast<Display*>(connection);
    const auto target = static_cast<::Window>(window);
    XRaiseWindow(display, findFrame(display, target));
    XSetInputFocus(display, target, RevertToParent, CurrentTime);
    XSync(display, False);

    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline)
    {
        ::Window focused = 0;
        int revertTo = 0;
        XGetInputFocus(display, &focused, &revertTo);
        if (focused == target)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Without a connection, or when translation fails, the point comes back unchanged, since the
// outputs start as x and y.
std::pair<int, int> VirtualDisplay::toScreen(unsigned long window, int x, int y) const
{
    if (connection == nullptr)
        return {x, y};
    auto* display = static_cast<Display*>(connection);
    int screenX = x;
    int screenY = y;
    ::Window child = 0;
    XTranslateCoordinates(display, static_cast<::Window>(window), DefaultRootWindow(display), x, y, &screenX,
                          &screenY, &child);
    return {screenX, screenY};
}

void VirtualDisplay::movePointer(int x, int y) const
{
    if (connection == nullptr)
        return;
    auto* display = static_cast<Display*>(connection);
    // The coordinates are on the default screen, not relative to any window; toScreen converts
    // window points.
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XSync(display, False);
}

void VirtualDisplay::moveWindow(unsigned long window, int x, int y) const
{
    if (connection == nullptr)
        return;
    auto* display = static_cast<Display*>(connection);
    // For a managed window, the window manager receives this as a request and places the frame
    // itself.
    XMoveWindow(display, static_cast<::Window>(window), x, y);
    XSync(display, False);
}

// Sends the WM_PROTOCOLS/WM_DELETE_WINDOW client message; whether the window closes is up to the
// program that owns it.
void VirtualDisplay::askToClose(unsigned long window) const
{
    if (connection == nullptr)
        return;
    auto* display = static_cast<Display*>(connection);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<::Window>(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, static_cast<::Window>(window), False, NoEventMask, &event);
    XSync(display, False);
}

// The target is the root window when window is 0, the window itself for Capture::content, else its
// frame. The id is passed to xwd in hex. The temporary .xwd beside the PNG is deleted whether or
// not convert succeeds.
std::string VirtualDisplay::saveScreenshot(unsigned long window, const std::string& pngPath,
                                           Capture capture) const
{
    if (connection == nullptr)
        return "no display: " + problem;
    const auto dump = findProgram("xwd");
    const auto convert = findProgram("convert");
    if (dump.empty() || convert.empty())
        return "screenshots need xwd and convert (Debian packages x11-apps and imagemagick)";

    auto* display = static_cast<Display*>(connection);
    XSync(display, False);
    const auto target = window == 0                   ? DefaultRootWindow(display)
                        : capture == Capture::content ? static_cast<::Window>(window)
                                                      : findFrame(display, window);
    char id[32];
    std::snprintf(id, sizeof(id), "0x%lx", static_cast<unsigned long>(target));

    const auto xwdPath = pngPath + ".xwd";
    if (run(dump, {"-silent", "-display", name, "-id", id, "-out", xwdPath}) != 0)
        return "xwd could not dump window " + std::string(id);
    const auto converted = run(convert, {"xwd:" + xwdPath, "png:" + pngPath});
    std::remove(xwdPath.c_str());
    return converted == 0 ? std::string() : "convert could not write " + pngPath;
}

// XTEST delays are milliseconds after the previous event. Example: 2 clicks, gap 80: down at 80,
// up at 100, down at 180, up at 200. With zero clicks only the pointer moves.
std::string VirtualDisplay::click(int x, int y, int clicks, int gapMs) const
{
    if (connection == nullptr)
        return "no display: " + problem;
    auto* display = static_cast<Display*>(connection);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
        return "the X server has no XTEST extension";

    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    const auto gap = static_cast<unsigned long>(gapMs);
    for (int i = 0; i < clicks; ++i)
    {
        // Each delay counts from the event before it: down after the gap, up shortly after.
        XTestFakeButtonEvent(display, Button1, True, gap);
        XTestFakeButtonEvent(display, Button1, False, 20);
    }
    // XFlush, not XSync, so the call returns without waiting for the server to handle the events.
    XFlush(display);
    return {};
}

} // namespace zavo::test
