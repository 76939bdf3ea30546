/*
 * Drives the plug-in's editor over a live processor and checks its fixed layout, captions and
 * fonts, slider texts, and the latency and performance-mode displays. It also checks the slot
 * selector and per-slot knobs, bypass locking, the shared default look across two instances, and
 * rendered pictures of the window. Changes made by the host, by other threads or over the web
 * reach the editor only through the message loop. For that reason most assertions poll with
 * pumpMessagesUntil on the test's own message thread instead of checking at once. A second fixture
 * pairs the editor with the plug-in's HTTP server on loopback, sending requests from worker
 * threads while the message thread pumps.
 */
#include "PluginEditor.h"
#include "EditorTestSupport.h"
#include "LevelMeter.h"
#include "Params.h"
#include "Server.h"
#include "ZavocProcessorWithServer.h"

#include <httplib.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

using namespace zavo::test;

namespace
{
// Colours compared exactly against labels, buttons and the bypass text; picture checks instead
// match them with a tolerance through near.
const juce::Colour lightBlue{0xff88c2f9};
const juce::Colour mediumGray{0xffb5b5b5};
const juce::Colour captionGray{0xffadadad};

/** The child of parent of type T whose top left corner is at (x, y); throws when there is none. */
template <typename T> T& childAt(juce::Component& parent, int x, int y)
{
    // Matching is on the exact top-left corner, so a layout shift of a single pixel makes the
    // lookup fail rather than find a neighbour.
    auto* child = findChild<T>(parent, [x, y](T& c) { return c.getPosition() == juce::Point<int>{x, y}; });
    // Throwing instead of returning null makes gtest report the calling test as failed rather than
    // crash on a null reference.
    if (child == nullptr)
        throw std::runtime_error("nothing at " + std::to_string(x) + ", " + std::to_string(y));
    return *child;
}

// Matches the label's whole text exactly, so "Latency:" and the latency value label are told
// apart.
juce::Label& labelWithText(juce::Component& parent, const juce::String& text)
{
    auto* label = findChild<juce::Label>(parent, [&text](juce::Label& l) { return l.getText() == text; });
    if (label == nullptr)
        throw std::runtime_error("no label " + text.toStdString());
    return *label;
}

/** Records, in order, the gestures and value changes of several parameters, by identifier. */
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    // Each parameter's index is mapped to its identifier, because the listener callbacks report
    // only the index. Every identifier has to name a parameter of the state.
    GestureLog(juce::AudioProcessorValueTreeState& state, const std::vector<juce::String>& identifiers)
    {
        for (const auto& id : identifiers)
        {
            auto* parameter = state.getParameter(id);
            names[parameter->getParameterIndex()] = id;
            parameter->addListener(this);
            watched.push_back(parameter);
        }
    }
    // Removes the listener from each watched parameter, so no callback can reach a log that no
    // longer exists; a log must therefore not outlive these parameters.
    ~GestureLog() override
    {
        for (auto* parameter : watched)
            parameter->removeListener(this);
    }

    // The new value is ignored: the tests compare only the order and kind of events.
    void parameterValueChanged(int index, float) override { events.push_back("set " + names[index]); }
    void parameterGestureChanged(int index, bool starting) override
    {
        events.push_back((starting ? "begin " : "end ") + names[index]);
    }

    // Parameter index to identifier, filled in by the constructor.
    std::map<int, juce::String> names;
    std::vector<juce::RangedAudioParameter*> watched;
    // Events as "begin id", "set id" or "end id", in arrival order.
    std::vector<juce::String> events;
};

// Adds editor lookups and polling checks to EditorFixture, whose processor, folder, engines and
// message pumping it uses.
class PluginEditorTest : public EditorFixture
{
protected:
    // Each call builds a fresh editor over the same processor; the unique_ptr lets a test close it
    // at a chosen moment with reset.
    std::unique_ptr<PluginEditor> open() { return std::make_unique<PluginEditor>(*processor); }

    /** The three resampling knobs, left to right. */
    static std::array<ParameterSlider*, 3> knobs(PluginEditor& editor)
    {
        std::array<ParameterSlider*, 3> found{};
        for (size_t i = 0; i < found.size(); ++i)
            found[i] = &childAt<ParameterSlider>(editor, std::array{102, 182, 262}[i], 520);
        return found;
    }

    static RadioButtonPanel& selector(PluginEditor& editor)
    {
        // The predicate accepts any panel, so this relies on the editor holding a single
        // RadioButtonPanel.
        return *findChild<RadioButtonPanel>(editor, [](auto&) { return true; });
    }

    // The value sits just right of the "Latency:" caption, at the corner the layout test checks.
    static juce::Label& latencyValue(PluginEditor& editor) { return childAt<juce::Label>(editor, 411, 575); }
    static juce::Button& namedButton(PluginEditor& editor, const char* name)
    {
        return *findNamedChild<juce::Button>(editor, name);
    }
    static juce::DrawableText& bypassText(PluginEditor& editor)
    {
        // Like the selector, this takes the only DrawableText, the bypass caption.
        return *findChild<juce::DrawableText>(editor, [](auto&) { return true; });
    }

    juce::RangedAudioParameter& parameter(const juce::String& id) const
    {
        return *processor->valueTreeState.getParameter(id);
    }
    void setFromHost(const juce::String& id, float value) const
    {
        auto& p = parameter(id);
        // Converts a real-world value into the parameter's 0..1 range and notifies listeners, the
        // way a host's automation write does.
        p.setValueNotifyingHost(p.convertTo0to1(value));
    }

