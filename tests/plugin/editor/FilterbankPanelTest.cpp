/*
 * Tests FilterbankPanel against a real processor: where its controls go, and what it shows when
 * its slot is empty, loaded, cleared or has failed to load. They also check that clear and
 * autogain each change the gain in one gesture, how long a failure message lasts, how a chosen
 * file is refused, what happens when a load ends after the panel is gone, and a picture of three
 * panels. The panel's labels have no names, so the tests find them by their top left corner, and
 * shown() gathers the path line and the four values in one comparable value. Tests that click or
 * load pump the message loop before they read the panel.
 */
#include "FilterbankPanel.h"
#include "EditorTestSupport.h"

#include <thread>

using namespace zavo::test;

namespace
{
// This is the path line's text while the slot holds no file and no failure is being shown.
constexpr const char* prompt = "Insert convolution filter";
// This is the grey of the path label at rest, as opposed to the red of a failure.
const juce::Colour restingColour{0xffb5b5b5};

/** What a panel shows: its file path line and the four values. */
struct Shown
{
    juce::String path, sampleRate, taps, channels, bits;
    bool operator==(const Shown& other) const
    {
        return path == other.path && sampleRate == other.sampleRate && taps == other.taps &&
               channels == other.channels && bits == other.bits;
    }
};

// googletest calls PrintTo to print a Shown in failure messages, instead of its raw bytes.
void PrintTo(const Shown& shown, std::ostream* out)
{
    *out << "{" << shown.path << ", " << shown.sampleRate << ", " << shown.taps << ", " << shown.channels
         << ", " << shown.bits << "}";
}

class FilterbankPanelTest : public EditorFixture
{
protected:
    // x 118 matches the window position the screenshots draw the background from. The default
    // failure time of 10 seconds is the one the editor uses.
    std::unique_ptr<FilterbankPanel>
    makePanel(int slot, int height = 90, std::chrono::milliseconds failureShown = std::chrono::seconds(10))
    {
        auto panel = std::make_unique<FilterbankPanel>(*processor, slot, failureShown);
        panel->setBounds(118, 0, 496, height);
        return panel;
    }

    /** The label whose top left corner is at (x, y): the layout places every label apart. */
    static juce::Label& labelAt(FilterbankPanel& panel, int x, int y)
    {
        // Throwing, instead of returning null, makes a moved label fail the test with the position
        // it was looked for at.
        auto* label = findChild<juce::Label>(panel,
                                             [x, y](juce::Label& l) {
                                                 return l.getPosition() == juce::Point{x, y};
                                             });
        if (label == nullptr)
            throw std::runtime_error("no label at " + std::to_string(x) + ", " + std::to_string(y));
        return *label;
    }
    static juce::Label& pathLabel(FilterbankPanel& panel) { return labelAt(panel, 1, 30); }

    static Shown shown(FilterbankPanel& panel)
    {
        return {pathLabel(panel).getText(), labelAt(panel, 77, 58).getText(),
                labelAt(panel, 178, 58).getText(), labelAt(panel, 284, 58).getText(),
                labelAt(panel, 349, 58).getText()};
    }
    static juce::Colour pathColour(FilterbankPanel& panel)
    {
        return pathLabel(panel).findColour(juce::Label::textColourId);
    }

    static juce::Button& button(FilterbankPanel& panel, const char* name)
    {
        return *findNamedChild<juce::Button>(panel, name);
    }
    static juce::Slider& gainSlider(FilterbankPanel& panel)
    {
        // The panel's first Slider child is taken to be its gain slider.
        return *findChild<juce::Slider>(panel, [](juce::Slider&) { return true; });
    }

    /** Clicks a button the way the framework delivers a click, and runs the message loop. */
    static void click(juce::Button& target)
    {
        // triggerClick posts the click as a message, so nothing happens until the message loop
        // runs.
        target.triggerClick();
        pumpMessagesFor(20);
    }
};
} // namespace

