/*
 * Drives the host's quit sequence through a main-window fixture and checks the ordered event log
 * the host records, such as "close N plug-in windows", "retry quit", "release graph" and "quit".
 * Each test opens the window, with or without graph content, then calls systemRequestedQuit or
 * presses the close button, and pumps the message loop until "quit" is logged or the modal stack
 * is empty. The tests expect a quit not to happen while plug-in windows or modal dialogs are open:
 * those are closed or dismissed, a retry is scheduled, and the graph is released only once the
 * save question allows it.
 */
#include "HostTestSupport.h"

using namespace zavo::test;

namespace
{
using Events = std::vector<std::string>;

class QuitSequenceTest : public MainWindowFixture
{
protected:
    // Opens the About box through the window's command path, so that a modal component is on
    // screen for the quit to clear.
    void openAboutBox()
    {
        juce::ApplicationCommandTarget::InvocationInfo about(MainHostWindow::cmdAbout);
        ASSERT_TRUE(host->window->perform(about));
        ASSERT_NE(topModalComponent(), nullptr);
    }

    /** Runs the message loop until the host has quit; true when it did within 3 seconds. */
    bool waitForQuit()
    {
        return pumpMessagesUntil(
            [this]
            { return std::find(host->events.begin(), host->events.end(), "quit") != host->events.end(); },
            3000);
    }

    // A temporary folder for this fixture; the save-answer test keeps the graph's file in it.
    juce::File folder = makeTempFolder("quit");
};
} // namespace

TEST_F(QuitSequenceTest, WithoutAGraphItQuitsAtOnce)
{
    host->openWindow(false);
    // With no content there is no graph to release, so the only event expected is a lone "quit",
    // and no retry is left pending.
    host->systemRequestedQuit();
    EXPECT_EQ(host->events, Events({"quit"}));
    EXPECT_FALSE(host->window->isQuitRetryPending());
}

TEST_F(QuitSequenceTest, AnOpenModalDialogIsDismissedAndTheQuitRetriedLater)
{
    for (const auto withContent : {false, true})
    {
        SCOPED_TRACE(withContent ? "with content" : "without content");
        host->openWindow(withContent);
        // Drops events left by the previous pass, whose window was closed at the end of that pass.
        host->events.clear();
        openAboutBox();

        host->systemRequestedQuit();
        // The first request logs nothing yet; it only schedules a retry while the dialog is
        // dismissed.
        EXPECT_EQ(host->events, Events());
        EXPECT_TRUE(host->window->isQuitRetryPending());
        EXPECT_TRUE(pumpMessagesUntil([] { return topModalComponent() == nullptr; }));

        ASSERT_TRUE(waitForQuit());
        // With content, the retry releases the graph before quitting, because this graph was never
        // marked changed; without content, the retry quits directly.
        EXPECT_EQ(host->events, withContent ? Events({"retry quit", "release graph", "quit"})
                                            : Events({"retry quit", "quit"}));
        host->closeWindow();
    }
}

TEST_F(QuitSequenceTest, EveryModalDialogIsDismissed)
{
    host->openWindow(true);
    openAboutBox();
    // A second modal dialog stacked on the About box, so the quit must dismiss both and not only
    // the topmost one.
    juce::AlertWindow other("Another question", "Still there?", juce::MessageBoxIconType::QuestionIcon);
    other.addButton("Yes", 1);
    other.enterModalState(true);
    ASSERT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 2);

    host->systemRequestedQuit();

    EXPECT_TRUE(pumpMessagesUntil([] { return topModalComponent() == nullptr; }));
    EXPECT_FALSE(other.isCurrentlyModal());
    ASSERT_TRUE(waitForQuit());
    EXPECT_EQ(host->events, Events({"retry quit", "release graph", "quit"}));
}

TEST_F(QuitSequenceTest, PluginWindowsCloseFirstThenDialogsThenTheGraphGoes)
{
    host->openWindow(true);
    host->content->openPluginWindows = 2;
    openAboutBox();

    host->systemRequestedQuit();
    // The first pass only closes the plug-in windows and leaves the About box up. The final log
    // then holds two retries, one for the dialog and one before the graph goes.
    EXPECT_EQ(host->events, Events({"close 2 plug-in windows"}));
    EXPECT_NE(topModalComponent(), nullptr) << "dialogs wait for the next pass";

    ASSERT_TRUE(waitForQuit());
    EXPECT_EQ(host->events,
              Events({"close 2 plug-in windows", "retry quit", "retry quit", "release graph", "quit"}));
}

