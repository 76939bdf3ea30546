/*
 * Tests the plugin's look-and-feel and its slider classes. The fixture supplies processor and
 * lookAndFeel. Tests check the slider area, text box and knob radius that each slider class gets,
 * and that the framework really places the text box there. They also check the Manrope faces the
 * text boxes use and that ParameterSlider follows its parameter both ways. Further tests check the
 * sizes of the embedded images and where knob pointers, arcs and the gain track are drawn in saved
 * pictures.
 */
#include "ZavocLookAndFeel.h"
#include "EditorTestSupport.h"
#include "ParameterSlider.h"
#include "Params.h"

#include <BinaryData.h>

#include <functional>
#include <optional>

using namespace zavo::test;

namespace
{
// Adds nothing to the fixture; it only gives these tests their own suite name.
class LookAndFeelTest : public EditorFixture
{
};

// A slider's only Label child is its text box; returns null if the slider has none yet.
juce::Label* textBoxOf(juce::Slider& slider)
{
    return findChild<juce::Label>(slider, [](juce::Label&) { return true; });
}
} // namespace

// Layouts depend on the slider class, not its bounds. Both master trim cases give the same result
// at 100 × 100 and 300 × 40. Transition band and phase give the same result at widths 95 and 105.
// A plain framework slider gets the same layout as those two knobs.
TEST_F(LookAndFeelTest, SliderLayoutsAndKnobRadiiBySliderClass)
{
    const struct
    {
        const char* what;
        std::function<std::unique_ptr<juce::Slider>(juce::AudioProcessorValueTreeState&)> make;
        juce::Rectangle<int> bounds;
        juce::Rectangle<int> expectedSliderArea;
        juce::Rectangle<int> expectedTextBox;
        std::optional<float> expectedKnobRadius; ///< none for a linear slider
    } cases[] = {
        {"master trim knob",
         [](auto& state) { return std::make_unique<MasterTrimSlider>(state, Params::MasterTrim); },
         {0, 0, 100, 100},
         {10, 20, 80, 80},
         {30, -5, 40, 30},
         19.0f},
        {"master trim knob, another size",
         [](auto& state) { return std::make_unique<MasterTrimSlider>(state, Params::MasterTrim); },
         {0, 0, 300, 40},
         {10, 20, 80, 80},
         {30, -5, 40, 30},
         19.0f},
        {"transition band knob",
         [](auto& state) { return std::make_unique<ParameterSlider>(state, "ReqTransBand_0"); },
         {0, 0, 95, 70},
         {10, 20, 65, 65},
         {61, 30, 40, 30},
         11.0f},
        {"phase knob",
         [](auto& state) { return std::make_unique<ParameterSlider>(state, "ReqPhase_0"); },
         {0, 0, 105, 70},
         {10, 20, 65, 65},
         {61, 30, 40, 30},
         11.0f},
        {"slot gain",
         [](auto& state) { return std::make_unique<FilterBankSlider>(state, "Gain_0"); },
         {0, 0, 342, 27},
         {10, -10, 250, 50},
         {270, 0, 40, 30},
         std::nullopt},
        {"any framework slider",
         [](auto&) { return std::make_unique<juce::Slider>(); },
         {0, 0, 400, 300},
         {10, 20, 65, 65},
         {61, 30, 40, 30},
         11.0f},
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        auto slider = testCase.make(processor->valueTreeState);
        // Every case gets the rotary style, even the slot gain slider, which still comes out with
        // a wide linear area and no knob radius.
        slider->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        slider->setBounds(testCase.bounds);

        const auto layout = lookAndFeel.getSliderLayout(*slider);
        EXPECT_EQ(layout.sliderBounds, testCase.expectedSliderArea);
        EXPECT_EQ(layout.textBoxBounds, testCase.expectedTextBox);
        if (testCase.expectedKnobRadius)
        {
            // The radius comes from the slider area alone: 80 × 80 gives 19 and 65 × 65 gives 11.
            EXPECT_EQ(ZavocLookAndFeel::getKnobRadius(layout.sliderBounds.getWidth(),
                                                      layout.sliderBounds.getHeight()),
                      *testCase.expectedKnobRadius);
        }

        // The framework places the text box where the layout says.
        auto* textBox = textBoxOf(*slider);
        // Failing here ends the whole test, so later cases are not run with a missing text box.
        ASSERT_NE(textBox, nullptr);
        EXPECT_EQ(textBox->getBounds(), testCase.expectedTextBox);
    }
}

