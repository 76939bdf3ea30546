/*
 * Drives MainHostWindow through the fixture's host, which opens and closes the window with or
 * without content. Commands run through perform, and tick states are read back through
 * getCommandInfo. The tests check geometry, stored settings, the title, the about box, window
 * stacking and where the file dialogs appear. They pump the message loop between steps because the
 * framework and the window manager act asynchronously. VirtualDisplay reports the real stacking
 * order, frames and focus. Where one window manager cannot do a step, the test waits the step out
 * or skips it.
 */
#include "HostTestSupport.h"
#include "PluginListWindow.h"

using namespace zavo::test;

namespace
{
class MainHostWindowTest : public MainWindowFixture
{
protected:
    // Calls the window's perform directly, as the command manager would. A false return means the
    // window did not handle the command; it records a fatal failure and returns from this helper
    // only, so the caller goes on.
    static void perform(MainHostWindow& window, juce::CommandID command)
    {
        juce::ApplicationCommandTarget::InvocationInfo info(command);
        ASSERT_TRUE(window.perform(info));
    }

    // The window sets isTicked in the info it fills, and that flag is what the menu draws as a
    // tick.
    [[nodiscard]] static bool isTicked(MainHostWindow& window, juce::CommandID command)
    {
        juce::ApplicationCommandInfo info(command);
        window.getCommandInfo(command, info);
        return (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
    }

    /** The settings file as it is on disk now, not as the settings object holds it. */
    static std::unique_ptr<juce::XmlElement> settingsOnDisk() { return juce::parseXML(getSettingsFile()); }

    // A fresh temporary folder for each test, holding the graph files that the test writes.
    juce::File folder = makeTempFolder("window");
};
} // namespace

TEST_F(MainHostWindowTest, OpensCentredWithItsTitleSizeAndLimits)
{
    auto& window = host->openWindow(false);
    // Gives the window manager time to place the window before its bounds are read.
    pumpMessagesFor(50);

    EXPECT_EQ(window.getName(), "ZavoHost");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isOnDesktop());
    EXPECT_EQ(window.getWidth(), 600);
    EXPECT_EQ(window.getHeight(), 500);
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR(window.getBounds().getCentreX(), screen.getCentreX(), 1);
    // The window manager's title bar goes above the place the window asked for.
    EXPECT_NEAR(window.getBounds().getCentreY(), screen.getCentreY(), 25);
    EXPECT_TRUE(window.isResizable());
    // The constrainer keeps the size between 500x400 and 10000x10000, so the opening size of
    // 600x500 lies inside it.
    EXPECT_EQ(window.getConstrainer()->getMinimumWidth(), 500);
    EXPECT_EQ(window.getConstrainer()->getMinimumHeight(), 400);
    EXPECT_EQ(window.getConstrainer()->getMaximumWidth(), 10000);
    EXPECT_EQ(window.getConstrainer()->getMaximumHeight(), 10000);
    auto* menuBar = dynamic_cast<juce::MenuBarComponent*>(window.getMenuBarComponent());
    ASSERT_NE(menuBar, nullptr);
    // The window is its own menu bar model.
    EXPECT_EQ(menuBar->getModel(), &window);
    EXPECT_TRUE(window.isUsingNativeTitleBar());
}

TEST_F(MainHostWindowTest, ThePlaceOfTheWindowIsStoredWhenItCloses)
{
    // The framework's state of a window carries the window manager's frame once it knows it;
    // HostProcessTest shows that the host comes back from it at the same place.
    auto& window = host->openWindow(false);
    // twm never reports a frame, so a fixed wait stands in. Otherwise the test waits until the
    // state string includes the frame, so the stored state carries it.
    if (VirtualDisplay::get().getWindowManager() == "twm")
        pumpMessagesFor(300); // twm reports no frame
    else
        ASSERT_TRUE(pumpMessagesUntil([&] { return window.getWindowStateAsString().contains("frame"); }));
    window.setBounds(120, 90, 700, 560);
    // The window manager applies the new bounds asynchronously, so the test waits for the size
    // before it reads the state.
    ASSERT_TRUE(pumpMessagesUntil([&] { return window.getWidth() == 700 && window.getHeight() == 560; }));
    const auto state = window.getWindowStateAsString();
    host->closeWindow();

    // Closing stores the state string as it is under mainWindowPos. Its first four numbers are x,
    // y, width and height, for example 120 90 700 560.
    EXPECT_EQ(host->settings().getValue("mainWindowPos"), state);
    EXPECT_TRUE(state.startsWith("120 90 700 560")) << state;
}