    /** Runs the message loop until the latency display shows text and its button label; the
        window's timer updates both every 100 ms. */
    static testing::AssertionResult showsLatency(PluginEditor& editor, const juce::String& text,
                                                 const juce::String& units)
    {
        auto& label = latencyValue(editor);
        auto& button = namedButton(editor, "LatencyUnits");
        // Both the number and the units must match at the same moment within 2000 ms, since the
        // timer may update them in separate ticks.
        if (pumpMessagesUntil([&] { return label.getText() == text && button.getButtonText() == units; },
                              2000))
            return testing::AssertionSuccess();
        // The failure message shows what was displayed instead, which tells a wrong value apart
        // from a display that never updated.
        return testing::AssertionFailure()
               << "shows \"" << label.getText() << "\" in \"" << button.getButtonText() << "\"";
    }

    /** Runs the message loop until the bypass button and text show the given state. */
    static testing::AssertionResult showsBypass(PluginEditor& editor, bool on, bool enabled)
    {
        auto& button = namedButton(editor, "Bypass");
        auto& text = bypassText(editor);
        // The caption colour encodes the state: light blue when bypassed, medium gray otherwise,
        // next to the button's toggle and enabled states.
        const auto shown = [&]
        {
            return button.getToggleState() == on && button.isEnabled() == enabled &&
                   text.getColour() == (on ? lightBlue : mediumGray);
        };
        if (pumpMessagesUntil(shown, 2000))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "button " << (button.getToggleState() ? "on" : "off") << ", "
                                           << (button.isEnabled() ? "enabled" : "disabled") << ", text "
                                           << text.getColour().toDisplayString(true);
    }

    /** A ".cfg" of three mono paths, which locks bypass. */
    juce::File writeThreePathSet()
    {
        for (const auto* name : {"left.wav", "right.wav"})
            writeWav(folder.getChildFile(name), makeBuffer({{0.5f, 0.0f, 0.0f, 0.0f}}), 44100.0);
        const auto file = folder.getChildFile("three.cfg");
        file.replaceWithText("0 2 2\n0 0\n0 0\nleft.wav\n0\n0\n0\nright.wav\n0\n1\n1\nleft.wav\n0\n0\n1\n");
        return file;
    }
};
} // namespace

// Each layout sets a channel count before opening the editor; ten channels switch to a wider meter
// at x 580 and narrow the six panels from 496 to 461 pixels.
TEST_F(PluginEditorTest, OpensAtItsSizeWithEveryPartWhereTheLayoutPutsIt)
{
    const struct
    {
        const char* what;
        int channels;
        int panelWidth;
        juce::Rectangle<int> meter;
    } layouts[] = {
        {"stereo", 2, 496, {605, 30, 103, 450}},
        {"8 channels", 8, 496, {605, 30, 103, 450}},
        {"10 channels: wide", 10, 461, {580, 30, 158, 450}},
    };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(layout.what);
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add(juce::AudioChannelSet::discreteChannels(layout.channels));
        buses.outputBuses.add(juce::AudioChannelSet::discreteChannels(layout.channels));
        // The layout must be accepted before the editor is built, so the editor lays out for this
        // channel count.
        ASSERT_TRUE(processor->setBusesLayout(buses));

        auto editor = open();
        EXPECT_EQ(editor->getWidth(), 737);
        EXPECT_EQ(editor->getHeight(), 614);
        // The selector column is 118 wide, which is the x at which every panel starts, and 545
        // high.
        EXPECT_EQ(selector(*editor).getBounds(), (juce::Rectangle<int>{0, 0, 118, 545}));

        std::vector<juce::Rectangle<int>> panels;
        for (auto* child : editor->getChildren())
            if (dynamic_cast<FilterbankPanel*>(child) != nullptr)
                panels.push_back(child->getBounds());
        // Six panels stacked without gaps: the first 90 high and the other five 91 each, 90 + 5 ×
        // 91 = 545, the selector's height.
        const std::vector<juce::Rectangle<int>> expectedPanels{
            {118, 0, layout.panelWidth, 90},   {118, 90, layout.panelWidth, 91},
            {118, 181, layout.panelWidth, 91}, {118, 272, layout.panelWidth, 91},
            {118, 363, layout.panelWidth, 91}, {118, 454, layout.panelWidth, 91}};
        // Panels are collected in child order, so the comparison also requires them to be children
        // in top-to-bottom order.
        EXPECT_EQ(panels, expectedPanels);

        EXPECT_EQ(findChild<zavo::meter::LevelMeter>(*editor, [](auto&) { return true; })->getBounds(),
                  layout.meter);

        const std::pair<const char*, juce::Rectangle<int>> labels[] = {
            {"Output Level", {616, 1, 100, 30}}, {"Master Trim", {626, 570, 100, 30}},
            {"-12", {608, 548, 50, 30}},         {"+12", {688, 548, 50, 30}},
            {"%", {170, 570, 30, 20}},           {"dB", {248, 570, 30, 20}},
            {"phase", {324, 570, 40, 20}},       {"Latency:", {362, 575, 100, 20}},
            {"v 2.1.5", {695, 598, 100, 20}}};
        // The label's text is streamed so a failing bound names its caption.
        for (const auto& [text, bounds] : labels)
            EXPECT_EQ(labelWithText(*editor, text).getBounds(), bounds) << text;
        EXPECT_EQ(latencyValue(*editor).getBounds(), (juce::Rectangle<int>{411, 575, 60, 20}));

        EXPECT_EQ(findChild<MasterTrimSlider>(*editor, [](auto&) { return true; })->getBounds(),
                  (juce::Rectangle<int>{611, 485, 100, 100}));
        // The three knobs come back left to right: transition band, attenuation, phase.
        const auto [transitionBand, attenuation, phase] = knobs(*editor);
        EXPECT_EQ(transitionBand->getBounds(), (juce::Rectangle<int>{102, 520, 95, 70}));
        EXPECT_EQ(attenuation->getBounds(), (juce::Rectangle<int>{182, 520, 95, 70}));
        EXPECT_EQ(phase->getBounds(), (juce::Rectangle<int>{262, 520, 105, 70}));

        EXPECT_EQ(namedButton(*editor, "LatencyUnits").getBounds(), (juce::Rectangle<int>{470, 577, 60, 18}));
        EXPECT_EQ(namedButton(*editor, "PerformanceUnit").getBounds(),
                  (juce::Rectangle<int>{542, 577, 30, 18}));
        EXPECT_EQ(namedButton(*editor, "Bypass").getBounds(), (juce::Rectangle<int>{7, 555, 102, 33}));
        // DrawableText reports its bounds as a parallelogram, so the expected rectangle is wrapped
        // in one.
        EXPECT_EQ(bypassText(*editor).getBoundingBox(),
                  juce::Parallelogram<float>(juce::Rectangle<float>(40.0f, 555.0f, 100.0f, 30.0f)));
        EXPECT_EQ(bypassText(*editor).getFontHeight(), 12.0f);
    }
}

