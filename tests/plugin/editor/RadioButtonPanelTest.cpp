/*
 * Tests a six-slot radio button panel bound to the processor's integer filter-index parameter. The
 * fixture lays the panel out at 118 by 545 and attaches a recording listener. Tests then check the
 * buttons' names, row layout and text colours. They also check that a click becomes one host
 * gesture and one listener call, and that disabled buttons do nothing. Last, a parameter change
 * from another thread must be followed without a gesture or a callback. The caption and number
 * drawables are found by their text among the panel's children, because only the buttons can be
 * reached directly.
 */
#include "RadioButtonPanel.h"
#include "EditorTestSupport.h"

#include <thread>

using namespace zavo::test;

namespace
{
const juce::Colour lightBlue{0xff88c2f9};
const juce::Colour mediumGray{0xffb5b5b5};

// Keeps every index the panel reports, in order, so a test can check both how many calls arrived
// and which slots they named.
struct RecordingPanelListener : RadioButtonPanel::Listener
{
    void buttonClicked(int index) override { clicks.push_back(index); }
    std::vector<int> clicks;
};

class RadioButtonPanelTest : public EditorFixture
{
protected:
    RadioButtonPanelTest()
    {
        // Splitting 545 over six rows gives one row of 90 and five of 91 (90 + 5 × 91 = 545),
        // which the layout test checks.
        panel.setBounds(0, 0, 118, 545);
        // The destructor body removes the listener before any member is destroyed, so the panel
        // never holds a pointer to the already destroyed listener, which is declared after it.
        panel.addListener(&listener);
    }
    ~RadioButtonPanelTest() override { panel.removeListener(&listener); }

    /** The caption or number drawable of a slot, found by its text in child order. */
    juce::DrawableText& text(int slot, bool number)
    {
        // Every caption carries the same text, so captions are told apart by order: seen counts
        // matching captions until the slot-th one. For slot 2 that is the third "FILTERBANK"
        // drawable. Numbers "1" to "6" are unique, and because of the short-circuit seen only
        // advances for captions.
        int seen = 0;
        const auto wanted = number ? juce::String(slot + 1) : juce::String("FILTERBANK");
        auto* found = findChild<juce::DrawableText>(panel,
                                                    [&](juce::DrawableText& drawable)
                                                    {
                                                        if (drawable.getText() != wanted)
                                                            return false;
                                                        return number || seen++ == slot;
                                                    });
        // Throwing makes a missing drawable fail the test instead of being dereferenced as null.
        if (found == nullptr)
            throw std::runtime_error("no text for slot " + std::to_string(slot));
        return *found;
    }
    juce::DrawableText& caption(int slot) { return text(slot, false); }
    juce::DrawableText& number(int slot) { return text(slot, true); }

    /** Only this slot's texts in light blue and only its button on. */
    void expectSelected(int slot)
    {
        for (int j = 0; j < 6; ++j)
        {
            SCOPED_TRACE(j);
            // The selected slot's caption and number are light blue, every other slot's medium
            // gray.
            const auto colour = j == slot ? lightBlue : mediumGray;
            EXPECT_EQ(caption(j).getColour(), colour);
            EXPECT_EQ(number(j).getColour(), colour);
            EXPECT_EQ(panel.getButton(j).getToggleState(), j == slot);
        }
    }

    void enableAll()
    {
        for (int j = 0; j < 6; ++j)
            panel.getButton(j).setEnabled(true);
    }

    // This reference is declared before panel because panel is initialised from it; the processor
    // comes from the fixture base, which is built before any of these members.
    juce::AudioParameterInt& filterIndex = *processor->filterIndexParam;
    // The panel gets 6 slots, matching the literal 6 used by every loop here.
    RadioButtonPanel panel{filterIndex, 6};
    RecordingPanelListener listener;
};
} // namespace

TEST_F(RadioButtonPanelTest, MakesOneNamedRadioButtonPerSlot)
{
    for (int j = 0; j < 6; ++j)
    {
        SCOPED_TRACE(j);
        auto& button = panel.getButton(j);
        // Names use the zero-based index ("0 p"), while the button text counts from one.
        EXPECT_EQ(button.getName(), juce::String(j) + " p");
        EXPECT_EQ(button.getButtonText(), "Filterbank " + juce::String(j + 1));
        EXPECT_EQ(button.getRadioGroupId(), 8002);
        EXPECT_TRUE(button.getClickingTogglesState());
        EXPECT_EQ(caption(j).getFont().getTypefaceStyle(), "SemiBold");
        EXPECT_EQ(caption(j).getFontHeight(), 14.0f);
        EXPECT_EQ(number(j).getFontHeight(), 22.0f);
    }
    expectSelected(0);
}

