#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's look: the embedded Manrope faces, the knob drawing, the slider text boxes and
    the slider layouts. The editor window installs one as the default look-and-feel, so that
    plain fonts asking for the default sans-serif face draw in the embedded regular weight.
    Message thread only. */
class ZavocLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Makes the embedded regular face this look's default sans-serif typeface (the system's
        face when the font data cannot be read). */
    ZavocLookAndFeel();

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    /** The framework's slider text box, in the semibold face at height 14. */
    juce::Label* createSliderTextBox(juce::Slider& slider) override;

    /** Knob and text-box areas by slider class (master trim, slot gain, any other), whatever
        the slider's size. */
    juce::Slider::SliderLayout getSliderLayout(juce::Slider& slider) override;

    /** The embedded semibold face, made once per process; callers copy it and set the height.
        A font without a typeface of its own when the font data cannot be read. */
    static const juce::Font& getNovaSemiBoldFont();

    /** The radius of the knob disc drawn in a rotary area of the given size. */
    [[nodiscard]] static float getKnobRadius(int width, int height) noexcept;
};