TEST_F(PluginEditorTest, LabelsButtonsAndTooltipsReadAsTheyShould)
{
    auto editor = open();

    // Every caption shares one colour, the SemiBold style and a 14-point height.
    for (const auto* caption : {"Output Level", "Master Trim", "-12", "+12", "%", "dB", "phase"})
    {
        SCOPED_TRACE(caption);
        auto& label = labelWithText(*editor, caption);
        EXPECT_EQ(label.findColour(juce::Label::textColourId), captionGray);
        EXPECT_EQ(label.getFont().getTypefaceStyle(), "SemiBold");
        EXPECT_EQ(label.getFont().getHeight(), 14.0f);
    }
    // The plain labels ask the default look for their face: the editor's embedded regular one.
    for (const auto* plain : {"Latency:", "v 2.1.5"})
    {
        SCOPED_TRACE(plain);
        const auto& label = labelWithText(*editor, plain);
        EXPECT_EQ(label.findColour(juce::Label::textColourId), captionGray);
        EXPECT_EQ(label.getFont().getHeight(), 14.0f);
        EXPECT_EQ(label.getFont().getTypefacePtr()->getName(), "Manrope");
        EXPECT_EQ(label.getFont().getTypefacePtr()->getStyle(), "Regular");
    }
    // Only the value is light blue; its caption stays gray.
    EXPECT_EQ(latencyValue(*editor).findColour(juce::Label::textColourId), lightBlue);
    EXPECT_EQ(bypassText(*editor).getText(), "BYPASS");
    EXPECT_EQ(bypassText(*editor).getFont().getTypefaceStyle(), "SemiBold");

    // The latency display and the mode buttons are filled in at once, before the first tick.
    auto& units = namedButton(*editor, "LatencyUnits");
    auto& mode = namedButton(*editor, "PerformanceUnit");
    // A fresh processor shows "0" samples and the "inst" mode without any timer tick having run.
    EXPECT_EQ(latencyValue(*editor).getText(), "0");
    EXPECT_EQ(units.getButtonText(), "samples");
    EXPECT_EQ(mode.getButtonText(), "inst");
    EXPECT_EQ(units.getTooltip(), "Filter latency displayed in samples or seconds");
    EXPECT_EQ(mode.getTooltip(),
              "inst = instant Filterbank switching mode\n perf = performance mode runs higher "
              "sample rates and longer filters without instant Filterbank switching");
    // Both buttons toggle on click, so their toggle state can mirror their parameters.
    EXPECT_TRUE(units.getClickingTogglesState());
    EXPECT_TRUE(mode.getClickingTogglesState());

    auto& bypass = namedButton(*editor, "Bypass");
    EXPECT_TRUE(bypass.getClickingTogglesState());
    EXPECT_FALSE(bypass.getToggleState());
    EXPECT_EQ(bypassText(*editor).getColour(), mediumGray);

    auto& trim = *findChild<MasterTrimSlider>(*editor, [](auto&) { return true; });
    EXPECT_EQ(trim.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ(trim.getTextBoxPosition(), juce::Slider::TextBoxAbove);
    // A double-click returns the trim to 0 dB.
    EXPECT_EQ(trim.getDoubleClickReturnValue(), 0.0);
    EXPECT_EQ(trim.findColour(juce::Slider::textBoxTextColourId), lightBlue);
    EXPECT_EQ(trim.findColour(juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
}

TEST_F(PluginEditorTest, SliderTextBoxesShowTwoDecimalsWhileHostsKeepTheParametersOwnText)
{
    const auto file = writeFilter("room.wav");
    EXPECT_TRUE(loadAndWait(engine(0), file));
    setFromHost("MasterTrim", -11.996f);
    setFromHost("Gain_0", -0.004f);
    setFromHost("ReqTransBand_0", 12.5f);
    auto editor = open();

    const auto [transitionBand, attenuation, phase] = knobs(*editor);
    auto& trim = *findChild<MasterTrimSlider>(*editor, [](auto&) { return true; });
    // Child index 0 is the first slot's panel, since slot panels come first among the editor's
    // children.
    auto& gain = *findChild<FilterBankSlider>(*editor->getChildren()[0], [](auto&) { return true; });
    EXPECT_EQ(trim.getTextFromValue(trim.getValue()), "-12.00");
    EXPECT_EQ(gain.getTextFromValue(gain.getValue()), "0.00") << "never -0.00";
    EXPECT_EQ(transitionBand->getTextFromValue(transitionBand->getValue()), "12.50");
    EXPECT_EQ(attenuation->getTextFromValue(attenuation->getValue()), "206.91");
    EXPECT_EQ(phase->getTextFromValue(phase->getValue()), "Linear");
    EXPECT_EQ(phase->getTextFromValue(1.0), "Min");

    // Typed values still reach the parameter.
    trim.setValue(trim.getValueFromText("-3.25"), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(parameter("MasterTrim").convertFrom0to1(parameter("MasterTrim").getValue()), -3.25f);

    // What hosts show is the parameter's own text.
    EXPECT_EQ(parameter("ReqTransBand_0").getCurrentValueAsText(), "12.5000000");
}

TEST_F(PluginEditorTest, ShowsTheLatencyInTheChosenUnitsAndFollowsTheirButton)
{
    // The rate is set before opening, so the first display already converts with 48000 Hz.
    processor->setRateAndBufferSizeDetails(48000.0, 256);
    processor->totalLatency = 1024.0f;
    auto editor = open();
    auto& units = namedButton(*editor, "LatencyUnits");

    EXPECT_TRUE(showsLatency(*editor, "1024", "samples"));
    EXPECT_TRUE(units.getToggleState());
    // The units button is on for samples; its text colours mark on as light blue and off as gray.
    EXPECT_EQ(units.findColour(juce::TextButton::textColourOnId), lightBlue);

    // A click switches to seconds through the parameter.
    units.triggerClick();
    EXPECT_TRUE(showsLatency(*editor, "0.0213", "seconds"));
    // Seconds are the parameter's lower half, below 0.5.
    EXPECT_LT(parameter("LatencyUnits").getValue(), 0.5f);
    EXPECT_FALSE(units.getToggleState());
    EXPECT_EQ(units.findColour(juce::TextButton::textColourOffId), mediumGray);

    processor->totalLatency = 452025.0f;
    // Both values change while the editor is open; the timer picks them up, and 452025 / 44100 =
    // 10.25 s shows as "10.3".
    processor->setRateAndBufferSizeDetails(44100.0, 256);
    EXPECT_TRUE(showsLatency(*editor, "10.3", "seconds"));

    // No sample rate yet: nothing to divide by.
    processor->setRateAndBufferSizeDetails(0.0, 256);
    EXPECT_TRUE(showsLatency(*editor, "-", "seconds"));

    // The host switches back, from its own thread.
    processor->totalLatency = 1023.7f;
    // Set from a non-message thread and joined at once, so the editor can only learn of it through
    // the message loop; 1023.7 samples truncate to "1023".
    std::thread([this] { setFromHost("LatencyUnits", 1.0f); }).join();
    EXPECT_TRUE(showsLatency(*editor, "1023", "samples"));
    EXPECT_TRUE(units.getToggleState());
}

TEST_F(PluginEditorTest, PerformanceModeFollowsItsButtonOnlyWhileTheEditorIsOpen)
{
    // A value of 0 on PerformanceUnit means "perf" and sets the flag; 0.5 and above means "inst".
    EXPECT_FALSE(processor->performanceMode);
    setFromHost("PerformanceUnit", 0.0f);
    EXPECT_FALSE(processor->performanceMode) << "no editor: the flag keeps its value";

    auto editor = open();
    auto& mode = namedButton(*editor, "PerformanceUnit");
    // Opening the editor applies the stored parameter value to the flag, which the polling waits
    // for.
    ASSERT_TRUE(pumpMessagesUntil([&] { return mode.getButtonText() == "perf"; }, 2000));
    EXPECT_TRUE(processor->performanceMode);
    EXPECT_EQ(mode.findColour(juce::TextButton::textColourOffId), mediumGray);

    mode.triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return mode.getButtonText() == "inst"; }, 2000));
    EXPECT_GE(parameter("PerformanceUnit").getValue(), 0.5f);
    EXPECT_FALSE(processor->performanceMode);
    EXPECT_EQ(mode.findColour(juce::TextButton::textColourOnId), lightBlue);

    std::thread([this] { setFromHost("PerformanceUnit", 0.0f); }).join();
    // The flag is read through load, as an atomic that another thread may write.
    ASSERT_TRUE(pumpMessagesUntil([&] { return processor->performanceMode.load(); }, 2000));

    editor.reset();
    setFromHost("PerformanceUnit", 1.0f);
    // Pumping gives any queued update its chance to run before the flag is checked.
    pumpMessagesFor(300);
    EXPECT_TRUE(processor->performanceMode) << "closed: the flag keeps its last value";
}

TEST_F(PluginEditorTest, KnobsFollowTheSelectedSlotWhoeverSelectsIt)
{
    const auto file = writeFilter("room.wav");
    // Each slot gets distinct values, 10 + slot, 100 + slot and slot % 2, so the knobs on screen
    // identify which slot they belong to.
    for (int slot = 0; slot < 6; ++slot)
    {
        EXPECT_TRUE(loadAndWait(engine(slot), file));
        setFromHost(Params::slotParameterId(Params::ReqTransBandPrefix, static_cast<size_t>(slot)),
                    static_cast<float>(10 + slot));
        setFromHost(Params::slotParameterId(Params::ReqAttenPrefix, static_cast<size_t>(slot)),
                    static_cast<float>(100 + slot));
        setFromHost(Params::slotParameterId(Params::ReqPhasePrefix, static_cast<size_t>(slot)),
                    static_cast<float>(slot % 2));
    }
    auto editor = open();

    const auto expectKnobsOf = [&](int slot)
    {
        const auto [transitionBand, attenuation, phase] = knobs(*editor);
        // A tolerance of 1e-3 absorbs the round trip through the normalised float value.
        EXPECT_NEAR(transitionBand->getValue(), 10 + slot, 1.0e-3);
        EXPECT_NEAR(attenuation->getValue(), 100 + slot, 1.0e-3);
        EXPECT_EQ(phase->getValue(), slot % 2);
        for (auto* knob : {transitionBand, attenuation, phase})
        {
            EXPECT_EQ(knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
            EXPECT_EQ(knob->findColour(juce::Slider::textBoxTextColourId), lightBlue);
            EXPECT_EQ(knob->findColour(juce::Slider::textBoxOutlineColourId),
                      juce::Colours::transparentBlack);
            EXPECT_TRUE(knob->isVisible());
        }
        // A double-click (or an Alt-click) goes back to the parameter's default.
        EXPECT_EQ(transitionBand->getDoubleClickReturnValue(), 2.0);
        // The float default widened to double, since the slider holds doubles.
        EXPECT_EQ(attenuation->getDoubleClickReturnValue(), static_cast<double>(206.91f));
        EXPECT_EQ(phase->getDoubleClickReturnValue(), 0.0);
    };
    expectKnobsOf(0);

    // Four routes to a new selection: clicks on the selector, and host writes on the message
    // thread or from another thread.
    const struct
    {
        const char* who;
        int slot;
        std::function<void(int)> select;
    } selections[] = {
        {"the selector", 2, [&](int slot) { selector(*editor).getButton(slot).triggerClick(); }},
        {"the host on the message thread", 4,
         [&](int slot) { setFromHost("FilterIndex", static_cast<float>(slot)); }},
        {"the host or the web on another thread", 5,
         [&](int slot)
         { std::thread([&] { setFromHost("FilterIndex", static_cast<float>(slot)); }).join(); }},
        {"the selector, back to the first slot", 0,
         [&](int slot) { selector(*editor).getButton(slot).triggerClick(); }},
    };

    for (const auto& selection : selections)
    {
        SCOPED_TRACE(selection.who);
        // SafePointers to the current knobs become null once those components are deleted, which
        // shows the knobs are rebuilt rather than retuned.
        std::vector<juce::Component::SafePointer<ParameterSlider>> before;
        for (auto* knob : knobs(*editor))
            before.emplace_back(knob);
        selection.select(selection.slot);
        // Waits until the first knob shows the newly selected slot's transition band, 10 + slot.
        ASSERT_TRUE(pumpMessagesUntil(
            [&] { return std::abs(knobs(*editor)[0]->getValue() - (10 + selection.slot)) < 1.0e-3; }, 1000));
        for (const auto& old : before)
            EXPECT_EQ(old.getComponent(), nullptr) << "the old knobs are gone";
        expectKnobsOf(selection.slot);
    }
}

TEST_F(PluginEditorTest, AKnobDraggedWhenTheSlotChangesEndsItsGesture)
{
    const auto file = writeFilter("room.wav");
    EXPECT_TRUE(loadAndWait(engine(0), file));
    EXPECT_TRUE(loadAndWait(engine(1), file));
    auto editor = open();
    ParameterRecorder recorder(parameter("ReqTransBand_0"));

    // The mouse goes down on the knob and starts a drag, as a user's hand would.
    auto& knob = *knobs(*editor)[0];
    // Within the knob's own bounds of 95 by 70.
    const juce::Point<float> centre{40.0f, 50.0f};
    const auto now = juce::Time::getCurrentTime();
    knob.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), centre,
                                    juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                    &knob, &knob, now, centre, now, 1, false));
    // The mouse-down alone must begin exactly one gesture on slot 0's transition band.
    ASSERT_EQ(recorder.gestureStarts, 1);
    ASSERT_EQ(recorder.gestureEnds, 0);

    setFromHost("FilterIndex", 1.0f);
    // Checked without pumping messages, so the gesture has to end within the host's write that
    // changes the slot.
    EXPECT_EQ(recorder.gestureEnds, 1) << "the knob ended its gesture before it went";
    // The replacement knob already shows slot 1's transition band.
    EXPECT_EQ(knobs(*editor)[0]->getValue(),
              parameter("ReqTransBand_1").convertFrom0to1(parameter("ReqTransBand_1").getValue()));

    editor.reset();
    EXPECT_EQ(recorder.gestureStarts, 1);
    // Closing the editor afterwards must not end the finished gesture a second time.
    EXPECT_EQ(recorder.gestureEnds, 1) << "exactly one end";
}