// Heights 90 and 91 lay out alike. A width of 461 instead of 496 narrows the browse and clear
// buttons and the gain slider, so the slider shrinks from 342 to 318 pixels. The labels and the
// path line keep their places.
TEST_F(FilterbankPanelTest, LaysOutItsControlsFromItsSize)
{
    const struct
    {
        int width;
        int height;
        juce::Rectangle<int> browse;
        juce::Rectangle<int> clear;
        juce::Rectangle<int> gain;
    } cases[] = {
        {496, 90, {6, 8, 81, 27}, {42, 8, 61, 27}, {150, 4, 342, 27}},
        {496, 91, {6, 8, 81, 27}, {42, 8, 61, 27}, {150, 4, 342, 27}},
        {461, 91, {6, 8, 75, 27}, {42, 8, 56, 27}, {139, 4, 318, 27}}, // beside a wide meter
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.width);
        FilterbankPanel panel(*processor, 0);
        panel.setBounds(118, 0, testCase.width, testCase.height);
        EXPECT_EQ(button(panel, "browseButton").getBounds(), testCase.browse);
        EXPECT_EQ(button(panel, "clearFilterButton").getBounds(), testCase.clear);
        EXPECT_EQ(gainSlider(panel).getBounds(), testCase.gain);

        const std::pair<juce::String, juce::Point<int>> labels[] = {
            {"--dB", {95, 2}},          {prompt, {1, 30}},        {"Sample Rate:", {1, 58}},
            {"Filtertaps:", {124, 58}}, {"Channels:", {228, 58}}, {"Bitdepth:", {300, 58}}};
        for (const auto& [text, position] : labels)
            EXPECT_EQ(labelAt(panel, position.x, position.y).getText(), text);
        // The path label is 456 pixels wide at all three widths, the same width as the column in
        // FilterFileNameLabelTest.
        EXPECT_EQ(pathLabel(panel).getWidth(), 456);

        auto& autogain = button(panel, "makeUpGainButton");
        EXPECT_EQ(autogain.getPosition(), (juce::Point{376, 63}));
        EXPECT_EQ(autogain.getHeight(), 20);
        // Only the button's width follows its text, so the test asks just that it is wider than 40
        // pixels.
        EXPECT_GT(autogain.getWidth(), 40) << "fitted to its text";
    }
}

TEST_F(FilterbankPanelTest, EmptySlotShowsThePromptWithItsControlsDisabled)
{
    auto panel = makePanel(0);

    // A fresh empty panel shows empty strings for its values, while a cleared slot shows "0" for
    // each.
    EXPECT_EQ(shown(*panel), (Shown{prompt, "", "", "", ""}));
    EXPECT_EQ(pathColour(*panel), restingColour);
    EXPECT_EQ(pathLabel(*panel).getFont().getTypefaceStyle(), "SemiBold");
    EXPECT_EQ(labelAt(*panel, 1, 58).findColour(juce::Label::textColourId), juce::Colour(0xffadadad));
    EXPECT_EQ(labelAt(*panel, 77, 58).findColour(juce::Label::textColourId), juce::Colour(0xff88c2f9));
    EXPECT_EQ(labelAt(*panel, 95, 2).findColour(juce::Label::textColourId), juce::Colour(0xffa0a0a0));

    EXPECT_EQ(button(*panel, "makeUpGainButton").getButtonText(), "AUTOGAIN");
    EXPECT_FALSE(button(*panel, "makeUpGainButton").isEnabled());
    EXPECT_FALSE(button(*panel, "clearFilterButton").isEnabled());
    EXPECT_TRUE(button(*panel, "browseButton").isEnabled());
    EXPECT_FALSE(gainSlider(*panel).isEnabled());
    EXPECT_EQ(gainSlider(*panel).findColour(juce::Slider::trackColourId), juce::Colour(0xff696969));
}

