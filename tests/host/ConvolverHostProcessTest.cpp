// The ZavoHost program with the built ZavoConvolver in its graph, as a user runs them together.

#include "HostSupport.h"
#include "HostTestSupport.h"
#include "InternalPluginFormat.h"
#include "RecentGraphFiles.h"
#include "TappedAudioDevices.h"
#include "UserSettings.h"

#include <numeric>

using namespace zavo::test;
using namespace zavo::host;

namespace
{
/** A graph file holding one node of type, given state as the host saved it. */
juce::String graphWithOneNode(const juce::PluginDescription& type, const juce::MemoryBlock& state)
{
    juce::XmlElement graph("FILTERGRAPH");
    auto* filter = graph.createNewChildElement("FILTER");
    filter->setAttribute("uid", 2);
    filter->setAttribute("x", 0.5);
    filter->setAttribute("y", 0.5);
    filter->addChildElement(type.createXml().release());
    filter->createNewChildElement("STATE")->addTextElement(state.toBase64Encoding());
    return graph.toString();
}

/** Whether the processor log that the plug-in writes in home holds text. */
bool processorLogHolds(const juce::File& home, const juce::String& text)
{
    for (const auto& entry :
         juce::RangedDirectoryIterator(home.getChildFile(".config/Zavoc_Logger"), false, "Zavoc_log*.txt"))
        if (entry.getFile().loadFileAsString().contains(text))
            return true;
    return false;
}
} // namespace

TEST(ConvolverHostProcess, QuitsWhenTheConvolversSavedStateNamesAFifo)
{
    ZAVO_SKIP_WITHOUT_DISPLAY();
    const auto folder = makeTempFolder("fifo-graph");
    const auto fifo = folder.getChildFile("pipe.wav");
    ASSERT_TRUE(makeFifo(fifo));

    // A graph from someone else: its ZavoConvolver node's state names a FIFO in slot 0.
    const auto types = scanBundle();
    ASSERT_EQ(types.size(), 1);
    juce::MemoryBlock state;
    {
        juce::String error;
        const auto instance = createInstance(*types[0], error);
        ASSERT_NE(instance, nullptr) << error;
        state = withComponentState(*instance, toBytes(withFileInFirstSlot(getPluginState(*instance), fifo)));
    }
    const auto graph = folder.getChildFile("fifo.filtergraph");
    ASSERT_TRUE(graph.replaceWithText(graphWithOneNode(*types[0], state)));

    const auto home = folder.getChildFile("home");
    HostProcess host({graph.getFullPathName().toStdString()}, home, folder);
    ASSERT_TRUE(host.waitForWindow().has_value()) << host.errorOutput();
    // The plug-in has taken the state: its load of slot 0 has ended, refused.
    EXPECT_TRUE(pumpMessagesUntil([&home] { return processorLogHolds(home, "FIR filter latency"); }, 10000));

    host.interrupt();
    EXPECT_EQ(host.waitForExit(), std::optional<int>(0)) << host.errorOutput();
}

//==============================================================================
namespace
{
/** The steady frame the signal device plays in. */
constexpr float signalLeft = 0.25f;
constexpr float signalRight = -0.125f;

/** How a graph comes to be open in the running program. */
enum class Road
{
    argument,  ///< named on the command line
    lastFile,  ///< the graph used last, opened at start
    reopenMenu ///< File > "Open recent file", over a graph whose nodes have the same identifiers
};

/** A graph as the host saves it: the audio input node (1) and the audio output node (2), and,
    given a type, a node of it (3) between them on both channels, with state. */
juce::String ioGraph(const juce::PluginDescription* type = nullptr, const juce::MemoryBlock& state = {})
{
    juce::XmlElement graph("FILTERGRAPH");
    const InternalPluginFormat internal;
    const auto addNode = [&graph](int uid, const juce::PluginDescription& description, double y)
    {
        auto* filter = graph.createNewChildElement("FILTER");
        filter->setAttribute("uid", uid);
        filter->setAttribute("x", 0.5);
        filter->setAttribute("y", y);
        filter->addChildElement(description.createXml().release());
        return filter;
    };
    const auto connect = [&graph](int source, int destination)
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            auto* cable = graph.createNewChildElement("CONNECTION");
            cable->setAttribute("srcFilter", source);
            cable->setAttribute("srcChannel", channel);
            cable->setAttribute("dstFilter", destination);
            cable->setAttribute("dstChannel", channel);
        }
    };

    addNode(1, internal.getNodeTypes()[0], 0.1);
    addNode(2, internal.getNodeTypes()[1], 0.9);
    if (type == nullptr)
    {
        connect(1, 2);
        return graph.toString();
    }
    addNode(3, *type, 0.5)->createNewChildElement("STATE")->addTextElement(state.toBase64Encoding());
    connect(1, 3);
    connect(3, 2);
    return graph.toString();
}

