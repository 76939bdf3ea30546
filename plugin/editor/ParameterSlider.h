#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** A slider bound to one parameter of a parameter state: the parameter's range, value, texts
    and default (double-click), and user changes written back inside change gestures. Starts
    linear horizontal with an editable 50 x 20 text box on the right; users restyle it. A
    missing parameter leaves an unbound slider. Message thread. */
class ParameterSlider : public juce::Slider
{
public:
    ParameterSlider(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId);

private:
    // A member, so it goes before the slider it listens to.
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterSlider)
};

/** A slot's gain slider; the look-and-feel lays it out by this type. */
class FilterBankSlider : public ParameterSlider
{
public:
    using ParameterSlider::ParameterSlider;
};

/** The master trim knob; the look-and-feel lays it out by this type. */
class MasterTrimSlider : public ParameterSlider
{
public:
    using ParameterSlider::ParameterSlider;
};
