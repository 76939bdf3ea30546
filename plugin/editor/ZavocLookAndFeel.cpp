/*
 * Draws the editor's sliders and supplies its typefaces. The constructor makes the embedded
 * regular face the default sans-serif face. drawRotarySlider paints a disc, two bands outside it
 * and a pointer, all sized from getKnobRadius. getSliderLayout places the knob and text box at
 * fixed positions chosen by the slider's class. The semibold face is built once, and each slider
 * text box this look creates uses a copy of it.
 */
#include "ZavocLookAndFeel.h"

#include "Colors.h"
#include "ParameterSlider.h"

#include <BinaryData.h>

ZavocLookAndFeel::ZavocLookAndFeel()
{
    // A null typeface puts the system's sans-serif face back.
    setDefaultSansSerifTypeface(juce::Typeface::createSystemTypefaceFor(BinaryData::ManropeRegular_ttf,
                                                                        BinaryData::ManropeRegular_ttfSize));
}

const juce::Font& ZavocLookAndFeel::getNovaSemiBoldFont()
{
    // The lambda runs on the first call only, and C++ makes that initialisation thread-safe; every
    // later call returns the same font object.
    static const juce::Font font = []
    {
        auto typeface = juce::Typeface::createSystemTypefaceFor(BinaryData::ManropeSemiBold_ttf,
                                                                BinaryData::ManropeSemiBold_ttfSize);
        return typeface != nullptr ? juce::Font(typeface) : juce::Font();
    }();
    return font;
}

float ZavocLookAndFeel::getKnobRadius(int width, int height) noexcept
{
    // The radius is half the smaller side less a 21-pixel margin: a 100 by 80 area gives min(50,
    // 40) − 21 = 19. Integer halving drops the odd pixel, so 81 by 81 also gives 19.
    return static_cast<float>(juce::jmin(width / 2, height / 2)) - 21.0f;
}

void ZavocLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                        juce::Slider&)
{
    const auto radius = getKnobRadius(width, height);
    const auto centreX = static_cast<float>(x) + static_cast<float>(width) * 0.5f;
    const auto centreY = static_cast<float>(y) + static_cast<float>(height) * 0.5f;
    const auto rx = centreX - radius;
    const auto ry = centreY - radius;
    const auto rw = radius * 2.0f;
    // sliderPos runs from 0 to 1, so with a travel from −2.4 to 2.4 radians, a value of 0.5 gives
    // angle 0.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    g.setColour(juce::Colour(0xff696969));
    g.fillEllipse(rx, ry, rw, rw);

    // Both bands cover the whole travel: an inner-circle proportion above 1 grows the segment
    // outwards from the disc's edge.
    juce::Path darkBand;
    // With radius 19, the dark band spans radii 19 to 24.7 and the light band spans 26 to 29.9. On
    // larger knobs the two overlap, and the light band, drawn second, covers the dark one.
    darkBand.addPieSegment(rx, ry, rw, rw, rotaryStartAngle, rotaryEndAngle, 1.3f);
    g.setColour(juce::Colour(0xff0c0c0c));
    g.fillPath(darkBand);

    juce::Path lightBand;
    lightBand.addPieSegment(rx - 7.0f, ry - 7.0f, rw + 14.0f, rw + 14.0f, rotaryStartAngle, rotaryEndAngle,
                            1.15f);
    g.setColour(zavo::colors::lightBlue());
    g.fillPath(lightBand);

    juce::Path pointer;
    // The bar runs from the origin up to −radius and is rotated about the origin before it is
    // moved to the centre. It therefore always reaches from the centre to the disc's edge, and it
    // points straight up at angle 0.
    pointer.addRectangle(-1.25f, -radius, 2.5f, radius);
    pointer.applyTransform(juce::AffineTransform::rotation(angle).translated(centreX, centreY));
    g.setColour(juce::Colours::white);
    g.fillPath(pointer);
}

juce::Label* ZavocLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    // withHeight returns a copy, so the shared semibold font keeps its own height.
    label->setFont(getNovaSemiBoldFont().withHeight(14.0f));
    return label;
}

juce::Slider::SliderLayout ZavocLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    // The master trim knob is tested first; a slot gain slider is a ParameterSlider too.
    if (dynamic_cast<MasterTrimSlider*>(&slider) != nullptr)
        return {{10, 20, 80, 80}, {30, -5, 40, 30}};
    // These rectangles are fixed pixel positions for the knob and the text box; the slider's
    // actual size is ignored.
    if (dynamic_cast<FilterBankSlider*>(&slider) != nullptr)
        return {{10, -10, 250, 50}, {270, 0, 40, 30}};
    return {{10, 20, 65, 65}, {61, 30, 40, 30}};
}
