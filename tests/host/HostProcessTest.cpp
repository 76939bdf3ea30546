#include "FilterGraphXml.h"
#include "HostTestSupport.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace zavo::test;

namespace
{
class HostProcessTest : public ::testing::Test
{
protected:
    void SetUp() override { ZAVO_SKIP_WITHOUT_DISPLAY(); }

    [[nodiscard]] juce::File homeFor(const juce::String& name) const { return folder.getChildFile(name); }

    static juce::File settingsFileIn(const juce::File& home)
    {
        return home.getChildFile(".ZavoHost/ZavoHost.settings");
    }

    /** Quits a desktop host with Ctrl+C from the terminal, as a user would; expects a clean end
        that wrote the window's place into the settings. */
    static void interruptAndExpectCleanEnd(HostProcess& host, const juce::File& home)
    {
        host.interrupt();
        expectCleanEnd(host, home);
    }

    /** Expects the host to end by itself with status 0, having written the window's place into
        the settings, as its shutdown does. */
    static void expectCleanEnd(HostProcess& host, const juce::File& home)
    {
        EXPECT_EQ(host.waitForExit(), std::optional<int>(0)) << host.errorOutput();
        EXPECT_NE(storedValue(home, "mainWindowPos"), std::nullopt);
    }

    /** Gives a step of input (keys, clicks) until done() answers true, at most four times: a
        program busy on a loaded machine may let the input pass before its window could take
        it. */
    static bool repeatUntil(const std::function<void()>& step, const std::function<bool()>& done)
    {
        for (int tries = 0; tries < 4; ++tries)
        {
            step();
            if (pumpMessagesUntil(done, 3000))
                return true;
        }
        return false;
    }

    /** A value of the settings file in home as it is now, or nothing when the key is absent. */
    static std::optional<juce::String> storedValue(const juce::File& home, const juce::String& key)
    {
        const auto settings = juce::parseXML(settingsFileIn(home));
        const auto* value = settings != nullptr ? settings->getChildByAttribute("name", key) : nullptr;
        if (value == nullptr)
            return std::nullopt;
        return value->getStringAttribute("val");
    }

    juce::File folder = makeTempFolder("processes");
};

/** A command line, and whether it starts the desktop program or ends with an error. */
struct LaunchRow
{
    const char* description;
    std::vector<std::string> arguments;
    bool desktop;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const LaunchRow& row, std::ostream* out)
{
    *out << '"' << row.description << '"';
}

const LaunchRow launchTable[] = {
    {"no arguments", {}, true},
    {"worker switch with an empty pipe name", {"--Zavopluginhost:"}, true},
    {"worker switch with blanks for a pipe name", {"--Zavopluginhost:", "   "}, true},
    {"worker switch with a pipe that does not exist", {"--Zavopluginhost:pzavomissing"}, false},
    {"worker switch, missing pipe and more words",
     {"--Zavopluginhost:pzavomissing", "graph.filtergraph"},
     false},
    {"worker switch after another word", {"graph.filtergraph", "--Zavopluginhost:pzavomissing"}, true},
    {"files to open", {"graph.filtergraph", "missing.filtergraph"}, true},
    {"unknown switches", {"--verbose", "-x", "--unknown=3"}, true},
};

class LaunchTest : public HostProcessTest, public ::testing::WithParamInterface<LaunchRow>
{
};
} // namespace

