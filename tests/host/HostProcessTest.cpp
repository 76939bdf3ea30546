#include "HostTestSupport.h"

#include <fcntl.h>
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
        EXPECT_EQ(host.waitForExit(), std::optional<int>(0)) << host.errorOutput();
        const auto settings = juce::parseXML(settingsFileIn(home));
        ASSERT_NE(settings, nullptr);
        EXPECT_NE(settings->getChildByAttribute("name", "mainWindowPos"), nullptr);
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
        const auto library = juce::File(ZAVO_SCAN_FIXTURES).getChildFile("ladspa/gate.so");
        EXPECT_TRUE(library.existsAsFile()) << library.getFullPathName();
        juce::XmlElement plugin("PLUGIN");
        plugin.setAttribute("name", "zavo_gate");
        plugin.setAttribute("format", "LADSPA");
        plugin.setAttribute("file", library.getFullPathName());
        plugin.setAttribute("uniqueId", juce::String::toHexString(4713));
        EXPECT_TRUE(folder.getChildFile("gated.filtergraph")
                        .replaceWithText("<FILTERGRAPH><FILTER uid=\"3\" x=\"0.5\" y=\"0.5\" useARA=\"0\">" +
                                         plugin.toString(juce::XmlElement::TextFormat().withoutHeader()) +
                                         "</FILTER></FILTERGRAPH>"));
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

TEST_F(HostProcessTest, APictureShowsTheMainWindowAtItsFirstSizeWithItsMenusAndTheTwoNodes)
{
    const auto home = homeFor("screenshot");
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