TEST_F(FilterbankPanelTest, LoadedSlotShowsItsFileAndEnablesItsControls)
{
    const auto file = writeFilter("room.wav", 512, 44100.0);
    auto panel = makePanel(1);
    EXPECT_TRUE(loadAndWait(engine(1), file));

    // These are the values of the file writeFilter makes: its rate, 512 taps, two channels and 32
    // bits.
    const Shown loaded{file.getFullPathName(), "44100", "512", "2", "32"};
    EXPECT_EQ(shown(*panel), loaded);
    EXPECT_EQ(pathColour(*panel), restingColour);
    EXPECT_TRUE(button(*panel, "makeUpGainButton").isEnabled());
    EXPECT_EQ(button(*panel, "makeUpGainButton").findColour(juce::TextButton::buttonColourId),
              juce::Colour(0xff88c2f9));
    EXPECT_EQ(button(*panel, "makeUpGainButton").findColour(juce::TextButton::textColourOffId),
              juce::Colour(0xff0c0c0c));
    EXPECT_TRUE(button(*panel, "clearFilterButton").isEnabled());
    EXPECT_TRUE(gainSlider(*panel).isEnabled());
    EXPECT_EQ(gainSlider(*panel).findColour(juce::Slider::trackColourId), juce::Colour(0xff88c2f9));

    // A panel made for a slot that already holds a file (the editor opened later) shows it at once.
    auto later = makePanel(1);
    EXPECT_EQ(shown(*later), loaded);
    EXPECT_TRUE(gainSlider(*later).isEnabled());
}

TEST_F(FilterbankPanelTest, ClearEmptiesTheSlotAndResetsItsGainInOneGestureEvenAtItsDefault)
{
    const auto file = writeFilter("room.wav");
    // At 0 dB the gain is already at its default, and clear must still start and end a gesture
    // around one value change.
    for (const auto gainDb : {5.0f, 0.0f})
    {
        SCOPED_TRACE(gainDb);
        auto panel = makePanel(2);
        EXPECT_TRUE(loadAndWait(engine(2), file));
        auto& gain = gainParameter(2);
        // The gain is set before the recorder exists, so the recorder counts only what the clear
        // click does.
        gain.setValueNotifyingHost(gain.convertTo0to1(gainDb));

        ParameterRecorder recorder(gain);
        click(button(*panel, "clearFilterButton"));

        EXPECT_FALSE(engine(2).hasFileLoaded());
        EXPECT_EQ(gain.get(), 0.0f);
        EXPECT_EQ(recorder.gestureStarts, 1);
        EXPECT_EQ(recorder.valueChanges, 1);
        EXPECT_EQ(recorder.gestureEnds, 1);

        EXPECT_EQ(shown(*panel), (Shown{prompt, "0", "0", "0", "0"}));
        EXPECT_FALSE(button(*panel, "makeUpGainButton").isEnabled());
        EXPECT_EQ(button(*panel, "makeUpGainButton").findColour(juce::TextButton::buttonColourId),
                  juce::Colours::transparentBlack);
        EXPECT_EQ(button(*panel, "makeUpGainButton").findColour(juce::TextButton::textColourOffId),
                  juce::Colours::white);
        EXPECT_FALSE(button(*panel, "clearFilterButton").isEnabled());
        EXPECT_FALSE(gainSlider(*panel).isEnabled());
        EXPECT_EQ(gainSlider(*panel).findColour(juce::Slider::trackColourId), juce::Colour(0xff696969));
    }
}

TEST_F(FilterbankPanelTest, AutogainPutsTheSlotGainBackToZeroInOneGesture)
{
    auto panel = makePanel(4);
    EXPECT_TRUE(loadAndWait(engine(4), writeFilter("room.wav")));
    auto& gain = gainParameter(4);
    gain.setValueNotifyingHost(gain.convertTo0to1(-7.5f));
    EXPECT_EQ(gainSlider(*panel).getValue(), -7.5);

    ParameterRecorder recorder(gain);
    click(button(*panel, "makeUpGainButton"));

    EXPECT_EQ(gain.get(), 0.0f);
    EXPECT_EQ(gainSlider(*panel).getValue(), 0.0);
    EXPECT_EQ(recorder.gestureStarts, 1);
    EXPECT_EQ(recorder.valueChanges, 1);
    EXPECT_EQ(recorder.gestureEnds, 1);
    EXPECT_TRUE(engine(4).hasFileLoaded()) << "the file stays";
}

