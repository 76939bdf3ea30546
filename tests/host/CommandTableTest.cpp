/*
 * Checks the main window's commands against a fixed table of rows: the order they are listed in,
 * their names, descriptions, category, key mappings, tick mark and enabled state, both with and
 * without content. Each row's tick mark is driven by the boolean setting it names, switched off
 * and then on. Further tests check that releasing the graph falls back to the without-content
 * states, that perform refuses IDs outside the table and the quit command, and that the window
 * stops being the first command target once closed. A last table sends key presses through the
 * window's peer and compares the events the host records. Every window is opened through the
 * fixture's host and closed before the next one is opened.
 */
#include "HostTestSupport.h"

using namespace zavo::test;

namespace
{
// commandModifier is Ctrl on Linux and Windows and Cmd on macOS, so the expected key presses match
// the platform the tests run on.
const auto ctrl = juce::ModifierKeys::commandModifier;
const auto ctrlShift = juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier;

/** One command of the main window, in the order the window lists them. */
struct CommandRow
{
    juce::CommandID id;
    const char* name;
    const char* description;
    juce::KeyPress key;
    /** The boolean setting the tick mark shows, or nullptr for a command without one. */
    const char* tickSetting;
    // Whether the command is enabled in a window opened without content; enabledWithContent below
    // gives the same for a window with content.
    bool enabledWithoutContent;
    bool enabledWithContent;
};

// A row's position must equal its index in getAllCommands, because the test compares listed[i]
// with commandTable[i].
const CommandRow commandTable[] = {
    {0x30003, "New", "Creates a new filter graph file", juce::KeyPress('n', ctrl, 0), nullptr, false, true},
    {0x30000, "Open...", "Opens a filter graph file", juce::KeyPress('o', ctrl, 0), nullptr, false, true},
    {0x30001, "Save", "Saves the current graph to a file", juce::KeyPress('s', ctrl, 0), nullptr, false,
     true},
    {0x30002, "Save As...", "Saves a copy of the current graph to a file", juce::KeyPress('s', ctrlShift, 0),
     nullptr, false, true},
    {0x30100, "Edit the List of Available Plug-ins...", "", juce::KeyPress('p', ctrl, 0), nullptr, true,
     true},
    {0x30200, "Change the Audio Device Settings", "", juce::KeyPress('a', ctrl, 0), nullptr, true, true},
    {0x30500, "Double Floating-Point Precision Rendering", "", {}, "doublePrecisionProcessing", true, true},
    {0x30800, "Run Minimized", "", {}, "runMinimized", true, true},
    {0x30300, "About...", "", {}, nullptr, true, true},
    {0x30400, "All Windows Forward", "Bring all plug-in windows forward", juce::KeyPress('w', ctrl, 0),
     nullptr, true, true},
};

class CommandTableTest : public MainWindowFixture
{
};
} // namespace

TEST_F(CommandTableTest, EveryCommandHasItsIdNameKeyTickAndState)
{
    for (const auto withContent : {false, true})
    {
        SCOPED_TRACE(withContent ? "with content" : "without content");
        auto& window = host->openWindow(withContent);

        juce::Array<juce::CommandID> listed;
        window.getAllCommands(listed);
        // Asserted rather than expected, so that listed[i] below is never read past the end.
        ASSERT_EQ(listed.size(), static_cast<int>(std::size(commandTable)));

        for (size_t i = 0; i < std::size(commandTable); ++i)
        {
            const auto& row = commandTable[i];
            SCOPED_TRACE(row.name);
            EXPECT_EQ(listed[static_cast<int>(i)], row.id) << "listed in the table's order";

            const auto* registered = host->commandManager.getCommandForID(row.id);
            ASSERT_NE(registered, nullptr);
            EXPECT_EQ(registered->shortName, row.name);
            EXPECT_EQ(registered->description, row.description);
            EXPECT_EQ(registered->categoryName, "General");

            const auto keys = host->commandManager.getKeyMappings()->getKeyPressesAssignedToCommand(row.id);
            // A row without a key holds a default KeyPress, which is not valid, so that command
            // must have no mapping at all.
            if (row.key.isValid())
            {
                ASSERT_EQ(keys.size(), 1);
                EXPECT_EQ(keys[0], row.key) << keys[0].getTextDescription();
            }
            else
            {
                EXPECT_TRUE(keys.isEmpty());
            }

            // Rows without a setting change nothing between the two passes and must stay unticked
            // in both, while their enabled state is checked twice.
            for (const auto settingValue : {false, true})
            {
                if (row.tickSetting != nullptr)
                    host->settings().setValue(row.tickSetting, settingValue);
                juce::ApplicationCommandInfo info(row.id);
                window.getCommandInfo(row.id, info);
                EXPECT_EQ((info.flags & juce::ApplicationCommandInfo::isTicked) != 0,
                          row.tickSetting != nullptr && settingValue);
                EXPECT_EQ((info.flags & juce::ApplicationCommandInfo::isDisabled) == 0,
                          withContent ? row.enabledWithContent : row.enabledWithoutContent);
            }
        }
        host->closeWindow();
    }
}