/** What the convolver holding makeImpulse, at a slot gain of gainDb, plays for the steady signal:
    each channel's impulse summed, with the automatic gain. */
std::pair<float, float> convolvedSignal(double gainDb)
{
    const auto impulse = makeImpulse();
    const auto gain = getAutomaticGain(impulse) * juce::Decibels::decibelsToGain(gainDb);
    const auto sum = [](const std::vector<float>& path)
    { return std::accumulate(path.begin(), path.end(), 0.0); };
    return {static_cast<float>(signalLeft * sum(impulse[0]) * gain),
            static_cast<float>(signalRight * sum(impulse[1]) * gain)};
}

struct PlaybackRow
{
    const char* name;
    bool doublePrecision;
    bool withConvolver;
    Road road;
};

const PlaybackRow playbackTable[] = {
    {"inputToOutputIn64BitsFromTheCommandLine", true, false, Road::argument},
    {"inputToOutputIn64BitsReopened", true, false, Road::reopenMenu},
    {"convolverIn64BitsFromTheCommandLine", true, true, Road::argument},
    {"convolverIn64BitsAsTheLastFile", true, true, Road::lastFile},
    {"convolverIn64BitsReopened", true, true, Road::reopenMenu},
    {"convolverIn32BitsReopened", false, true, Road::reopenMenu},
};

class GraphPlaybackProcessTest : public ::testing::TestWithParam<PlaybackRow>
{
protected:
    void SetUp() override { ZAVO_SKIP_WITHOUT_DISPLAY(); }

    /** The graph file name, holding the convolver at gainDb when the row has one. */
    juce::File writeGraph(const juce::String& name, double gainDb)
    {
        const auto file = folder.getChildFile(name + ".filtergraph");
        if (!GetParam().withConvolver)
        {
            EXPECT_TRUE(file.replaceWithText(ioGraph()));
            return file;
        }

        const auto types = scanBundle();
        EXPECT_EQ(types.size(), 1);
        juce::String error;
        const auto instance = createInstance(*types[0], error);
        EXPECT_NE(instance, nullptr) << error;
        if (instance == nullptr)
            return file;
        auto state = withFileInFirstSlot(getPluginState(*instance), impulse);
        getParameterEntry(state, "Gain_0").setProperty("value", gainDb, nullptr);
        EXPECT_TRUE(file.replaceWithText(ioGraph(types[0], withComponentState(*instance, toBytes(state)))));
        return file;
    }

    /** What the graph written at gainDb plays. */
    [[nodiscard]] std::pair<float, float> expectedOutput(double gainDb) const
    {
        return GetParam().withConvolver ? convolvedSignal(gainDb) : std::make_pair(signalLeft, signalRight);
    }

    juce::File folder = makeTempFolder("graph-playback");
    juce::File impulse = writeImpulse();
};

/** Opens the second entry of File > "Open recent file" in the program's main window, as a hand on
    the mouse does; false when the menus did not show. */