// The editor shows a failure for 10 seconds; these panels for a second and a half.
TEST_F(FilterbankPanelTest, FailedLoadShowsTheMessageInRedForItsDuration)
{
    constexpr juce::uint32 duration = 1500;
    const auto good = writeFilter("room.wav");
    const auto broken = writeBrokenFile("broken.wav");
    const auto brokenAgain = writeBrokenFile("broken-again.wav");
    const juce::String message = "Failed loading: broken.wav is not a readable WAV file";
    const juce::String secondMessage = "Failed loading: broken-again.wav is not a readable WAV file";

    const std::chrono::milliseconds failureShown(duration);
    auto empty = makePanel(0, 90, failureShown);
    auto loaded = makePanel(1, 90, failureShown);
    EXPECT_TRUE(loadAndWait(engine(1), good));
    auto twice = makePanel(3, 90, failureShown);
    auto closing = makePanel(5, 90, failureShown);

    const auto start = juce::Time::getMillisecondCounter();
    juce::String emptyWhenTold, loadedWhenTold;
    int ended = 0;
    for (auto slot : {0, 1, 3, 5})
        engine(slot).loadFile(broken,
                              [&, slot](const ConvolutionEngine::LoadEnd&)
                              {
                                  // The callback reads each path label as it is told of the
                                  // failure. The label must still show the old text, because the
                                  // message appears only once the posted message runs.
                                  ++ended;
                                  if (slot == 0)
                                      emptyWhenTold = pathLabel(*empty).getText();
                                  if (slot == 1)
                                      loadedWhenTold = pathLabel(*loaded).getText();
                                  // The editor closes before either deferred action runs: both
                                  // find no panel.
                                  if (slot == 5)
                                      closing.reset();
                              });
    // The loop runs until all four loads have reported their end.
    ASSERT_TRUE(pumpMessagesUntil([&] { return ended == 4; }));

    // The message is posted to the message thread even though the failure was reported there.
    EXPECT_EQ(emptyWhenTold, prompt);
    EXPECT_EQ(loadedWhenTold, good.getFullPathName());

    // The 50 milliseconds let the posted failure messages reach the panels that still exist.
    pumpMessagesFor(50);
    for (auto* panel : {empty.get(), loaded.get(), twice.get()})
    {
        EXPECT_EQ(pathLabel(*panel).getText(), message);
        EXPECT_EQ(pathColour(*panel), juce::Colours::red);
    }
    saveScreenshot(*loaded, "filterbank-panel-failed", {118, 90}, 2.0f);
    EXPECT_EQ(shown(*loaded).sampleRate, "44100") << "a failure leaves the rest as it was";
    EXPECT_TRUE(button(*loaded, "clearFilterButton").isEnabled());
    EXPECT_TRUE(engine(1).hasFileLoaded()) << "the slot keeps its previous file";

    // Half way through the first message, so that a loaded machine has as much time on either
    // side: to show the second before the first goes, and to end it with the first.
    pumpMessagesFor(static_cast<int>(duration / 2) - 100);
    const auto secondFailure = juce::Time::getMillisecondCounter();
    EXPECT_TRUE(loadAndWait(engine(3), brokenAgain));
    pumpMessagesFor(50);
    EXPECT_EQ(pathLabel(*twice).getText(), secondMessage);
    // ASSERT stops the test here, because the timing checks below would mean nothing if the first
    // message had already gone.
    ASSERT_EQ(pathLabel(*empty).getText(), message) << "the second failure came while the first was shown";

    ASSERT_TRUE(pumpMessagesUntil([&] { return pathLabel(*empty).getText() == prompt; }, 5000));
    // The framework's timer thread counts a new timer down from its own last wake-up, which may
    // lie up to one of its waits (100 ms at most) before the timer started: it may fire that early.
    EXPECT_GE(juce::Time::getMillisecondCounter() - start, duration - 100) << "shown for its whole duration";
    EXPECT_EQ(pathColour(*empty), restingColour);
    // The loaded slot's panel goes back to its file's path, not to the prompt.
    ASSERT_TRUE(
        pumpMessagesUntil([&] { return pathLabel(*loaded).getText() == good.getFullPathName(); }, 1000))
        << "the file that is still loaded";
    EXPECT_EQ(pathColour(*loaded), restingColour);

    // The first failure's revert ends the second message early: each failure keeps its own clock.
    ASSERT_TRUE(pumpMessagesUntil([&] { return pathLabel(*twice).getText() == prompt; }, 1000));
    // The second failure came about 700 milliseconds after start and the first one's revert about
    // 1500 milliseconds after start. The second message therefore ends about 800 milliseconds in,
    // short of its own 1500.
    EXPECT_LT(juce::Time::getMillisecondCounter() - secondFailure, duration);
    EXPECT_EQ(pathColour(*twice), restingColour);
}