TEST_F(RadioButtonPanelTest, RowsShareTheHeightWithTheFirstOneShorter)
{
    const struct
    {
        int top;
        int height;
    } rows[] = {{0, 90}, {90, 91}, {181, 91}, {272, 91}, {363, 91}, {454, 91}};

    for (int j = 0; j < 6; ++j)
    {
        SCOPED_TRACE(j);
        const auto [top, height] = rows[j];
        // The caption box starts 15 above its row and ends at the row's bottom; the number box
        // starts 30 below the top. For row 1 (top 90, height 91) that is caption y 75, height 106,
        // and number y 120, height 61. Both boxes end at x 118.
        EXPECT_EQ(panel.getButton(j).getBounds(), (juce::Rectangle<int>{0, top, 118, height}));
        EXPECT_EQ(caption(j).getBoundingBox(),
                  juce::Parallelogram<float>(juce::Rectangle<float>(24.0f, static_cast<float>(top - 15),
                                                                    94.0f, static_cast<float>(height + 15))));
        EXPECT_EQ(number(j).getBoundingBox(),
                  juce::Parallelogram<float>(juce::Rectangle<float>(54.0f, static_cast<float>(top + 30),
                                                                    64.0f, static_cast<float>(height - 30))));
    }
}

TEST_F(RadioButtonPanelTest, ClickSelectsTheSlotInOneGestureAndTellsTheListenersOnce)
{
    enableAll();
    // The recorder counts the parameter's gesture starts, value changes and gesture ends from here
    // on.
    ParameterRecorder recorder(filterIndex);

    panel.getButton(1).triggerClick();
    // The listener is called asynchronously, so messages are pumped until it lands. They are then
    // pumped a little longer so a duplicate call would show up.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !listener.clicks.empty(); }));
    pumpMessagesFor(20);

    EXPECT_EQ(filterIndex.get(), 1);
    EXPECT_EQ(listener.clicks, std::vector<int>{1});
    EXPECT_EQ(recorder.gestureStarts, 1);
    EXPECT_EQ(recorder.valueChanges, 1);
    EXPECT_EQ(recorder.gestureEnds, 1);
    expectSelected(1);

    // The selected button again: the same value in a new gesture, and the listeners again.
    panel.getButton(1).triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return listener.clicks.size() == 2; }));
    EXPECT_EQ(listener.clicks, (std::vector<int>{1, 1}));
    EXPECT_EQ(recorder.gestureStarts, 2);
    EXPECT_EQ(recorder.gestureEnds, 2);
    expectSelected(1);
}

TEST_F(RadioButtonPanelTest, DisabledButtonsCannotBeClicked)
{
    ParameterRecorder recorder(filterIndex);
    for (int j = 0; j < 6; ++j)
        panel.getButton(j).setEnabled(false);

    panel.getButton(3).triggerClick();
    // Pumps well past the time a queued callback would need, so the empty checks below mean
    // nothing was sent.
    pumpMessagesFor(150);

    EXPECT_TRUE(listener.clicks.empty());
    EXPECT_EQ(recorder.gestureStarts, 0);
    EXPECT_EQ(filterIndex.get(), 0);
    expectSelected(0);
}

TEST_F(RadioButtonPanelTest, FollowsAChangeFromAnotherThreadWithoutGestureOrListener)
{
    enableAll();
    ParameterRecorder recorder(filterIndex);

    // A web worker or the host's automation thread selects slot 3.
    std::thread([this] { filterIndex.setValueNotifyingHost(filterIndex.convertTo0to1(3.0f)); }).join();
    // The recorder has counted the change by the time the worker thread is joined, before any
    // message is pumped.
    EXPECT_EQ(recorder.valueChanges, 1);

    // The panel only catches up on the message thread, so its toggle state is polled with a longer
    // timeout.
    ASSERT_TRUE(pumpMessagesUntil([&] { return panel.getButton(3).getToggleState(); }, 1000));
    pumpMessagesFor(150);
    expectSelected(3);
    EXPECT_TRUE(listener.clicks.empty());
    EXPECT_EQ(recorder.gestureStarts, 0);
    EXPECT_EQ(recorder.valueChanges, 1) << "following writes nothing back";
}

TEST_F(RadioButtonPanelTest, APictureShowsTheSelectedSlotLitAndEveryOtherSlotsNameInGrey)
{
    // Slots 3 and 5 stay disabled; the picture still expects their names in grey.
    for (auto j : {0, 1, 2, 4})
        panel.getButton(j).setEnabled(true);
    filterIndex.setValueNotifyingHost(filterIndex.convertTo0to1(2.0f));
    ASSERT_TRUE(pumpMessagesUntil([&] { return panel.getButton(2).getToggleState(); }, 1000));

    // The same panel is saved at scale 1 and scale 2, but only the 2x picture is measured, so each
    // row is mapped into it with scale 2.
    saveScreenshot(panel, "slot-selector", {0, 0});
    const auto picture = saveScreenshot(panel, "slot-selector-2x", {0, 0}, 2.0f);
    for (int j = 0; j < 6; ++j)
    {
        SCOPED_TRACE("slot " + std::to_string(j));
        const auto row = areaInPicture(panel, panel.getButton(j), 2.0f);
        const auto lit = countPixels(picture, row, near(lightBlue, 16));
        const auto grey = countPixels(picture, row, near(mediumGray, 16));
        if (j == 2)
        {
            // The selected row lights both its name and its button, and no grey remains in it.
            EXPECT_GT(lit, 500) << "its name and its light";
            EXPECT_EQ(grey, 0);
        }
        else
        {
            EXPECT_EQ(lit, 0);
            EXPECT_GT(grey, 200) << "its name";
        }
    }
}
