#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zavo::test
{

/** A private X display for the test process: an Xvfb server on a free display number with a
    small window manager (openbox, else twm), so that windows are managed as on a desktop.

    It starts on first use and sets DISPLAY for the process and every program the process
    starts, so get() must come before anything opens a window (the framework connects to X only
    when its first window or desktop query needs it). It also makes Xlib thread-safe and installs
    an X error handler that ignores errors, which a program without a framework application
    object needs, since the framework then installs none and Xlib's default handler exits on a
    harmless error. Server and window manager stop when the process exits, or die with it.

    Screenshots go through xwd and ImageMagick's convert, input through the server's XTEST
    extension. Message thread only. */
class VirtualDisplay
{
public:
    /** A top-level window of some process on the display. */
    struct Window
    {
        unsigned long id = 0;
        /** The window manager's frame around it, the child of the root window. */
        unsigned long frame = 0;
        /** The process that made it (_NET_WM_PID). */
        long processId = 0;
        std::string title;
        bool viewable = false;
        int width = 0;
        int height = 0;
    };

    /** The display, started on the first call. Check isRunning(): when it could not start,
        getProblem() says why. */
    static VirtualDisplay& get();

    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    [[nodiscard]] bool isRunning() const noexcept { return problem.empty(); }
    [[nodiscard]] const std::string& getProblem() const noexcept { return problem; }

    /** The display name, such as ":3". */
    [[nodiscard]] const std::string& getName() const noexcept { return name; }

    /** The window manager's program name: "openbox", which raises and activates windows on
        request as desktop window managers do, or "twm", which does neither. */
    [[nodiscard]] const std::string& getWindowManager() const noexcept { return windowManagerName; }

    /** Every window that carries a process id, in stacking order from bottom to top. */
    [[nodiscard]] std::vector<Window> listWindows() const;

    /** Presses and releases a key through the XTEST extension, as a user's hand does: the
        events go to the window that has the keyboard focus. keyName is an X key name such as
        "p", "Up", "Return" or "Escape". */
    void pressKey(const std::string& keyName, bool withControl = false) const;

    /** Raises window and gives it the keyboard focus, as a click on its frame would; true once
        the server reports the focus there (within two seconds). */
    bool giveFocus(unsigned long window) const;

    /** Where the point (x, y) of window lies on the screen. */
    [[nodiscard]] std::pair<int, int> toScreen(unsigned long window, int x, int y) const;

    /** Moves the pointer to (x, y) on the screen through the XTEST extension. */
    void movePointer(int x, int y) const;

    /** Asks for window to be moved so that its top left corner is at (x, y) on the screen, as
        dragging its title bar would; the window manager moves it. */
    void moveWindow(unsigned long window, int x, int y) const;

    /** Asks window to close, as a window manager does when its close button is clicked. */
    void askToClose(unsigned long window) const;

    /** What a screenshot of a window takes in. */
    enum class Capture
    {
        frame,  ///< the window with the window manager's frame around it, as a user sees it
        content ///< the window alone, its own pixels at their own coordinates
    };

    /** Writes a PNG of window (a window id as listWindows() or a component's peer gives it), or
        of the whole screen when window is 0. Returns an empty string on success, else what went
        wrong. */
    [[nodiscard]] std::string saveScreenshot(unsigned long window, const std::string& pngPath,
                                             Capture capture = Capture::frame) const;

    /** Moves the pointer to (x, y) on the screen and clicks the left button `clicks` times,
        gapMs apart, through the XTEST extension: the X server makes the events, as for a
        user's hand, and delivers them to whichever window is under the pointer. The events
        are queued with their delays in the server and the call returns at once: the caller
        runs its message loop meanwhile. Returns an empty string, or what went wrong. */
    [[nodiscard]] std::string click(int x, int y, int clicks = 1, int gapMs = 80) const;

private:
    VirtualDisplay();
    ~VirtualDisplay();

    void start();
    void stop();

    std::string problem;
    std::string name;
    std::string windowManagerName;
    std::string windowManagerConfig;
    void* connection = nullptr;
    int serverProcess = 0;
    int windowManagerProcess = 0;
};

} // namespace zavo::test

/** Skips the running test, with the reason, when the virtual display cannot run. Use it in a test
    body or a fixture's SetUp before anything opens a window. */
#define ZAVO_SKIP_WITHOUT_DISPLAY()                                                                          \
    if (auto& zavoDisplay = ::zavo::test::VirtualDisplay::get(); !zavoDisplay.isRunning())                   \
    GTEST_SKIP() << "no X display for this test: " << zavoDisplay.getProblem()