TEST_F(PluginEditorTest, ClearingASlotResetsItsResamplingParametersOneGestureEach)
{
    const auto file = writeFilter("room.wav");
    const struct
    {
        const char* what;
        int slot;
    } cases[] = {{"a slot that is not selected", 3}, {"the selected slot", 0}};

    // One editor serves both cases, so the unselected slot is cleared first and the selected one
    // second.
    auto editor = open();
    for (const auto& clearCase : cases)
    {
        SCOPED_TRACE(clearCase.what);
        const auto slot = static_cast<size_t>(clearCase.slot);
        const auto transitionBand = Params::slotParameterId(Params::ReqTransBandPrefix, slot);
        const auto phase = Params::slotParameterId(Params::ReqPhasePrefix, slot);
        const auto attenuation = Params::slotParameterId(Params::ReqAttenPrefix, slot);
        EXPECT_TRUE(loadAndWait(engine(clearCase.slot), file));
        setFromHost(transitionBand, 30.0f);
        setFromHost(phase, 1.0f);
        setFromHost(attenuation, 60.0f);

        // The log starts after the values are set, so it records only what clearing the slot does.
        GestureLog log(processor->valueTreeState, {transitionBand, phase, attenuation});
        engine(clearCase.slot).clearLoadedImpulse();

        // Three gestures, one per parameter, in the order transition band, phase, attenuation,
        // each holding exactly one value change.
        const std::vector<juce::String> expected{
            "begin " + transitionBand, "set " + transitionBand, "end " + transitionBand,
            "begin " + phase,          "set " + phase,          "end " + phase,
            "begin " + attenuation,    "set " + attenuation,    "end " + attenuation};
        EXPECT_EQ(log.events, expected);
        EXPECT_EQ(parameter(transitionBand).getValue(), parameter(transitionBand).getDefaultValue());
        EXPECT_EQ(parameter(phase).getCurrentValueAsText(), "Linear");
        // After the reset, attenuation is back at its default of 206.91.
        EXPECT_EQ(parameter(attenuation).convertFrom0to1(parameter(attenuation).getValue()), 206.91f);
    }
}