bool openSecondRecentFile(HostProcess& host, const VirtualDisplay::Window& mainWindow)
{
    const auto& display = VirtualDisplay::get();
    // A menu item takes a click once the pointer has rested on it; items are 22 pixels high,
    // below a 2-pixel border.
    const auto itemCentre = [](int index) { return 2 + 11 + index * 22; };
    for (int tries = 0; tries < 4; ++tries)
    {
        display.giveFocus(mainWindow.id);
        const auto [fileX, fileY] = display.toScreen(mainWindow.id, 18, 10);
        if (display.click(fileX, fileY) != "" ||
            !pumpMessagesUntil([&] { return host.findWindowTitled("menu").has_value(); }, 3000))
            continue;

        // "New", "Open...", then "Open recent file", whose sub-menu opens where the pointer rests.
        const auto fileMenu = *host.findWindowTitled("menu");
        const auto [recentX, recentY] = display.toScreen(fileMenu.id, 40, itemCentre(2));
        display.movePointer(recentX, recentY);
        std::optional<VirtualDisplay::Window> recentMenu;
        if (!pumpMessagesUntil(
                [&]
                {
                    for (const auto& window : VirtualDisplay::get().listWindows())
                        if (window.processId == host.processId && window.viewable && window.title == "menu" &&
                            window.id != fileMenu.id)
                            recentMenu = window;
                    return recentMenu.has_value();
                },
                3000))
            continue;

        const auto [itemX, itemY] = display.toScreen(recentMenu->id, 40, itemCentre(1));
        display.movePointer(itemX, itemY);
        pumpMessagesFor(300);
        return display.click(itemX, itemY).empty();
    }
    return false;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Graphs, GraphPlaybackProcessTest, ::testing::ValuesIn(playbackTable),
                         [](const auto& rowInfo) { return std::string(rowInfo.param.name); });

TEST_P(GraphPlaybackProcessTest, EveryOpenedGraphPlaysThroughItsPluginsInEitherPrecision)
{
    const auto& row = GetParam();
    const auto first = writeGraph("first", 0.0);
    const auto second = writeGraph("second", -6.0);

    const auto home = folder.getChildFile("home");
    TappedAudioDevices devices(home, signalLeft, signalRight);
    {
        juce::PropertiesFile settings(home.getChildFile(".ZavoHost/ZavoHost.settings"),
                                      getUserSettingsOptions());
        settings.setValue(settingsKeys::doublePrecisionProcessing, row.doublePrecision);
        settings.setValue(settingsKeys::audioDeviceState, TappedAudioDevices::deviceState());
        // The graph used last, then the one the menu reopens, so that it is the second entry.
        settings.setValue(recentGraphFiles::settingsKey,
                          (row.road == Road::lastFile ? first : second).getFullPathName());
        ASSERT_TRUE(settings.save());
    }

    std::vector<std::string> arguments;
    if (row.road != Road::lastFile)
        arguments.push_back(first.getFullPathName().toStdString());
    HostProcess host(arguments, home, folder);
    const auto mainWindow = host.waitForWindow();
    ASSERT_TRUE(mainWindow.has_value()) << host.errorOutput();

    const auto [left, right] = expectedOutput(0.0);
    ASSERT_TRUE(devices.waitForSteadyOutput(left, right, 1.0e-4f, 20000))
        << devices.describeLatestFrame() << "; expected " << left << ", " << right << "\n"
        << host.errorOutput();

    if (row.road == Road::reopenMenu)
    {
        ASSERT_TRUE(openSecondRecentFile(host, *mainWindow)) << host.errorOutput();
        const auto [reopenedLeft, reopenedRight] = expectedOutput(-6.0);
        EXPECT_TRUE(devices.waitForSteadyOutput(reopenedLeft, reopenedRight, 1.0e-4f, 20000))
            << devices.describeLatestFrame() << "; expected " << reopenedLeft << ", " << reopenedRight << "\n"
            << host.errorOutput();
    }

    host.interrupt();
    EXPECT_EQ(host.waitForExit(), std::optional<int>(0)) << host.errorOutput();
}