TEST_F(CommandTableTest, CommandsThatNeedTheGraphAreDisabledOnceItIsReleased)
{
    auto& window = host->openWindow(true);
    // The window was opened with content, yet after the release every row must match its
    // enabledWithoutContent column.
    host->content->releaseGraph();

    for (const auto& row : commandTable)
    {
        SCOPED_TRACE(row.name);
        juce::ApplicationCommandInfo info(row.id);
        window.getCommandInfo(row.id, info);
        EXPECT_EQ((info.flags & juce::ApplicationCommandInfo::isDisabled) == 0, row.enabledWithoutContent);
    }
}

TEST_F(CommandTableTest, ThePerformedCommandsAreTheTables)
{
    auto& window = host->openWindow(true);
    juce::ApplicationCommandTarget::InvocationInfo unknown(0x30900);
    // 0x30900 is not in the table, so the window must refuse it.
    EXPECT_FALSE(window.perform(unknown));
    juce::ApplicationCommandTarget::InvocationInfo quit(juce::StandardApplicationCommandIDs::quit);
    EXPECT_FALSE(window.perform(quit)) << "quitting belongs to the application";
}

TEST_F(CommandTableTest, TheWindowIsTheFirstCommandTargetWhileItLives)
{
    auto* window = &host->openWindow(true);
    EXPECT_EQ(host->commandManager.getFirstCommandTarget(0x30500), window);

    host->closeWindow();
    // Only the pointer is compared; the closed window is never dereferenced.
    EXPECT_NE(host->commandManager.getFirstCommandTarget(0x30500), window)
        << "a deleted window must not stay the command target";
}

namespace
{
/** A key pressed in the main window, and what it leads to. */
struct KeyRow
{
    bool withContent;
    juce::KeyPress key;
    bool handled;
    std::vector<std::string> events;
};

// Ctrl+N without content is not handled and records nothing, since New is disabled there; Ctrl+Q
// with content records "release graph" before "quit".
const KeyRow keyTable[] = {
    {false, juce::KeyPress('n', ctrl, 0), false, {}},
    {false, juce::KeyPress('q', ctrl, 0), true, {"quit"}},
    {true, juce::KeyPress('n', ctrl, 0), true, {"new graph"}},
    {true, juce::KeyPress('p', ctrl, 0), true, {}},
    {false, juce::KeyPress('a', ctrl, 0), true, {}},
    {true, juce::KeyPress('a', ctrl, 0), true, {}},
    {true, juce::KeyPress('q', ctrl, 0), true, {"release graph", "quit"}},
};
} // namespace

TEST_F(CommandTableTest, KeysPressedInTheWindowInvokeTheirCommands)
{
    for (const auto& row : keyTable)
    {
        SCOPED_TRACE(row.key.getTextDescription() + (row.withContent ? " with content" : " without content"));
        auto& window = host->openWindow(row.withContent);
        // Cleared so that only the events caused by this row's key are compared.
        host->events.clear();

        auto* peer = window.getPeer();
        ASSERT_NE(peer, nullptr);
        EXPECT_EQ(peer->handleKeyPress(row.key), row.handled);
        // Gives commands that are invoked asynchronously time to run before their events are
        // compared.
        pumpMessagesFor(20);
        EXPECT_EQ(host->events, row.events);

        host->closeWindow();
        // The audio settings dialog outlives the window it was opened from.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        // Lets the cancellation be processed before the next row opens a window.
        pumpMessagesFor(20);
    }
}