TEST_F(PluginEditorTest, TheSelectorEnablesExactlyTheLoadedSlots)
{
    const auto file = writeFilter("room.wav");
    EXPECT_TRUE(loadAndWait(engine(1), file));
    auto editor = open();
    auto& panel = selector(*editor);
    const auto enabled = [&]
    {
        std::vector<bool> states;
        for (int slot = 0; slot < 6; ++slot)
            states.push_back(panel.getButton(slot).isEnabled());
        return states;
    };

    // Only slot 1 holds a file when the editor opens, so only its button is enabled.
    EXPECT_EQ(enabled(), (std::vector<bool>{false, true, false, false, false, false})) << "at opening";
    EXPECT_TRUE(loadAndWait(engine(4), file));
    EXPECT_EQ(enabled(), (std::vector<bool>{false, true, false, false, true, false})) << "after a load";
    engine(1).clearLoadedImpulse();
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false, true, false})) << "after a clear";

    // Enabled by hand behind the editor's back, a failed load puts every button right again.
    panel.getButton(2).setEnabled(true);
    // loadAndWait succeeds with a broken file, yet slot 5 stays disabled, so the wait ends with
    // the load attempt rather than with a loaded file.
    EXPECT_TRUE(loadAndWait(engine(5), writeBrokenFile("broken.wav")));
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false, true, false}))
        << "after a failed load";
}

