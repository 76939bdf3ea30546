#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

/** A slider bound to one parameter of a parameter state: the parameter's range, value, texts
    and default (double-click), and user changes written back inside change gestures. Starts
    linear horizontal with an editable 50 x 20 text box on the right; users restyle it. A
    missing parameter leaves an unbound slider. Message thread. */
class ParameterSlider : public juce::Slider
{
public:
    ParameterSlider(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);
    /** Ends the change gesture of a drag still in progress, so that the host never sees a
        gesture that does not end, then unbinds. */
    ~ParameterSlider() override;

    /** Shows values in fixed-point notation with the given number of decimals instead of the
        parameter's own text (which hosts show, and which may not fit a small text box). Typed
        values are still read by the parameter. */
    void showFixedDecimals(int decimals);

private:
    void startedDragging() override;
    void stoppedDragging() override;

    juce::RangedAudioParameter* parameter = nullptr;
    bool dragging = false;
    // A member, so it goes before the slider it listens to.
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterSlider)
};

/** A slot's gain slider; the look-and-feel lays it out by this type.

    A click on it moves the value to the clicked place only once the double-click time has
    passed without a second click: a double-click puts the gain back to its default, and the
    clicked place must not be heard on the way there. A drag moves the value at once. */
class FilterBankSlider : public ParameterSlider, private juce::Timer
{
public:
    using ParameterSlider::ParameterSlider;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

private:
    /** The click waited long enough to be a single one: the value goes where it was made. */
    void timerCallback() override;
    /** Forgets a click still waiting: it never lands. */
    void dropHeldClick();

    enum class Press
    {
        none,
        held,     ///< down, not moved yet: a click or the start of a drag
        dragging, ///< passed to the slider, which follows the mouse
        ignored   ///< the second press of a double-click
    };
    Press press = Press::none;
    std::optional<juce::MouseEvent> heldPress; ///< the press a click or drag starts from
};

/** The master trim knob; the look-and-feel lays it out by this type. */
class MasterTrimSlider : public ParameterSlider
{
public:
    using ParameterSlider::ParameterSlider;
};
