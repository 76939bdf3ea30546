#include "ParameterSlider.h"

ParameterSlider::ParameterSlider(juce::AudioProcessorValueTreeState& state, const juce::String& parameterId)
{
    if (auto* parameter = state.getParameter(parameterId))
        attachment = std::make_unique<juce::SliderParameterAttachment>(*parameter, *this, state.undoManager);

    setSliderStyle(juce::Slider::LinearHorizontal);
    setTextBoxStyle(juce::Slider::TextBoxRight, false, 50, 20);
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));
    setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xffadadad));
}