TEST_F(PluginEditorTest, AThreePathSetLocksTheBypassDisplayUntilItIsReplaced)
{
    auto editor = open();
    processor->bypassState.setBypass(true);
    // Bypass is set through the bypass state; the display follows on a later message.
    EXPECT_TRUE(showsBypass(*editor, true, true));

    EXPECT_TRUE(loadAndWait(engine(1), writeThreePathSet()));
    ASSERT_EQ(engine(1).getPathCount(), 3);
    // The three-path set forces the display off and disables the button, while the stored bypass
    // wish stays true.
    EXPECT_TRUE(showsBypass(*editor, false, false));
    EXPECT_TRUE(processor->bypassState.getParameter().get()) << "the wish is kept";

    // A click on the locked button changes nothing.
    namedButton(*editor, "Bypass").triggerClick();
    pumpMessagesFor(100);
    EXPECT_TRUE(showsBypass(*editor, false, false));

    EXPECT_TRUE(loadAndWait(engine(1), writeFilter("room.wav")));
    // A normal filter in the same slot restores the display to the kept wish: on and enabled.
    EXPECT_TRUE(showsBypass(*editor, true, true));
}

TEST_F(PluginEditorTest, TheBypassButtonSetsBypassThroughTheBypassState)
{
    auto editor = open();
    auto& button = namedButton(*editor, "Bypass");
    ParameterRecorder recorder(processor->bypassState.getParameter());

    button.triggerClick();
    EXPECT_TRUE(showsBypass(*editor, true, true));
    EXPECT_TRUE(processor->bypassState.isBypassed());

    button.triggerClick();
    EXPECT_TRUE(showsBypass(*editor, false, true));
    EXPECT_FALSE(processor->bypassState.isBypassed());
    // Two clicks produce exactly two changes of the bypass parameter.
    EXPECT_EQ(recorder.valueChanges, 2);
}

TEST_F(PluginEditorTest, TwoEditorsOfTwoInstancesEachKeepTheirLookWhicheverClosesFirst)
{
    const auto defaultIsAnEditorsLook = []
    { return dynamic_cast<ZavocLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr; };
    // Plain fonts take their face from whatever look is the default.
    const auto plainFace = []
    { return juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont(juce::Font(14.0f))->getName(); };

    for (const bool firstClosesFirst : {true, false})
    {
        SCOPED_TRACE(firstClosesFirst ? "the first opened closes first" : "the last opened closes first");
        // Each round starts from JUCE's own default look, so the first round cannot leave an
        // editor's look behind for the second.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        // Declared before the second editor, so that editor is destroyed before its processor even
        // without the explicit reset.
        PluginProcessor otherProcessor;
        auto first = open();
        auto second = std::make_unique<PluginEditor>(otherProcessor);
        EXPECT_TRUE(defaultIsAnEditorsLook());

        // References to the owning pointers, so reset closes the chosen editor.
        auto& closing = firstClosesFirst ? first : second;
        auto& staying = firstClosesFirst ? second : first;
        closing.reset();

        EXPECT_TRUE(defaultIsAnEditorsLook()) << "the open editor's look is still the default";
        EXPECT_EQ(plainFace(), "Manrope");
        auto* meter = findChild<zavo::meter::LevelMeter>(*staying, [](auto&) { return true; });
        EXPECT_NE(dynamic_cast<zavo::meter::LevelMeterLookAndFeel*>(&meter->getLookAndFeel()), nullptr);

        // It still draws, knobs and all.
        juce::Image picture(juce::Image::ARGB, 737, 614, true);
        {
            juce::Graphics g(picture);
            staying->paintEntireComponent(g, true);
        }
        // An opaque corner shows the background was painted by the staying editor.
        EXPECT_EQ(picture.getPixelAt(0, 0).getAlpha(), 255) << "the background";
        saveScreenshot(picture,
                       firstClosesFirst ? "editor-window-second-left-open" : "editor-window-first-left-open");

        staying.reset();
        // With both editors closed, no editor's look remains the default, and plain fonts lose the
        // embedded face.
        EXPECT_FALSE(defaultIsAnEditorsLook()) << "no editor open: no editor's look";
        EXPECT_NE(plainFace(), "Manrope");
    }
}

