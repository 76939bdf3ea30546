#include "ParameterSlider.h"

#include <cmath>
#include <cstdio>

ParameterSlider::ParameterSlider(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId)
    : parameter(state.getParameter(parameterId))
{
    if (parameter != nullptr)
        attachment = std::make_unique<juce::SliderParameterAttachment>(*parameter, *this, state.undoManager);

    setSliderStyle(juce::Slider::LinearHorizontal);
    setTextBoxStyle(juce::Slider::TextBoxRight, false, 50, 20);
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));
    setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xffadadad));
}

ParameterSlider::~ParameterSlider()
{
    // The framework would end the drag only after the attachment is gone, unheard.
    if (dragging && parameter != nullptr)
        parameter->endChangeGesture();
    attachment.reset();
}

void ParameterSlider::showFixedDecimals(int decimals)
{
    textFromValueFunction = [decimals](double value)
    {
        // Rounded first, so that a value just below zero shows as zero, not "-0.00".
        const auto scale = std::pow(10.0, decimals);
        const auto rounded = std::round(value * scale) / scale + 0.0;
        char text[64];
        std::snprintf(text, sizeof(text), "%.*f", decimals, rounded);
        return juce::String(text);
    };
    updateText();
}

void ParameterSlider::startedDragging()
{
    dragging = true;
}

void ParameterSlider::stoppedDragging()
{
    dragging = false;
}