TEST_F(MainHostWindowTest, DoublePrecisionTogglesTheSettingTheTickAndThePlayer)
{
    auto& window = host->openWindow(true);

    perform(window, MainHostWindow::cmdToggleDoublePrecision);
    // The default passed is the opposite of the expected value, so only a stored value can pass
    // the check. The same holds for the second read below.
    EXPECT_TRUE(host->settings().getBoolValue("doublePrecisionProcessing", false));
    EXPECT_TRUE(isTicked(window, MainHostWindow::cmdToggleDoublePrecision));

    perform(window, MainHostWindow::cmdToggleDoublePrecision);
    EXPECT_FALSE(host->settings().getBoolValue("doublePrecisionProcessing", true));
    EXPECT_FALSE(isTicked(window, MainHostWindow::cmdToggleDoublePrecision));

    // The content records each precision change it is told about, so two toggles leave true, then
    // false.
    EXPECT_EQ(host->content->precisionChanges, std::vector<bool>({true, false}));
}

TEST_F(MainHostWindowTest, RunMinimizedTakesEffectAtTheNextStartOnly)
{
    auto& window = host->openWindow(false);
    pumpMessagesFor(100);

    perform(window, MainHostWindow::cmdToggleRunMinimized);
    EXPECT_TRUE(host->settings().getBoolValue("runMinimized", false));
    EXPECT_TRUE(isTicked(window, MainHostWindow::cmdToggleRunMinimized));
    // The setting is stored and ticked at once, but the running window stays unminimised.
    pumpMessagesFor(200);
    EXPECT_FALSE(window.isMinimised());
    host->closeWindow();

    // The next window reads the setting as it opens and minimises itself; this can take up to 5 s.
    auto& next = host->openWindow(false);
    EXPECT_TRUE(pumpMessagesUntil([&next] { return next.isMinimised(); }, 5000));
    host->closeWindow();

    host->settings().setValue("runMinimized", false);
    auto& normal = host->openWindow(false);
    pumpMessagesFor(200);
    EXPECT_FALSE(normal.isMinimised());
}

TEST_F(MainHostWindowTest, TheTitleNamesTheGraphFileWhileItExists)
{
    auto& window = host->openWindow(true);
    auto& graph = *host->content->graph;
    const auto file = folder.getChildFile("Living Room.filtergraph");
    file.replaceWithText("x");

    // setFile alone does not change the title. The change message makes the window read the
    // graph's file again. After the file is deleted, the next change message drops the name from
    // the title.
    graph.setFile(file);
    graph.sendChangeMessage();
    EXPECT_TRUE(
        pumpMessagesUntil([&window] { return window.getName() == "Living Room.filtergraph - ZavoHost"; }));

    file.deleteFile();
    graph.sendChangeMessage();
    EXPECT_TRUE(pumpMessagesUntil([&window] { return window.getName() == "ZavoHost"; }));
}

TEST_F(MainHostWindowTest, TheAboutBoxNamesTheVersion)
{
    auto& window = host->openWindow(false);
    perform(window, MainHostWindow::cmdAbout);

    auto* about = dynamic_cast<juce::AlertWindow*>(topModalComponent());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->getName(), "Zavolane Host");
    // The window describes itself as its title, ". " and its message.
    const auto message = about->getDescription().fromFirstOccurrenceOf("Zavolane Host. ", false, false);
    EXPECT_TRUE(message.endsWith("\nVersion: 2.1.5")) << message;
    // Exactly one newline: a notice on one line, then the version line.
    EXPECT_EQ(message.indexOf("\n"), message.lastIndexOf("\n")) << "a one-line notice first";
    ASSERT_EQ(about->getNumButtons(), 1);
    pumpMessagesFor(300);
    saveScreenshot(getNativeWindow(*about), "about-box");

    about->triggerButtonClick("OK");
    // Clicking OK ends the modal state; the test then waits until no modal component is left.
    EXPECT_TRUE(pumpMessagesUntil([] { return topModalComponent() == nullptr; }));
}