namespace
{
/** The save question at quit, answered: 1 save, 2 discard, 0 cancel. */
struct SaveAnswerRow
{
    const char* description;
    int answer;
    bool saveFails;
    Events events;
};

// Each row is one answer to the save question and the events it must leave. A failed save is
// followed by a second alert, answered with 1. Neither a cancel nor a failed save releases the
// graph.
const SaveAnswerRow saveAnswerTable[] = {
    {"saved", 1, false, {"release graph", "quit"}},
    {"discarded", 2, false, {"release graph", "quit"}},
    {"cancelled", 0, false, {}},
    {"the save failed", 1, true, {}},
};
} // namespace

TEST_F(QuitSequenceTest, TheGraphIsReleasedOnlyWhenTheSaveQuestionAllowsIt)
{
    const auto file = folder.getChildFile("current.filtergraph");
    // Gives the graph a real file, so that answering "save" has something to write to.
    file.replaceWithText("x");

    for (const auto& row : saveAnswerTable)
    {
        SCOPED_TRACE(row.description);
        host->openWindow(true);
        host->events.clear();
        auto& graph = *host->content->graph;
        graph.setFile(file);
        graph.setChangedFlag(true);
        graph.failSaves = row.saveFails;

        host->systemRequestedQuit();
        ASSERT_NE(dynamic_cast<juce::AlertWindow*>(topModalComponent()), nullptr) << "the save question";
        answerAlert(row.answer);
        if (row.saveFails)
            answerAlert(1);
        // Gives the messages the answer posts 50 ms to run before the log is checked.
        pumpMessagesFor(50);

        EXPECT_EQ(host->events, row.events);
        // The graph document must survive exactly in the rows that log nothing, which are the
        // cancel and the failed save.
        EXPECT_EQ(host->content->getGraphDocument() != nullptr, row.events.empty())
            << "a kept graph stays as it was";
        EXPECT_FALSE(host->window->isQuitRetryPending());
        host->closeWindow();
    }
}

TEST_F(QuitSequenceTest, QuittingWhileTheSaveQuestionIsOpenAsksAgain)
{
    host->openWindow(true);
    host->content->graph->setChangedFlag(true);

    host->systemRequestedQuit();
    ASSERT_NE(topModalComponent(), nullptr);
    // A second request while the save question is modal is not acted on; it is only deferred as a
    // retry.
    host->systemRequestedQuit();
    EXPECT_TRUE(host->window->isQuitRetryPending());

    ASSERT_TRUE(pumpMessagesUntil(
        [this] { return host->events == Events({"retry quit"}) && topModalComponent() != nullptr; }, 3000))
        << "the question comes again";
    // Discarding at the repeated question finishes the quit, so the graph goes and then the host
    // quits.
    answerAlert(2);
    EXPECT_EQ(host->events, Events({"retry quit", "release graph", "quit"}));
}

TEST_F(QuitSequenceTest, TheCloseButtonRunsTheQuitSequence)
{
    auto& window = host->openWindow(true);
    host->content->openPluginWindows = 1;

    window.closeButtonPressed();

    ASSERT_TRUE(waitForQuit());
    EXPECT_EQ(host->events, Events({"close 1 plug-in windows", "retry quit", "release graph", "quit"}));
}

TEST_F(QuitSequenceTest, OnceTheGraphIsReleasedAFurtherQuitQuitsAtOnce)
{
    host->openWindow(true);
    host->systemRequestedQuit();
    host->systemRequestedQuit();
    // The second request finds no graph left, so it logs "quit" straight away, as in the case
    // without content.
    EXPECT_EQ(host->events, Events({"release graph", "quit", "quit"}));
}

TEST_F(QuitSequenceTest, APendingRetryDiesWithTheWindow)
{
    host->openWindow(false);
    openAboutBox();
    host->systemRequestedQuit();
    ASSERT_TRUE(host->window->isQuitRetryPending());

    // Closing the window must drop the retry it scheduled: 800 ms of pumping afterwards must log
    // nothing.
    host->closeWindow();
    pumpMessagesFor(800);
    EXPECT_EQ(host->events, Events());
}