TEST_F(FilterbankPanelTest, AChosenFileTheSlotCannotTakeIsRefusedInRedNotIgnored)
{
    // The chooser lists upper-case extensions too; the slot takes only lower-case ones.
    const auto upperCase = writeFilter("IR.WAV");
    const auto text = writeBrokenFile("x.wav");
    auto panel = makePanel(2);

    // loadChosenFile is the route a file picked in the chooser takes into the panel.
    panel->loadChosenFile(upperCase);
    pumpMessagesFor(50);
    EXPECT_EQ(pathLabel(*panel).getText(),
              "Failed loading: IR.WAV - only files ending in lower-case .wav, .zip or .cfg can be loaded");
    EXPECT_EQ(pathColour(*panel), juce::Colours::red);
    // The refused file leaves slot 2 empty, so the refusal is shown without anything being loaded.
    EXPECT_FALSE(engine(2).hasFileLoaded());
    saveScreenshot(*panel, "filterbank-panel-upper-case", {118, 181}, 2.0f);

    panel->loadChosenFile(text);
    pumpMessagesFor(50);
    EXPECT_EQ(pathLabel(*panel).getText(), "Failed loading: x.wav is not a readable WAV file");
    EXPECT_EQ(pathColour(*panel), juce::Colours::red);
}

TEST_F(FilterbankPanelTest, LoadFinishingAfterThePanelIsGoneReachesNoPanel)
{
    const auto good = writeFilter("room.wav");
    const auto broken = writeBrokenFile("broken.wav");
    RecordingListener heardGood;
    RecordingListener heardBroken;
    engine(0).addListener(&heardGood);
    engine(1).addListener(&heardBroken);

    auto loading = makePanel(0);
    auto failing = makePanel(1);

    // Loads asked for off the message thread (a web worker, a host thread) end on it.
    std::thread(
        [&]
        {
            engine(0).loadFile(good);
            engine(1).loadFile(broken);
        })
        .join();
    // The panels are destroyed before the message loop runs, so neither load can reach its panel.
    loading.reset();
    failing.reset();

    ASSERT_TRUE(pumpMessagesUntil([&] { return !heardGood.events.empty() && !heardBroken.events.empty(); }));
    EXPECT_EQ(heardGood.events, std::vector<std::string>{"loaded room.wav"});
    EXPECT_EQ(heardBroken.events.size(), 1u);
    EXPECT_TRUE(engine(0).hasFileLoaded());

    // The listeners are locals, while the engines belong to the fixture's processor and outlive
    // them, so each listener is removed before it goes out of scope.
    engine(0).removeListener(&heardGood);
    engine(1).removeListener(&heardBroken);
}