TEST_F(LookAndFeelTest, KnobTextBoxesUseTheSemiboldFaceAt14)
{
    ParameterSlider slider(processor->valueTreeState, "ReqAtten_2");
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    auto* textBox = textBoxOf(slider);
    ASSERT_NE(textBox, nullptr);
    // Rotary ParameterSliders show their value in the Manrope SemiBold face at height 14.
    EXPECT_EQ(textBox->getFont().getTypefaceName(), "Manrope");
    EXPECT_EQ(textBox->getFont().getTypefaceStyle(), "SemiBold");
    EXPECT_EQ(textBox->getFont().getHeight(), 14.0f);
}

TEST_F(LookAndFeelTest, EmbeddedFacesDrawThePlainAndSemiboldFonts)
{
    // A plain font asks for the default sans-serif face, which the installed look supplies.
    const auto plain = juce::Font(14.0f).getTypefacePtr();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getName(), "Manrope");
    EXPECT_EQ(plain->getStyle(), "Regular");

    const auto semibold = ZavocLookAndFeel::getNovaSemiBoldFont().getTypefacePtr();
    ASSERT_NE(semibold, nullptr);
    EXPECT_EQ(semibold->getName(), "Manrope");
    EXPECT_EQ(semibold->getStyle(), "SemiBold");
    // Equal addresses show the function hands back a reference to one shared object on every call.
    EXPECT_EQ(&ZavocLookAndFeel::getNovaSemiBoldFont(), &ZavocLookAndFeel::getNovaSemiBoldFont())
        << "one font object per process";
}