TEST_F(PluginEditorTest, APictureShowsTheWholeWindowWithTheSelectedSlotLitAndTheLoadedSlotsValues)
{
    processor->setRateAndBufferSizeDetails(48000.0, 256);
    const juce::String subfolder = "Living room";
    // A subfolder whose name holds spaces, with a file name holding a comma, is what the picture
    // shows for slot 0.
    folder.getChildFile(subfolder).createDirectory();
    EXPECT_TRUE(loadAndWait(engine(0),
                            writeFilter(subfolder + "/Left and right speakers, 48 kHz.wav", 4096, 48000.0)));
    EXPECT_TRUE(loadAndWait(engine(2), writeFilter("headphones.wav", 65536, 96000.0)));
    setFromHost("Gain_2", -3.5f);
    setFromHost("MasterTrim", -12.0f);
    setFromHost("FilterIndex", 2.0f);
    processor->totalLatency = 1024.0f;
    juce::AudioBuffer<float> block(2, 256);
    for (int i = 0; i < 256; ++i)
        for (int channel = 0; channel < 2; ++channel)
            block.setSample(channel, i,
                            (channel == 0 ? 0.5f : 0.2f) * std::sin(static_cast<float>(i) * 0.1f));
    // The meter source is fed directly, so the meter has levels without any audio processing.
    processor->meterSource.resize(2, 0);
    processor->meterSource.measureBlock(block);

    auto editor = open();
    // Waits for the timer's update, so the picture shows "1024 samples" rather than the initial
    // value.
    ASSERT_TRUE(showsLatency(*editor, "1024", "samples"));
    const auto picture = saveScreenshot(*editor, "editor-window", {0, 0});
    saveScreenshot(*editor, "editor-window-2x", {0, 0}, 2.0f);

    EXPECT_EQ(picture.getBounds(), (juce::Rectangle<int>{0, 0, 737, 614}));
    // No pixel with alpha below 255: the editor covers its whole 737 by 614 area.
    EXPECT_EQ(
        countPixels(picture, picture.getBounds(), [](juce::Colour pixel) { return pixel.getAlpha() < 255; }),
        0)
        << "the window is drawn everywhere";

    const auto lit = near(lightBlue, 16);
    auto& slots = selector(*editor);
    std::vector<FilterbankPanel*> panels;
    for (auto* child : editor->getChildren())
        if (auto* panel = dynamic_cast<FilterbankPanel*>(child))
            panels.push_back(panel);
    ASSERT_EQ(panels.size(), 6u);
    for (int slot = 0; slot < 6; ++slot)
    {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const auto selectorLit = countPixels(picture, areaInPicture(*editor, slots.getButton(slot)), lit);
        // Slot 2 was selected through FilterIndex, so only its selector button may hold light-blue
        // pixels.
        EXPECT_EQ(selectorLit > 0, slot == 2) << selectorLit << " light blue pixels in the selector";

        // The sample rate, taps, channels and bit depth, in light blue where the slot holds a set.
        auto& panel = *panels[static_cast<size_t>(slot)];
        const auto values = countValuePixels(picture, *editor, panel);
        // Only slots 0 and 2 hold files, so only their panels show values in light blue.
        EXPECT_EQ(values > 0, slot == 0 || slot == 2) << values << " light blue pixels in the values";
    }

    EXPECT_GT(countPixels(picture, areaInPicture(*editor, latencyValue(*editor)), lit), 0) << "the latency";
    auto& meter = *findChild<zavo::meter::LevelMeter>(*editor, [](auto&) { return true; });
    // More than 1000 pixels near light blue, from bars fed at 0.5 and 0.2 amplitude.
    EXPECT_GT(countPixels(picture, areaInPicture(*editor, meter), lit), 1000) << "the meter's bars";
}

//==============================================================================
// The editor over the plug-in with its web server, driven over HTTP on loopback.

namespace
{
class WebDrivenEditorTest : public EditorFixture
{
protected:
    WebDrivenEditorTest()
    {
        // The rate and preparation at 48000 Hz and 256 samples come before any test opens an
        // editor.
        plugin->setRateAndBufferSizeDetails(48000.0, 256);
        plugin->prepareToPlay(48000.0, 256);
    }

    // The port is read back from the running server.
    int port() const { return plugin->getServerHolder().getServer()->port(); }

    /** Sends a request from a worker thread while this thread, the message thread, runs the loop
        that the plug-in's web writes wait for. */
    httplib::Result send(const std::function<httplib::Result(httplib::Client&)>& request)
    {
        auto answer = std::async(std::launch::async,
                                 [this, request]
                                 {
                                     httplib::Client client("127.0.0.1", port());
                                     // The read timeout is 10 seconds, shorter than the 15000 ms
                                     // pump below, so a stalled request returns an error before
                                     // the pump stops waiting.
                                     client.set_read_timeout(10);
                                     return request(client);
                                 });
        EXPECT_TRUE(pumpMessagesUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000));
        // Returns the httplib result, which is false on a transport error and holds the status and
        // body otherwise.
        return answer.get();
    }

    static httplib::Result put(httplib::Client& client, const std::string& path, const std::string& body)
    {
        // Every endpoint lives under "/api/v1" and takes a JSON body, empty for a select.
        return client.Put(("/api/v1" + path).c_str(), body, "application/json");
    }

    std::unique_ptr<zavo::ZavocProcessorWithServer> plugin =
        std::make_unique<zavo::ZavocProcessorWithServer>(zavo::ServerHolder::Args{nullptr, 0});
};
} // namespace