TEST_P(LaunchTest, TheCommandLineDecidesTheRole)
{
    const auto& row = GetParam();
    const auto home = homeFor("home");
    folder.getChildFile("graph.filtergraph").replaceWithText("<FILTERGRAPH/>");

    HostProcess host(row.arguments, home, folder);

    if (row.desktop)
    {
        ASSERT_TRUE(host.waitForWindow().has_value()) << host.errorOutput();
        interruptAndExpectCleanEnd(host, home);
    }
    else
    {
        EXPECT_EQ(host.waitForExit(), std::optional<int>(1));
        EXPECT_FALSE(host.showedWindow);
        EXPECT_FALSE(home.getChildFile(".ZavoHost").exists()) << "a worker never touches the user's settings";
        EXPECT_TRUE(host.errorOutput().contains("scan worker")) << host.errorOutput();
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, LaunchTest, ::testing::ValuesIn(launchTable));

TEST_F(HostProcessTest, TwoInstancesStartedOneAfterTheOtherBothRun)
{
    const auto home = homeFor("shared");
    HostProcess first({}, home, folder);
    ASSERT_TRUE(first.waitForWindow().has_value()) << first.errorOutput();
    HostProcess second({}, home, folder);
    ASSERT_TRUE(second.waitForWindow().has_value()) << second.errorOutput();
    EXPECT_TRUE(first.waitForWindow(100).has_value()) << "the first one still runs";

    interruptAndExpectCleanEnd(second, home);
    interruptAndExpectCleanEnd(first, home);
}

namespace
{
/** A graph of one node, the plug-in of the tests' LADSPA library "gate.so" (which waits for
    nothing unless the host is started with GatedGraph's environment); filterAttributes go into
    its FILTER element. */
juce::String gateGraphText(const juce::String& filterAttributes = {})
{
    const auto library = juce::File(ZAVO_SCAN_FIXTURES).getChildFile("ladspa/gate.so");
    EXPECT_TRUE(library.existsAsFile()) << library.getFullPathName();
    juce::XmlElement plugin("PLUGIN");
    plugin.setAttribute("name", "zavo_gate");
    plugin.setAttribute("format", "LADSPA");
    plugin.setAttribute("file", library.getFullPathName());
    plugin.setAttribute("uniqueId", juce::String::toHexString(4713));
    return "<FILTERGRAPH><FILTER uid=\"3\" x=\"0.5\" y=\"0.5\" useARA=\"0\" " + filterAttributes + ">" +
           plugin.toString(juce::XmlElement::TextFormat().withoutHeader()) + "</FILTER></FILTERGRAPH>";
}

/** A graph whose opening a test holds up: its one node is the gate plug-in of the tests' LADSPA
    library, which waits at the FIFO gate when a copy of the host started with gateEnvironment()
    opens the graph, until release() lets every waiting copy go. */
class GatedGraph
{
public:
    /** Writes "gated.filtergraph" and the gate into folder. */
    explicit GatedGraph(const juce::File& folder)
        : gate(folder.getChildFile("gate")), entered(folder.getChildFile("gate.entered"))
    {
        EXPECT_EQ(mkfifo(gate.getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_TRUE(folder.getChildFile("gated.filtergraph").replaceWithText(gateGraphText()));
    }

    [[nodiscard]] std::vector<std::string> gateEnvironment() const
    {
        return {"ZAVO_FIXTURE_GATE=" + gate.getFullPathName().toStdString()};
    }

    /** Waits until a copy waits at the gate; the sign is taken away for the next one. */
    [[nodiscard]] bool waitForACopyAtTheGate() const
    {
        const auto arrived = pumpMessagesUntil([this] { return entered.existsAsFile(); }, 20000);
        entered.deleteFile();
        return arrived;
    }

    /** Lets every copy waiting at the gate go on. */
    void release() const
    {
        const int handle = open(gate.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(handle, 0) << "nobody waits at the gate";
        if (handle >= 0)
            close(handle);
    }

private:
    const juce::File gate;
    const juce::File entered;
};

constexpr const char* skippedTitle = "No graph was opened";
} // namespace

TEST_F(HostProcessTest, CopiesStartedTogetherEachOpenTheirGraph)
{
    // Copies share the user's settings folder, where each marks the graph it opens.
    const auto home = homeFor("together");
    const GatedGraph gated(folder);
    folder.getChildFile("room.filtergraph").replaceWithText("<FILTERGRAPH/>");

    HostProcess first({"gated.filtergraph"}, home, folder, gated.gateEnvironment());
    ASSERT_TRUE(gated.waitForACopyAtTheGate()) << first.errorOutput();

    HostProcess second({"room.filtergraph"}, home, folder);
    EXPECT_TRUE(second.waitForWindowTitled("room.filtergraph - ZavoHost").has_value())
        << second.errorOutput();
    EXPECT_FALSE(second.findWindowTitled(skippedTitle).has_value());

    // Even the same graph, while the first copy is still opening it.
    HostProcess third({"gated.filtergraph"}, home, folder, gated.gateEnvironment());
    ASSERT_TRUE(gated.waitForACopyAtTheGate()) << third.errorOutput();
    EXPECT_FALSE(third.findWindowTitled(skippedTitle).has_value());

    gated.release();
    EXPECT_TRUE(first.waitForWindowTitled("gated.filtergraph - ZavoHost").has_value()) << first.errorOutput();
    EXPECT_TRUE(third.waitForWindowTitled("gated.filtergraph - ZavoHost").has_value()) << third.errorOutput();
    EXPECT_FALSE(first.findWindowTitled(skippedTitle).has_value());

    for (auto* host : {&third, &second, &first})
        interruptAndExpectCleanEnd(*host, home);
}

TEST_F(HostProcessTest, ACopyThatDiedOpeningItsGraphMakesTheNextStartSkipItOnce)
{
    const auto home = homeFor("crashed");
    const GatedGraph gated(folder);

    HostProcess crashing({"gated.filtergraph"}, home, folder, gated.gateEnvironment());
    ASSERT_TRUE(gated.waitForACopyAtTheGate()) << crashing.errorOutput();
    crashing.killNow();

    // The gate is still shut: a start that opened the graph would hang in it.
    HostProcess skipping({"gated.filtergraph"}, home, folder, gated.gateEnvironment());
    const auto warning = skipping.waitForWindowTitled(skippedTitle);
    ASSERT_TRUE(warning.has_value()) << skipping.errorOutput();
    EXPECT_TRUE(skipping.findWindowTitled("ZavoHost").has_value()) << "the main window shows no graph";
    pumpMessagesFor(300);
    saveScreenshot(warning->id, "startup-graph-skipped");
    interruptAndExpectCleanEnd(skipping, home);

    HostProcess retrying({"gated.filtergraph"}, home, folder);
    EXPECT_TRUE(retrying.waitForWindowTitled("gated.filtergraph - ZavoHost").has_value())
        << retrying.errorOutput();
    EXPECT_FALSE(retrying.findWindowTitled(skippedTitle).has_value());
    interruptAndExpectCleanEnd(retrying, home);
}

TEST_F(HostProcessTest, AnUnreadableSettingsFileIsKeptAsideAndTheHostStartsFromDefaults)
{
    const auto home = homeFor("corrupt");
    const auto settings = settingsFileIn(home);
    settings.getParentDirectory().createDirectory();
    const juce::String broken =
        "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"runMinimized\" val=\"1\"/>";
    settings.replaceWithText(broken, false, false, "\n");

    HostProcess host({}, home, folder);
    const auto window = host.waitForWindow();
    ASSERT_TRUE(window.has_value()) << host.errorOutput();
    EXPECT_TRUE(window->viewable) << "not minimised: the broken file's value was not taken";
    EXPECT_TRUE(host.errorOutput().contains("ZavoHost.settings.bad")) << host.errorOutput();
    const auto told = host.waitForWindowTitled("Settings not read");
    ASSERT_TRUE(told.has_value()) << "the window tells it too";
    pumpMessagesFor(300);
    saveScreenshot(0, "settings-not-read");

    interruptAndExpectCleanEnd(host, home);
    EXPECT_EQ(settings.getSiblingFile("ZavoHost.settings.bad").loadFileAsString(), broken);
}

TEST_F(HostProcessTest, TheWindowComesBackWhereItWasLeft)
{
    const auto home = homeFor("place");
    const auto settings = settingsFileIn(home);
    settings.getParentDirectory().createDirectory();
    settings.replaceWithText(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"mainWindowPos\" "
        "val=\"130 100 700 560 frame 20 1 5 1\"/>\n</PROPERTIES>\n");

    HostProcess host({}, home, folder);
    ASSERT_TRUE(host.waitForWindow().has_value()) << host.errorOutput();
    pumpMessagesFor(300);
    interruptAndExpectCleanEnd(host, home);

    const auto stored = juce::parseXML(settings);
    ASSERT_NE(stored, nullptr);
    const auto* value = stored->getChildByAttribute("name", "mainWindowPos");
    ASSERT_NE(value, nullptr);
    const auto place = juce::StringArray::fromTokens(value->getStringAttribute("val"), false);
    ASSERT_GE(place.size(), 4) << value->getStringAttribute("val");
    // The framework can apply the place before or after the window manager has reported its
    // frame, so the window comes back at its place and size give or take that frame: the one
    // the stored state names ("frame" top left bottom right), or where the window manager
    // reports none (twm), the one the state the host started from named. A window the host
    // did not place would come back centred at 600 x 500.
    const auto hasFrame = place.size() == 9 && place[4] == "frame";
    const auto top = hasFrame ? place[5].getIntValue() : 20;
    const auto left = hasFrame ? place[6].getIntValue() : 1;
    const auto bottom = hasFrame ? place[7].getIntValue() : 5;
    const auto right = hasFrame ? place[8].getIntValue() : 1;
    const auto near = [](const juce::String& token, int expected, int frame)
    { return token.getIntValue() <= expected && token.getIntValue() >= expected - frame; };
    EXPECT_TRUE(near(place[0], 130, left)) << place[0];
    EXPECT_TRUE(near(place[1], 100, top)) << place[1];
    EXPECT_TRUE(near(place[2], 700, left + right)) << place[2];
    EXPECT_TRUE(near(place[3], 560, top + bottom)) << place[3];
}

TEST_F(HostProcessTest, ADeviceSavedWithoutItsChannelsOpensTwoEachWayAndIsSavedWithThem)
{
    // As earlier versions stored a device picked in the dialog: its name, no channels. The
    // null device offers as many channels as asked for, as a sound server's "default" offers dozens.
    const auto home = homeFor("device-without-channels");
    home.createDirectory();
    installNullAudioDevices(home);
    {
        juce::PropertiesFile settings(settingsFileIn(home), getUserSettingsOptions());
        settings.setValue(settingsKeys::audioDeviceState,
                          "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"default\" "
                          "audioInputDeviceName=\"default\"/>");
        ASSERT_TRUE(settings.save());
    }

    HostProcess host({}, home, folder);
    const auto window = host.waitForWindow();
    ASSERT_TRUE(window.has_value()) << host.errorOutput();

    // Ctrl+A, then Escape: the dialog closes and the device's state is stored as it is.
    const auto& display = VirtualDisplay::get();
    std::optional<VirtualDisplay::Window> dialog;
    for (int tries = 0; tries < 4 && !dialog.has_value(); ++tries)
    {
        display.giveFocus(window->id);
        display.pressKey("a", true);
        dialog = host.waitForWindowTitled("Audio Settings", 3000);
    }
    ASSERT_TRUE(dialog.has_value()) << host.errorOutput();
    for (int tries = 0; tries < 4 && host.findWindowTitled("Audio Settings").has_value(); ++tries)
    {
        display.giveFocus(dialog->id);
        display.pressKey("Escape");
        pumpMessagesUntil([&] { return !host.findWindowTitled("Audio Settings").has_value(); }, 3000);
    }
    ASSERT_FALSE(host.findWindowTitled("Audio Settings").has_value()) << "Escape closes the dialog";
    std::unique_ptr<juce::XmlElement> stored;
    EXPECT_TRUE(pumpMessagesUntil(
        [&]
        {
            stored = juce::PropertiesFile(settingsFileIn(home), getUserSettingsOptions())
                         .getXmlValue(settingsKeys::audioDeviceState);
            return stored != nullptr && stored->hasAttribute("audioDeviceOutChans");
        },
        10000))
        << (stored != nullptr ? stored->toString() : juce::String("<absent>"));
    if (stored != nullptr)
    {
        EXPECT_EQ(stored->getStringAttribute("audioDeviceInChans"), "11");
        EXPECT_EQ(stored->getStringAttribute("audioDeviceOutChans"), "11");
    }
    interruptAndExpectCleanEnd(host, home);
}

TEST_F(HostProcessTest, APictureShowsTheMainWindowAtItsFirstSizeWithItsMenusAndTheTwoNodes)
{
    // At the first start, on a "default" device of many channels, as a sound server offers.
    const auto home = homeFor("screenshot");
    home.createDirectory();
    installNullAudioDevices(home);
    HostProcess host({}, home, folder);
    const auto window = host.waitForWindow();
    ASSERT_TRUE(window.has_value()) << host.errorOutput();

    // The menu bar's four names on top, white in an active window and grey in another; below
    // it the graph, between the bar and the 20-pixel status strip, with the input node a tenth
    // of the way down and the output node nine tenths, both centred, and nothing else written
    // on it.
    constexpr int barHeight = 24;
    const juce::Rectangle<int> graph(0, barHeight, 600, 500 - barHeight - 20);
    const auto text = near(juce::Colours::white, 24);
    const auto nodeText = [&](const juce::Image& picture, float fraction)
    {
        return countPixels(
            picture, juce::Rectangle<int>(120, 40).withCentre(graph.getRelativePoint(0.5f, fraction)), text);
    };
    juce::Image picture;
    pumpMessagesUntil(
        [&]
        {
            picture = takePicture(window->id);
            return picture.isValid() && nodeText(picture, 0.1f) > 0 && nodeText(picture, 0.9f) > 0;
        },
        10000);
    saveScreenshot(window->id, "main-window");
    ASSERT_TRUE(picture.isValid());
    EXPECT_EQ(picture.getBounds(), (juce::Rectangle<int>(0, 0, 600, 500)))
        << "nothing stored: the first size";

    const auto light = [](juce::Colour pixel) { return pixel.getBrightness() > 0.5f; };
    EXPECT_GT(countPixels(picture, {0, 0, 600, barHeight}, light), 100) << "File, Plugins, Options, Windows";
    const auto onNodes = nodeText(picture, 0.1f) + nodeText(picture, 0.9f);
    EXPECT_GT(nodeText(picture, 0.1f), 100) << "the input node";
    EXPECT_GT(nodeText(picture, 0.9f), 100) << "the output node";
    EXPECT_EQ(countPixels(picture, graph, text), onNodes) << "no other text on the graph";

    interruptAndExpectCleanEnd(host, home);
}

TEST_F(HostProcessTest, ATerminationRequestQuitsAsAnInterruptDoesAndKeepsTheSettings)
{
    const auto home = homeFor("terminated");
    HostProcess host({}, home, folder);
    ASSERT_TRUE(host.waitForWindow().has_value()) << host.errorOutput();
    pumpMessagesFor(300);

    host.terminate();
    expectCleanEnd(host, home);
}

TEST_F(HostProcessTest, TwoCopiesKeepEachOthersSettings)
{
    const auto home = homeFor("two-copies");
    const auto graphOfB = folder.getChildFile("b.filtergraph");
    const auto graphOfA = folder.getChildFile("a.filtergraph");
    for (const auto& graph : {graphOfA, graphOfB})
        ASSERT_TRUE(graph.replaceWithText("<FILTERGRAPH/>"));
    const auto recentFiles = [&home]
    { return storedValue(home, "recentFilterGraphFiles").value_or("<absent>"); };

    // B starts first, with its graph; its recent list reaches the file.
    HostProcess copyB({graphOfB.getFullPathName().toStdString()}, home, folder);
    ASSERT_TRUE(copyB.waitForWindowTitled("b.filtergraph - ZavoHost").has_value()) << copyB.errorOutput();
    ASSERT_TRUE(pumpMessagesUntil([&] { return recentFiles() == graphOfB.getFullPathName(); }, 10000))
        << recentFiles();

    // A opens another graph and quits.
    HostProcess copyA({graphOfA.getFullPathName().toStdString()}, home, folder);
    ASSERT_TRUE(copyA.waitForWindowTitled("a.filtergraph - ZavoHost").has_value()) << copyA.errorOutput();
    const auto bothGraphs = graphOfA.getFullPathName() + "\n" + graphOfB.getFullPathName();
    ASSERT_TRUE(pumpMessagesUntil([&] { return recentFiles() == bothGraphs; }, 10000)) << recentFiles();
    interruptAndExpectCleanEnd(copyA, home);

    // B, started before A wrote, quits after a change of its own: its window moved.
    const auto placeOfA = storedValue(home, "mainWindowPos");
    const auto windowOfB = copyB.waitForWindowTitled("b.filtergraph - ZavoHost");
    ASSERT_TRUE(windowOfB.has_value());
    VirtualDisplay::get().moveWindow(windowOfB->id, 40, 30);
    pumpMessagesFor(500);
    interruptAndExpectCleanEnd(copyB, home);
    EXPECT_EQ(recentFiles(), bothGraphs) << "A's graph is still the most recent one";
    EXPECT_NE(storedValue(home, "mainWindowPos"), placeOfA) << "B's own change was written";

    // So the next start opens A's graph.
    HostProcess next({}, home, folder);
    EXPECT_TRUE(next.waitForWindowTitled("a.filtergraph - ZavoHost").has_value()) << next.errorOutput();
    interruptAndExpectCleanEnd(next, home);
}

namespace
{
/** A window of the running host other than the main window, and how it comes up. */
struct QuitKeyRow
{
    const char* description;
    /** The window's title. */
    const char* title;
    /** Prepares the host's home and the working folder; the arguments to start the host with. */
    std::function<std::vector<std::string>(const juce::File& home, const juce::File& folder)> prepare;
    /** Ctrl+P in the main window opens it; else it comes up by itself. */
    bool openedWithCtrlP;
};

void PrintTo(const QuitKeyRow& row, std::ostream* out)
{
    *out << '"' << row.description << '"';
}

const QuitKeyRow quitKeyTable[] = {
    {"the plug-in list", "Available Plugins",
     [](const juce::File&, const juce::File&) { return std::vector<std::string>(); }, true},
    {"a plug-in window", "zavo_gate (LADSPA)",
     [](const juce::File&, const juce::File& folder)
     {
         // The graph opens the plug-in's window, to the right of the main window.
         const auto graph = folder.getChildFile("window.filtergraph");
         EXPECT_TRUE(graph.replaceWithText(
             gateGraphText("uiLastX_Normal=\"960\" uiLastY_Normal=\"60\" uiopen_Normal=\"1\"")));
         return std::vector<std::string>{graph.getFullPathName().toStdString()};
     },
     false},
    {"a warning", "Settings not read",
     [](const juce::File& home, const juce::File&)
     {
         const auto settings = home.getChildFile(".ZavoHost/ZavoHost.settings");
         settings.getParentDirectory().createDirectory();
         EXPECT_TRUE(settings.replaceWithText("<PROPERTIES><VALUE name="));
         return std::vector<std::string>();
     },
     false},
};

class QuitKeyTest : public HostProcessTest, public ::testing::WithParamInterface<QuitKeyRow>
{
};
} // namespace

TEST_P(QuitKeyTest, CtrlQQuitsFromEveryWindowOfTheHost)
{
    const auto& row = GetParam();
    const auto home = homeFor("quit-key");
    home.createDirectory();
    const auto& display = VirtualDisplay::get();

    HostProcess host(row.prepare(home, folder), home, folder);
    const auto mainWindow = host.waitForWindow();
    ASSERT_TRUE(mainWindow.has_value()) << host.errorOutput();
    std::optional<VirtualDisplay::Window> window;
    if (row.openedWithCtrlP)
        ASSERT_TRUE(repeatUntil(
            [&]
            {
                display.giveFocus(mainWindow->id);
                display.pressKey("p", true);
            },
            [&] { return (window = host.findWindowTitled(row.title)).has_value(); }))
            << host.errorOutput();
    else
        ASSERT_TRUE((window = host.waitForWindowTitled(row.title)).has_value()) << host.errorOutput();

    // The quit sequence closes the window, or dismisses the dialog, and the host ends: nothing
    // was changed, so nothing asks to save.
    EXPECT_TRUE(repeatUntil(
        [&]
        {
            if (const auto stillThere = host.findWindowTitled(row.title))
            {
                display.giveFocus(stillThere->id);
                display.pressKey("q", true);
            }
        },
        [&] { return host.waitForExit(0).has_value(); }))
        << "Ctrl+Q in " << row.description << " did not quit";
    expectCleanEnd(host, home);
}

INSTANTIATE_TEST_SUITE_P(Windows, QuitKeyTest, ::testing::ValuesIn(quitKeyTable),
                         [](const auto& rowInfo)
                         {
                             auto name = juce::String(rowInfo.param.description).toLowerCase();
                             name = name.replace(" ", "_").replace("-", "_");
                             return name.toStdString();
                         });

namespace
{
/** A test plug-in that hangs its scan, and how the user quits while it hangs. */
struct HangingScanRow
{
    /** Hangs while its module opens, or once it is open and held by the host (whose end
        unloads the modules it holds). */
    const char* plugin;
    /** Ctrl+Q in the scan's progress window, else the main window's close button. */
    bool quitWithCtrlQ;
};

void PrintTo(const HangingScanRow& row, std::ostream* out)
{
    *out << '"' << row.plugin << '"';
}

class HangingScanTest : public HostProcessTest, public ::testing::WithParamInterface<HangingScanRow>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Fixtures, HangingScanTest,
    ::testing::Values(HangingScanRow{"hang.vst3", false}, HangingScanRow{"hangLater.vst3", true}),
    [](const auto& rowInfo)
    { return juce::File(rowInfo.param.plugin).getFileNameWithoutExtension().toStdString(); });

TEST_P(HangingScanTest, APluginThatHangsItsScanInTheHostNeitherFreezesNorEndsTheProgram)
{
    const juce::String pluginName(GetParam().plugin);
    const auto home = homeFor("hanging-scan");
    const auto plugins = home.getChildFile("plug-ins");
    ASSERT_TRUE(juce::File(ZAVO_SCAN_FIXTURES)
                    .getChildFile(pluginName)
                    .copyDirectoryTo(plugins.getChildFile(pluginName)));
    // A second folder holds a file that only looks like a plug-in; the framework scans the
    // folders' files last first, so it is scanned, and fails, before the plug-in hangs.
    const auto broken =
        home.getChildFile("broken plug-ins").getChildFile("broken.vst3/Contents/x86_64-linux/broken.so");
    ASSERT_TRUE(broken.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(broken.replaceWithText("no plug-in"));
    {
        // The scan's folders are the ones the user chose last time; the scan mode is the default.
        juce::PropertiesFile settings(settingsFileIn(home), getUserSettingsOptions());
        settings.setValue("lastPluginScanPath_VST3",
                          plugins.getFullPathName() + ";" +
                              home.getChildFile("broken plug-ins").getFullPathName());
        ASSERT_TRUE(settings.save());
    }
    const auto crashRecord = settingsFileIn(home).getSiblingFile("RecentlyCrashedPluginsList");
    const auto& display = VirtualDisplay::get();

    HostProcess host({}, home, folder);
    const auto mainWindow = host.waitForWindow();
    ASSERT_TRUE(mainWindow.has_value()) << host.errorOutput();

    // As a user does it: Ctrl+P, "Options...", the VST3 scan (third from the end of the menu),
    // then "Scan" in the folder dialog.
    const auto startScan = [&]
    {
        std::optional<VirtualDisplay::Window> list;
        ASSERT_TRUE(repeatUntil(
            [&]
            {
                display.giveFocus(mainWindow->id);
                display.pressKey("p", true);
            },
            [&] { return (list = host.findWindowTitled("Available Plugins")).has_value(); }))
            << host.errorOutput();

        std::optional<VirtualDisplay::Window> folders;
        ASSERT_TRUE(repeatUntil(
            [&]
            {
                // The options button is along the list's bottom edge, at its left.
                const auto [buttonX, buttonY] = display.toScreen(list->id, 30, list->height - 18);
                ASSERT_EQ(display.click(buttonX, buttonY), "");
                if (!pumpMessagesUntil([&] { return host.findWindowTitled("menu").has_value(); }, 3000))
                    return;
                // A menu item takes a click once the pointer has rested on it; the items are
                // 22 pixels high.
                const auto menu = *host.findWindowTitled("menu");
                const auto [itemX, itemY] = display.toScreen(menu.id, 40, menu.height - 2 - 11 - 2 * 22);
                display.movePointer(itemX, itemY);
                pumpMessagesFor(300);
                ASSERT_EQ(display.click(itemX, itemY), "");
            },
            [&] { return (folders = host.findWindowTitled("Select folders to scan...")).has_value(); }));

        ASSERT_TRUE(repeatUntil(
            [&]
            {
                display.giveFocus(folders->id);
                display.pressKey("Return");
            },
            [&] { return !host.findWindowTitled("Select folders to scan...").has_value(); }));
        ASSERT_TRUE(
            pumpMessagesUntil([&] { return crashRecord.loadFileAsString().contains(pluginName); }, 10000))
            << "the scan reached the plug-in";
    };

    ASSERT_NO_FATAL_FAILURE(startScan());
    // "Cancel" (Escape) answers while the plug-in still hangs, with word that a restart frees it.
    const auto progress = host.waitForWindowTitled("Scanning for plug-ins...");
    ASSERT_TRUE(progress.has_value());
    ASSERT_TRUE(repeatUntil(
        [&]
        {
            display.giveFocus(progress->id);
            display.pressKey("Escape");
        },
        [&] { return !host.findWindowTitled("Scanning for plug-ins...").has_value(); }));
    // Then the framework's word on the broken file and the host's on the hanging plug-in come
    // one at a time, each taking the keyboard: two at once would leave the one below
    // unanswerable, whichever the window manager shows on top.
    const auto openDialogs = [&]
    {
        std::vector<VirtualDisplay::Window> open;
        for (const auto* title : {"Scan complete", "Plug-in scan"})
            if (const auto dialog = host.findWindowTitled(title))
                open.push_back(*dialog);
        return open;
    };
    std::vector<std::string> answered;
    for (int turn = 0; turn < 2; ++turn)
    {
        ASSERT_TRUE(pumpMessagesUntil([&] { return !openDialogs().empty(); }, 5000)) << host.errorOutput();
        const auto dialog = openDialogs().front();
        // A second dialog stacked on this one comes within the same pass of the program's loop.
        EXPECT_FALSE(pumpMessagesUntil([&] { return openDialogs().size() > 1; }, 1000))
            << "a second dialog over " << dialog.title;
        if (turn == 0)
            saveScreenshot(0, "scan-cancelled-first-dialog");
        ASSERT_TRUE(repeatUntil(
            [&]
            {
                display.giveFocus(dialog.id);
                display.pressKey("Return");
            },
            [&] { return !host.findWindowTitled(dialog.title).has_value(); }))
            << dialog.title << " does not take its answer";
        answered.push_back(dialog.title);
    }
    EXPECT_EQ(answered, (std::vector<std::string>{"Scan complete", "Plug-in scan"}));

    // Quitting while the plug-in hangs again, with the main window's close button or with
    // Ctrl+Q in the progress window, ends the program cleanly: the quit sequence stops the
    // scan first.
    ASSERT_NO_FATAL_FAILURE(startScan());
    EXPECT_TRUE(repeatUntil(
        [&]
        {
            const auto progressNow = host.findWindowTitled("Scanning for plug-ins...");
            if (!GetParam().quitWithCtrlQ)
                display.askToClose(mainWindow->id);
            else if (progressNow.has_value())
            {
                display.giveFocus(progressNow->id);
                display.pressKey("q", true);
            }
        },
        [&] { return !host.findWindowTitled("Scanning for plug-ins...").has_value(); }));
    expectCleanEnd(host, home);
    EXPECT_FALSE(host.errorOutput().contains("killing thread")) << host.errorOutput();
}

namespace
{
/** Something other than a regular file where the host looks for a file: in the settings file's
    place or named as the graph to open. */
struct NotRegularRow
{
    const char* description;
    bool asSettings;
    bool fifo;
    /** The title of the window that tells the user. */
    const char* title;
    const char* reason;
    /** Whether a termination request ends the host afterwards, else an interrupt. */
    bool terminate;
};

void PrintTo(const NotRegularRow& row, std::ostream* out)
{
    *out << '"' << row.description << '"';
}

const NotRegularRow notRegularTable[] = {
    {"a FIFO as the settings file", true, true, "Settings not read", "it is a FIFO, not a regular file",
     true},
    {"a folder as the settings file", true, false, "Settings not read", "it is a folder, not a regular file",
     false},
    {"a FIFO as the graph named", false, true, "Graph not opened", "it is a FIFO, not a regular file", false},
    {"a folder as the graph named", false, false, "Graph not opened", "it is a folder, not a regular file",
     true},
};

class NotRegularFileTest : public HostProcessTest, public ::testing::WithParamInterface<NotRegularRow>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Places, NotRegularFileTest, ::testing::ValuesIn(notRegularTable));

// Before, a FIFO held the host before its first window (settings) or left it unpainted (graph),
// deaf to Ctrl+C and to a termination request; a folder was named only on the error output
// (settings) or not at all (graph).
TEST_P(NotRegularFileTest, IsRefusedInAWindowAndTheHostRunsOnWithoutTouchingIt)
{
    const auto& row = GetParam();
    const auto home = homeFor("not-regular");
    const auto place = row.asSettings ? settingsFileIn(home) : folder.getChildFile("named.filtergraph");
    ASSERT_TRUE(place.getParentDirectory().createDirectory().wasOk());
    if (row.fifo)
    {
        ASSERT_EQ(mkfifo(place.getFullPathName().toRawUTF8(), 0600), 0);
    }
    else
    {
        ASSERT_TRUE(place.createDirectory().wasOk());
        ASSERT_TRUE(place.getChildFile("mine.txt").replaceWithText("the user's"));
    }
    const auto isUntouched = [&row](const juce::File& file)
    {
        return row.fifo ? std::filesystem::is_fifo(file.getFullPathName().toStdString())
                        : file.getChildFile("mine.txt").loadFileAsString() == "the user's";
    };

    HostProcess host(row.asSettings ? std::vector<std::string>{}
                                    : std::vector<std::string>{"named.filtergraph"},
                     home, folder);
    const auto told = host.waitForWindowTitled(row.title, 20000);
    ASSERT_TRUE(told.has_value()) << host.errorOutput();
    EXPECT_TRUE(host.findWindowTitled("ZavoHost").has_value()) << "the main window, with a new graph";
    EXPECT_TRUE(host.errorOutput().contains(place.getFullPathName() +
                                            (row.asSettings ? " could not be read (" : ": ") + row.reason))
        << host.errorOutput();
    pumpMessagesFor(300);
    saveScreenshot(0, std::string("not-regular-") + (row.fifo ? "fifo" : "folder") + "-as-" +
                          (row.asSettings ? "settings" : "graph"));

    // The message goes with Return, as the window takes input.
    const auto& display = VirtualDisplay::get();
    bool dismissed = false;
    for (int tries = 0; tries < 4 && !dismissed; ++tries)
    {
        display.giveFocus(told->id);
        display.pressKey("Return");
        dismissed = pumpMessagesUntil([&] { return !host.findWindowTitled(row.title).has_value(); }, 3000);
    }
    EXPECT_TRUE(dismissed);

    if (row.terminate)
        host.terminate();
    else
        host.interrupt();
    expectCleanEnd(host, home);

    if (row.asSettings)
    {
        EXPECT_TRUE(isUntouched(place.getSiblingFile("ZavoHost.settings.bad"))) << "kept aside as it was";
        EXPECT_TRUE(std::filesystem::is_regular_file(place.getFullPathName().toStdString()))
            << "the settings were written into a file of their own";
    }
    else
    {
        EXPECT_TRUE(isUntouched(place));
    }
}

namespace
{
/** A graph file made to be slow to read, and whether the host opens it (else it refuses it). */
struct CraftedGraphRow
{
    const char* name;
    std::function<std::string()> text;
    bool opens;
};

void PrintTo(const CraftedGraphRow& row, std::ostream* out)
{
    *out << '"' << row.name << '"';
}

std::string repeatedText(const std::string& piece, size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

/** One attribute of a million entities: 5 MB. */
std::string entitiesInOneAttribute()
{
    return "<FILTERGRAPH note=\"" + repeatedText("&amp;", 1000000) + "\"/>";
}

const CraftedGraphRow craftedGraphTable[] = {
    {"EntitiesInOneAttribute", entitiesInOneAttribute, true},
    {"EntitiesInText", [] { return "<FILTERGRAPH>" + repeatedText("&amp;", 1000000) + "</FILTERGRAPH>"; },
     true},
    {"DistinctAttributeNames",
     []
     {
         std::string text = "<FILTERGRAPH>";
         for (int i = 0; i < 1000000; ++i)
             text += "<E n" + std::to_string(i) + "=\"\"/>";
         return text + "</FILTERGRAPH>";
     },
     false},
};

class CraftedGraphTest : public HostProcessTest, public ::testing::WithParamInterface<CraftedGraphRow>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Shapes, CraftedGraphTest, ::testing::ValuesIn(craftedGraphTable),
                         [](const auto& rowInfo) { return std::string(rowInfo.param.name); });

// Before, reading such a file took time growing with the square of its size: minutes for these.
TEST_P(CraftedGraphTest, IsOpenedOrRefusedWithinSeconds)
{
    const auto& row = GetParam();
    const auto home = homeFor("crafted");
    const auto text = row.text();
    ASSERT_TRUE(folder.getChildFile("crafted.filtergraph").replaceWithData(text.data(), text.size()));

    HostProcess host({"crafted.filtergraph"}, home, folder);
    // Far more than the reading takes on a loaded machine, far less than the quadratic reading.
    const auto shown = host.waitForWindowTitled(
        row.opens ? "crafted.filtergraph - ZavoHost" : "Failed to open file...", 30000);
    ASSERT_TRUE(shown.has_value()) << host.errorOutput();
    interruptAndExpectCleanEnd(host, home);
}

// Before, the reading of one attribute ran for minutes on the message thread, and an interrupt
// was only noted for the message loop that it never returned to.
TEST_F(HostProcessTest, AnInterruptWhileAGraphIsReadEndsTheHostAndTheReading)
{
    const auto home = homeFor("interrupted");
    // The largest file the host reads, one attribute of entities.
    const auto entities = static_cast<size_t>(filterGraphXml::maxFileBytes - 64) / 5;
    const auto text = "<FILTERGRAPH note=\"" + repeatedText("&amp;", entities) + "\"/>";
    const auto graph = folder.getChildFile("large.filtergraph");
    ASSERT_TRUE(graph.replaceWithData(text.data(), text.size()));

    // Once the host has read half the file, the rest and the whole text are still to be read.
    HostProcess host({"large.filtergraph"}, home, folder);
    const auto bytesRead = [&host]
    {
        const auto io = juce::File("/proc/" + juce::String(host.processId) + "/io").loadFileAsString();
        return io.fromFirstOccurrenceOf("rchar:", false, false).getLargeIntValue();
    };
    ASSERT_TRUE(pumpMessagesUntil([&] { return bytesRead() > filterGraphXml::maxFileBytes / 2; }, 20000))
        << host.errorOutput();
    host.interrupt();

    EXPECT_EQ(host.waitForExit(15000), std::optional<int>(0)) << host.errorOutput();
    EXPECT_FALSE(storedValue(home, "recentFilterGraphFiles").value_or("").contains(graph.getFileName()))
        << "the reading stopped: the graph was not opened";
}