TEST_F(MainHostWindowTest, AllWindowsForwardPutsEveryOtherWindowDirectlyBehindTheMainWindow)
{
    if (VirtualDisplay::get().getWindowManager() == "twm")
        GTEST_SKIP() << "twm raises no window on request";

    auto& window = host->openWindow(false);
    juce::DocumentWindow first("First plug-in", juce::Colours::darkblue, juce::DocumentWindow::closeButton);
    juce::DocumentWindow second("Second plug-in", juce::Colours::darkred, juce::DocumentWindow::closeButton);
    // Both windows get native title bars at the same place and are shown after the main window, so
    // they lie above it.
    for (auto* other : {&first, &second})
    {
        other->setUsingNativeTitleBar(true);
        other->setBounds(100, 100, 300, 200);
        other->setVisible(true);
    }
    pumpMessagesFor(300);
    // Collects the titles of this process's viewable windows in the display's order. The last
    // entry is the top window, as the check below it requires.
    const auto viewableOrder = []
    {
        std::vector<std::string> titles;
        for (const auto& shown : VirtualDisplay::get().listWindows())
            if (shown.processId == getpid() && shown.viewable)
                titles.push_back(shown.title);
        return titles;
    };
    ASSERT_EQ(viewableOrder().back(), "Second plug-in");

    // Every desktop component except the main window, in the desktop's order, then the main window
    // last, on top.
    std::vector<std::string> expected;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (desktop.getComponent(i) != &window)
            expected.push_back(desktop.getComponent(i)->getName().toStdString());
    expected.push_back("ZavoHost");

    perform(window, MainHostWindow::cmdAllWindowsForward);

    // Bottom to top: the others in the desktop's order, then the main window.
    EXPECT_TRUE(pumpMessagesUntil([&] { return viewableOrder() == expected; }, 3000))
        << ::testing::PrintToString(viewableOrder());
}

TEST_F(MainHostWindowTest, TheOpenAndSaveDialogsAreCentredOnTheWindowWhicheverWindowIsActive)
{
    // The plug-in list, in the screen's top left corner, is the active window when the
    // commands run, as after the user worked in it and then chose a command from the menu.
    auto& window = host->openWindow(true);
    // Placed: the window manager has put its frame around it, which moves it by the title bar,
    // and the window knows where it is now.
    const auto& display = VirtualDisplay::get();
    // True once the window's native window has a frame separate from itself, and the display's
    // screen position of its origin matches the position the window believes it has.
    const auto placed = [&]
    {
        const auto native = getNativeWindow(window);
        for (const auto& shown : display.listWindows())
            if (shown.id == native && shown.frame != native)
                return display.toScreen(native, 0, 0) ==
                       std::pair<int, int>(window.getScreenX(), window.getScreenY());
        return false;
    };
    // The result is ignored: with a window manager that adds no frame, the wait runs its full 5 s
    // and the test goes on.
    pumpMessagesUntil(placed, 5000);
    perform(window, MainHostWindow::cmdShowPluginList);
    auto& list = *window.getPluginListWindow();
    // As its opening does, or a click on its frame.
    const auto activateList = [&]
    {
        // Up to four tries. Each raises the list, gives it focus through the display and waits up
        // to 2 s for it to become active.
        for (int tries = 0; tries < 4 && !list.isActiveWindow(); ++tries)
        {
            list.toFront(true);
            display.giveFocus(getNativeWindow(list));
            pumpMessagesUntil([&list] { return list.isActiveWindow(); }, 2000);
        }
        return list.isActiveWindow();
    };

    const std::pair<juce::CommandID, const char*> commands[] = {
        {MainHostWindow::cmdOpenGraph, "open-dialog"},
        {MainHostWindow::cmdSaveGraphAs, "save-dialog"},
    };
    for (const auto& [command, picture] : commands)
    {
        SCOPED_TRACE(picture);
        // Each command needs the list active again, because the previous dialog took the focus.
        ASSERT_TRUE(activateList()) << "the window manager did not activate the plug-in list";
        perform(window, command);
        auto* dialog = dynamic_cast<juce::FileChooserDialogBox*>(topModalComponent());
        ASSERT_NE(dialog, nullptr) << "no file dialog";
        pumpMessagesFor(300);
        saveScreenshot(0, picture);
        // Where the window is now: the window manager may have moved it by its frame meanwhile.
        EXPECT_LE(dialog->getScreenBounds().getCentre().getDistanceFrom(window.getScreenBounds().getCentre()),
                  2)
            << dialog->getScreenBounds().toString() << " is not centred on "
            << window.getScreenBounds().toString();
        // Ends the dialog so the next round starts with no modal component.
        dialog->exitModalState(0);
        pumpMessagesFor(50);
    }
}