TEST_F(LookAndFeelTest, ParameterSliderTakesItsParameterRangeAndFollowsItBothWays)
{
    // The test relies on gainParameter(3) and "Gain_3" naming the same parameter, since each
    // change must cross from one to the other.
    auto& gain = gainParameter(3);
    ParameterSlider slider(processor->valueTreeState, "Gain_3");

    EXPECT_EQ(slider.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ(slider.getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_TRUE(slider.isTextBoxEditable());
    EXPECT_EQ(slider.getTextBoxWidth(), 50);
    EXPECT_EQ(slider.getTextBoxHeight(), 20);
    // The outline colour is fully transparent.
    EXPECT_EQ(slider.findColour(juce::Slider::textBoxOutlineColourId), juce::Colour(0x00000000));
    EXPECT_EQ(slider.findColour(juce::Slider::textBoxTextColourId), juce::Colour(0xffadadad));
    EXPECT_EQ(slider.getMinimum(), -12.0);
    EXPECT_EQ(slider.getMaximum(), 12.0);
    EXPECT_EQ(slider.getDoubleClickReturnValue(), 0.0);

    // The parameter takes a normalised value, so 4.5 dB is converted into the 0 to 1 range first.
    gain.setValueNotifyingHost(gain.convertTo0to1(4.5f));
    EXPECT_EQ(slider.getValue(), 4.5) << "a change on the message thread reaches the slider at once";

    // Synchronous notification writes the parameter before the next check runs.
    slider.setValue(-3.0, juce::sendNotificationSync);
    EXPECT_EQ(gain.get(), -3.0f);
}

TEST_F(LookAndFeelTest, ParameterSliderWithoutParameterStaysUnbound)
{
    // With an unknown id the slider keeps the framework's default 0 to 10 range and holds any
    // value set on it.
    ParameterSlider slider(processor->valueTreeState, "NoSuchParameter");
    EXPECT_EQ(slider.getMinimum(), 0.0);
    EXPECT_EQ(slider.getMaximum(), 10.0);
    slider.setValue(7.0);
    EXPECT_EQ(slider.getValue(), 7.0);
}

TEST_F(LookAndFeelTest, EmbeddedImagesHaveTheSizesTheLayoutReliesOn)
{
    const struct
    {
        const char* name;
        const char* data;
        int size;
        int width;
        int height;
    } images[] = {
        {"Background_jpg", BinaryData::Background_jpg, BinaryData::Background_jpgSize, 737, 614},
        {"Browse_png", BinaryData::Browse_png, BinaryData::Browse_pngSize, 23, 23},
        {"Bypass_Off_png", BinaryData::Bypass_Off_png, BinaryData::Bypass_Off_pngSize, 102, 33},
        {"Bypass_On_png", BinaryData::Bypass_On_png, BinaryData::Bypass_On_pngSize, 102, 33},
        {"Clear_Off_png", BinaryData::Clear_Off_png, BinaryData::Clear_Off_pngSize, 23, 23},
        {"Clear_On_png", BinaryData::Clear_On_png, BinaryData::Clear_On_pngSize, 23, 23},
        {"Filterbank_OFF_png", BinaryData::Filterbank_OFF_png, BinaryData::Filterbank_OFF_pngSize, 113, 89},
        {"Filterbank_ON_png", BinaryData::Filterbank_ON_png, BinaryData::Filterbank_ON_pngSize, 113, 89},
    };

    // A sheet of every picture for a person to look at: the background, then each button at
    // three times its size.
    juce::Image sheet(juce::Image::ARGB, 752 + 3 * 113, 1000, true);
    juce::Graphics g(sheet);
    g.fillAll(juce::Colour(0xff303030));
    int y = 0;
    for (const auto& image : images)
    {
        SCOPED_TRACE(image.name);
        const auto decoded = juce::ImageCache::getFromMemory(image.data, image.size);
        ASSERT_TRUE(decoded.isValid());
        EXPECT_EQ(decoded.getWidth(), image.width);
        EXPECT_EQ(decoded.getHeight(), image.height);

        // The background is the only image 737 wide. It is drawn at the origin and leaves y
        // unchanged, so the buttons stack from the top.
        if (image.width == 737)
        {
            g.drawImageAt(decoded, 0, 0);
            continue;
        }
        g.drawImage(decoded, {752.0f, static_cast<float>(y), 3.0f * static_cast<float>(image.width),
                              3.0f * static_cast<float>(image.height)});
        y += 3 * image.height + 6;
    }
    saveScreenshot(sheet, "artwork");
}

TEST_F(LookAndFeelTest, APictureShowsEachKnobsPointerAtItsValueAndTheGainTrackUpToItsValue)
{
    constexpr float scale = 2.0f;
    juce::Component row;
    row.setBounds(0, 0, 560, 130);

    MasterTrimSlider trim(processor->valueTreeState, Params::MasterTrim);
    trim.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    trim.setTextBoxStyle(juce::Slider::TextBoxAbove, false, 50, 20);
    trim.setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xff88c2f9));
    trim.setBounds(0, 15, 100, 100);

    ParameterSlider transitionBand(processor->valueTreeState, "ReqTransBand_0");
    ParameterSlider attenuation(processor->valueTreeState, "ReqAtten_0");
    ParameterSlider phase(processor->valueTreeState, "ReqPhase_0");
    int x = 110;
    // The three knobs are 105 × 70 and sit at x 110, 210 and 310.
    for (auto* knob : {&transitionBand, &attenuation, &phase})
    {
        knob->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xff88c2f9));
        knob->setBounds(x, 30, 105, 70);
        x += 100;
    }

    FilterBankSlider gain(processor->valueTreeState, "Gain_0");
    gain.setColour(juce::Slider::trackColourId, juce::Colour(0xff88c2f9));
    gain.setColour(juce::Slider::backgroundColourId, juce::Colour(0xff0c0c0c));
    gain.setBounds(0, 105, 342, 27);

    for (auto* slider :
         std::initializer_list<juce::Slider*>{&trim, &transitionBand, &attenuation, &phase, &gain})
        row.addAndMakeVisible(slider);

    // A gain of -4 puts the value inside the track, so both a lit part and a dark part can be
    // checked.
    gainParameter(0).setValueNotifyingHost(gainParameter(0).convertTo0to1(-4.0f));
    const auto picture = saveScreenshot(row, "knobs-and-sliders", {40, 460}, scale);

    const auto white = near(juce::Colours::white, 40);
    const auto lightBlue = near(juce::Colour(0xff88c2f9), 24);
    /** Pixels around a point of the row, in the picture. */
    const auto around = [&](juce::Point<float> point, const PixelTest& test)
    {
        // Counts matching pixels in a 5 × 5 square around the point, after scaling row coordinates
        // into the 2x picture.
        const auto centre = (point * scale).roundToInt();
        return countPixels(picture, juce::Rectangle<int>(5, 5).withCentre(centre), test);
    };

    for (auto* knob : std::initializer_list<juce::Slider*>{&trim, &transitionBand, &attenuation, &phase})
    {
        SCOPED_TRACE(knob->getName() + " " + juce::String(knob->getValue()));
        // Layout bounds are relative to the slider, so the slider's position is added to get row
        // coordinates.
        const auto area = lookAndFeel.getSliderLayout(*knob).sliderBounds + knob->getPosition();
        const auto centre = area.toFloat().getCentre();
        const auto radius = ZavocLookAndFeel::getKnobRadius(area.getWidth(), area.getHeight());
        const auto rotary = knob->getRotaryParameters();
        // Angles run clockwise from twelve o'clock. sin gives x, and -cos gives y because screen y
        // grows downward, so angle 0 points straight up and π/2 points right.
        const auto along = [&](float angle, float distance)
        { return centre + juce::Point<float>(std::sin(angle), -std::cos(angle)) * distance; };

        // The pointer angle interpolates the rotary travel by the value's proportion of the range.
        const auto angle =
            rotary.startAngleRadians + static_cast<float>(knob->valueToProportionOfLength(knob->getValue())) *
                                           (rotary.endAngleRadians - rotary.startAngleRadians);
        EXPECT_GT(around(along(angle, 0.6f * radius), white), 0) << "the pointer shows the value";
        // The same distance on the opposite side must show no white, so a knob drawn as a full
        // white disc would fail.
        EXPECT_EQ(around(along(angle + juce::MathConstants<float>::pi, 0.6f * radius), white), 0);

        // The light arc, from radius + 7 outwards, spans the travel and leaves the bottom open.
        const auto arc = 1.07f * (radius + 7.0f);
        // The middle of the travel must be lit, and angle π, straight down, must stay dark.
        EXPECT_GT(around(along((rotary.startAngleRadians + rotary.endAngleRadians) / 2.0f, arc), lightBlue),
                  0);
        EXPECT_EQ(around(along(juce::MathConstants<float>::pi, arc), lightBlue), 0);
    }

    // The gain track is light blue from its start to the value, dark after it.
    const auto track = lookAndFeel.getSliderLayout(gain).sliderBounds + gain.getPosition();
    const auto y = static_cast<float>(track.getCentreY());
    // getPositionOfValue is relative to the slider, so the slider's x is added to place start,
    // value and end in row coordinates.
    const auto start = static_cast<float>(gain.getX()) + gain.getPositionOfValue(gain.getMinimum());
    const auto value = static_cast<float>(gain.getX()) + gain.getPositionOfValue(gain.getValue());
    const auto end = static_cast<float>(gain.getX()) + gain.getPositionOfValue(gain.getMaximum());
    // Halfway between the start and the value the track is lit; halfway between the value and the
    // end it is not.
    EXPECT_GT(around({(start + value) / 2.0f, y}, lightBlue), 0);
    EXPECT_EQ(around({(value + end) / 2.0f, y}, lightBlue), 0);
}
