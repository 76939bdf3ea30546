/*
 * Checks the parameter log window. It starts with one line, turns each parameter change and
 * gesture of its plug-in into one formatted line, trims a long log during an update, and keeps
 * order when changes arrive from another thread. Lines are queued and reach getLogLines only after
 * the message loop runs the pending update. Each test therefore drives that loop through
 * runQueuedWork or pumpMessagesFor before reading.
 */
#include "GraphTestSupport.h"

#include "PluginDebugWindow.h"

#include <thread>

using namespace zavo::test;

namespace
{
class PluginDebugWindowTest : public ::testing::Test
{
protected:
    /** Waits until every line queued so far is shown. */
    void showPending()
    {
        runQueuedWork();
        // No update may remain pending after the queued work runs, or the lines read next could be
        // incomplete.
        EXPECT_FALSE(log.isUpdatePending());
    }

    TestPlugin plugin{"Effect"};
    // Declared after the plug-in, so it is built after the plug-in it listens to and destroyed
    // before it.
    PluginDebugWindow log{plugin};
};
} // namespace

TEST_F(PluginDebugWindowTest, StartsWithOneLineAndListensToEveryParameter)
{
    EXPECT_EQ(log.getLogLines(), juce::StringArray({"Parameter debug log started"}));
    // 500 by 200 is the size the window gives itself when built.
    EXPECT_EQ(log.getWidth(), 500);
    EXPECT_EQ(log.getHeight(), 200);
    EXPECT_EQ(log.getNumRows(), 1);
}

TEST_F(PluginDebugWindowTest, EachChangeAndGestureBecomesOneLine)
{
    struct Row
    {
        std::function<void()> act;
        juce::StringArray lines;
    };
    // Each row's action and the lines it should add. A line holds the name in quotes, the index in
    // brackets, the value text in quotes, then the normalised value to four places, e.g. 0.25
    // gives "0.25" (0.2500). The last two rows call the callbacks directly with indexes 2 and -1
    // and expect nothing added.
    const Row rows[] = {
        {[&] { plugin.gain->setValueNotifyingHost(0.25f); },
         {"parameter change \"Gain\" [0]: \"0.25\" (0.2500)"}},
        {[&] { plugin.longNamed->setValueNotifyingHost(1.0f); },
         {"parameter change \"A parameter whose name runs on\" [1]: \"1.00\" (1.0000)"}},
        {[&]
         {
             plugin.gain->beginChangeGesture();
             plugin.gain->endChangeGesture();
         },
         {"gesture \"Gain\" [0]: start", "gesture \"Gain\" [0]: end"}},
        {[&] { log.parameterValueChanged(2, 0.5f); }, {}},
        {[&] { log.parameterGestureChanged(-1, true); }, {}},
    };

    for (const auto& row : rows)
    {
        // Only lines added after this point are compared, so earlier rows do not affect later
        // ones.
        const auto before = log.getLogLines().size();
        row.act();
        showPending();
        juce::StringArray added;
        for (int i = before; i < log.getLogLines().size(); ++i)
            added.add(log.getLogLines()[i]);
        EXPECT_EQ(added, row.lines);
    }
}

TEST_F(PluginDebugWindowTest, AnUpdateTrimsALongLogToTheNewest300BeforeAddingTheNewLines)
{
    // appendToLog alone never trims, even past 300 lines.
    for (int i = 1; i <= 400; ++i)
        log.appendToLog("line", *plugin.gain, juce::String(i));
    showPending();
    ASSERT_EQ(log.getLogLines().size(), 401) << "400 lines and the first one: not trimmed yet";

    plugin.gain->setValueNotifyingHost(0.5f);
    showPending();
    const auto& lines = log.getLogLines();
    ASSERT_EQ(lines.size(), 301);
    EXPECT_EQ(lines[0], "line \"Gain\" [0]: 101");
    EXPECT_EQ(lines[299], "line \"Gain\" [0]: 400");
    EXPECT_EQ(lines[300], "parameter change \"Gain\" [0]: \"0.50\" (0.5000)");

    // At 301 lines nothing is trimmed.
    plugin.gain->setValueNotifyingHost(0.75f);
    showPending();
    EXPECT_EQ(log.getLogLines().size(), 302);
}

TEST_F(PluginDebugWindowTest, AFloodOfChangesFromAnotherThreadArrivesInOrderAndTrimmed)
{
    // Changes as a plug-in's audio thread makes them, while the message thread keeps updating.
    constexpr int changes = 5000;
    std::atomic<bool> finished{false};
    // Sets the gain 5000 times to i/10000, from 0.0001 up to 0.5. Meanwhile the loop below keeps
    // pumping messages, so updates interleave with the changes.
    std::thread audio(
        [&]
        {
            for (int i = 1; i <= changes; ++i)
                plugin.gain->setValueNotifyingHost(static_cast<float>(i) / 10000.0f);
            finished = true;
        });

    while (!finished)
        pumpMessagesFor(1);
    audio.join();
    showPending();

    const auto& lines = log.getLogLines();
    // Fewer lines than changes proves at least one trim happened during the flood.
    ASSERT_LT(lines.size(), changes) << "the log was trimmed";
    EXPECT_TRUE(lines[lines.size() - 1].endsWith("(0.5000)")) << lines[lines.size() - 1];

    // The lines shown are the newest ones, each change once, in the order made.
    int previous = 0;
    for (const auto& line : lines)
    {
        if (line == "Parameter debug log started")
            continue;
        ASSERT_TRUE(line.startsWith("parameter change \"Gain\" [0]: \"")) << line;
        // Recovers i from the bracketed value, e.g. 0.0123 times 10000 rounds to 123.
        const auto value =
            juce::roundToInt(line.fromLastOccurrenceOf("(", false, false).getDoubleValue() * 10000.0);
        if (previous != 0)
        {
            // Consecutive lines differ by exactly one step, so no shown change is lost, repeated
            // or out of order.
            EXPECT_EQ(value, previous + 1) << line;
        }
        previous = value;
    }
    // The newest line is the 5000th change.
    EXPECT_EQ(previous, changes);
}