TEST_F(FilterbankPanelTest, APictureShowsEachSlotsPathValuesAndGainAsTheSlotHoldsThem)
{
    constexpr float scale = 2.0f;
    juce::Component column;
    // The column height of 272 is the three panels stacked: 90, then 91 and 91.
    column.setBounds(0, 0, 496, 272);

    auto empty = std::make_unique<FilterbankPanel>(*processor, 0);
    auto longPath = std::make_unique<FilterbankPanel>(*processor, 1);
    auto shortPath = std::make_unique<FilterbankPanel>(*processor, 2);
    // The subfolder name makes the full path long enough that it must go over two lines.
    const juce::String subfolder = "Living room correction, listening position 2";
    folder.getChildFile(subfolder).createDirectory();
    EXPECT_TRUE(
        loadAndWait(engine(1), writeFilter(subfolder + "/Left and right speakers, 48 kHz, minimum phase.wav",
                                           4096, 48000.0)));
    gainParameter(1).setValueNotifyingHost(gainParameter(1).convertTo0to1(-3.0f));
    EXPECT_TRUE(loadAndWait(engine(2), writeFilter("headphones.wav", 65536, 96000.0)));
    gainParameter(2).setValueNotifyingHost(gainParameter(2).convertTo0to1(4.5f));

    int top = 0;
    for (auto* panel : {empty.get(), longPath.get(), shortPath.get()})
    {
        panel->setBounds(0, top, 496, top == 0 ? 90 : 91);
        column.addAndMakeVisible(panel);
        top += panel->getHeight();
    }
    // Both the full size and the doubled picture are saved for a person to look at; only the
    // doubled one is checked.
    saveScreenshot(column, "filterbank-panels", {118, 0});
    const auto picture = saveScreenshot(column, "filterbank-panels-2x", {118, 0}, scale);

    const juce::Colour lightBlue{0xff88c2f9};
    /** The right end of the gain track's light blue, in the picture; -1 when there is none. */
    const auto endOfLightBlueTrack = [&](FilterbankPanel& panel)
    {
        const auto slider = areaInPicture(column, gainSlider(panel), scale);
        int end = -1;
        for (int x = slider.getX(); x < slider.getRight(); ++x)
            if (countPixels(picture, slider.withX(x).withWidth(1), near(lightBlue, 16)) > 0)
                end = x;
        return end;
    };
    const struct
    {
        const char* what;
        FilterbankPanel& panel;
        size_t pathLines; ///< the path, or the prompt, over this many lines
        bool showsValues;
    } panels[] = {
        {"empty", *empty, 1, false},
        {"long path", *longPath, 2, true},
        {"short path", *shortPath, 1, true},
    };
    for (const auto& shown : panels)
    {
        SCOPED_TRACE(shown.what);
        auto& panel = shown.panel;
        const auto path = areaInPicture(column, pathLabel(panel), scale);
        EXPECT_EQ(findRows(picture, path, near(restingColour, 16)).size(), shown.pathLines);
        // A strip 40 pixels wide just right of the path label must hold no grey, so text the label
        // draws stays inside it.
        EXPECT_EQ(countPixels(picture, path.withWidth(path.getWidth() + 40).withX(path.getRight()),
                              near(restingColour, 16)),
                  0)
            << "nothing drawn past the label";

        const auto valuePixels = countValuePixels(picture, column, panel, scale);
        EXPECT_EQ(valuePixels > 0, shown.showsValues) << valuePixels << " light blue pixels";
        EXPECT_EQ(endOfLightBlueTrack(panel) >= 0, shown.showsValues) << "the gain track";
    }
    // At -3 dB the filled track must end left of where it ends at 4.5 dB.
    EXPECT_LT(endOfLightBlueTrack(*longPath), endOfLightBlueTrack(*shortPath)) << "-3 dB against 4.5 dB";
}