TEST_F(WebDrivenEditorTest, ChangesMadeThroughTheWebInterfaceShowOnceTheMessageLoopRuns)
{
    for (const auto slot : {0, 2})
        EXPECT_TRUE(loadAndWait(*plugin->engines[static_cast<size_t>(slot)],
                                writeFilter("room" + juce::String(slot) + ".wav")));
    // Slot 2's transition band is set to 33 before the editor opens, so the knobs can later show
    // that slot 2 was selected.
    plugin->valueTreeState.getParameter("ReqTransBand_2")
        ->setValueNotifyingHost(plugin->valueTreeState.getParameter("ReqTransBand_2")->convertTo0to1(33.0f));
    PluginEditor editor(*plugin);
    auto& selector = *findChild<RadioButtonPanel>(editor, [](auto&) { return true; });

    const auto selected = send([](auto& client) { return put(client, "/filter/2/select", ""); });
    // On a transport failure the error is printed in words.
    ASSERT_TRUE(selected) << httplib::to_string(selected.error());
    EXPECT_EQ(selected->status, 200) << selected->body;
    const auto gain = send([](auto& client) { return put(client, "/filter/2/gain", R"({"gainDb":-6})"); });
    ASSERT_TRUE(gain && gain->status == 200);
    const auto bypass =
        send([](auto& client)
             { return put(client, "/audio-parameters", R"({"isBypassed":true,"masterTrim":-3})"); });
    ASSERT_TRUE(bypass && bypass->status == 200);

    ASSERT_TRUE(pumpMessagesUntil([&] { return selector.getButton(2).getToggleState(); }, 1000));
    // The selection landed first; the extra 150 ms lets the gain, trim and bypass changes reach
    // the editor as well.
    pumpMessagesFor(150);
    EXPECT_FALSE(selector.getButton(0).getToggleState());
    // Found again by position, since the knobs were rebuilt for slot 2.
    EXPECT_EQ(childAt<ParameterSlider>(editor, 102, 520).getValue(), 33.0) << "the knobs of slot 2";

    // Child index 2 is slot 2's panel, which the next line asserts.
    auto* panel = editor.getChildren()[2];
    ASSERT_NE(dynamic_cast<FilterbankPanel*>(panel), nullptr);
    EXPECT_EQ(findChild<FilterBankSlider>(*panel, [](auto&) { return true; })->getValue(), -6.0);
    EXPECT_EQ(findChild<MasterTrimSlider>(editor, [](auto&) { return true; })->getValue(), -3.0);
    EXPECT_TRUE(findNamedChild<juce::Button>(editor, "Bypass")->getToggleState());
    EXPECT_EQ(findChild<juce::DrawableText>(editor, [](auto&) { return true; })->getColour(), lightBlue);
}

TEST_F(WebDrivenEditorTest, OpensAndClosesWhileLoadsAndWebChangesAreUnderWay)
{
    const auto files =
        std::array{writeFilter("a.wav", 2048), writeFilter("b.wav", 8192), writeBrokenFile("broken.wav")};
    // Every slot starts loaded, so each later load replaces an existing file.
    for (size_t slot = 0; slot < 6; ++slot)
        EXPECT_TRUE(loadAndWait(*plugin->engines[slot], files[0]));

    // Each thread does a fixed amount of work, so that the message thread always catches up,
    // however slow the loads are on this machine.
    std::atomic<int> threadsDone{0};
    // Loads asked for from another thread, each replacing the one before in its slot.
    std::thread loader(
        [&]
        {
            for (int i = 0; i < 120; ++i)
            {
                // Slots and files cycle together: because 6 is a multiple of 3, slots 0 and 3
                // always get "a.wav", slots 1 and 4 "b.wav", and slots 2 and 5 the broken file.
                plugin->engines[static_cast<size_t>(i % 6)]->loadFile(files[static_cast<size_t>(i % 3)]);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Counts this thread as finished for the loop below.
            ++threadsDone;
        });
    std::thread web(
        [&]
        {
            httplib::Client client("127.0.0.1", port());
            client.set_read_timeout(10);
            for (int i = 0; i < 40; ++i)
            {
                // Forty rounds of three requests each, 120 in all, with gains from 0 to 11 dB and
                // bypass alternating; the results are ignored, as only the editor's survival
                // matters.
                put(client, "/filter/" + std::to_string(i % 6) + "/select", "");
                put(client, "/filter/" + std::to_string(i % 6) + "/gain",
                    R"({"gainDb":)" + std::to_string(i % 12) + "}");
                put(client, "/audio-parameters",
                    std::string(R"({"isBypassed":)") + (i % 2 == 0 ? "true" : "false") +
                        R"(,"masterTrim":0})");
            }
            ++threadsDone;
        });

    // Editors open and close until both threads are done, at least 20 times. The web writes
    // wait for the message thread, which runs in between.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    int round = 0;
    // Runs at least 20 rounds and goes on until both threads report done, but stops at the
    // 60-second deadline either way.
    for (; (round < 20 || threadsDone < 2) && juce::Time::getMillisecondCounter() < deadline; ++round)
    {
        auto editor = std::make_unique<PluginEditor>(*plugin);
        // Each editor lives for 5, 12, 19 or 26 ms of pumping, in turn.
        pumpMessagesFor(5 + 7 * (round % 4));
        // Some rounds close with a bypass notification still pending.
        if (round % 5 == 0)
            plugin->bypassState.setBypass(round % 2 == 0);
        editor.reset();
        // Pumps 0, 1 or 2 ms between an editor's closing and the next one's opening.
        pumpMessagesFor(round % 3);
    }
    EXPECT_EQ(threadsDone, 2) << "after " << round << " rounds";
    // If the deadline ended the loop early, this gives the threads up to 20 s more, so the joins
    // below do not wait on a blocked web write.
    ASSERT_TRUE(pumpMessagesUntil([&] { return threadsDone == 2; }, 20000));
    loader.join();
    web.join();
    // Lets any notifications still queued from the stress run be processed before the final check.
    pumpMessagesFor(100);

    // The plug-in is still whole: a last editor opens and shows its state.
    PluginEditor editor(*plugin);
    auto& selector = *findChild<RadioButtonPanel>(editor, [](auto&) { return true; });
    // The last editor's buttons must match each engine's loaded state after the mixed loads; the
    // slots that ended on the broken file are expected to be disabled.
    for (int slot = 0; slot < 6; ++slot)
        EXPECT_EQ(selector.getButton(slot).isEnabled(),
                  plugin->engines[static_cast<size_t>(slot)]->hasFileLoaded());
}
