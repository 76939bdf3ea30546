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

void FilterBankSlider::mouseDown(const juce::MouseEvent& e)
{
    if (e.getNumberOfClicks() > 1)
    {
        // The second press of a double-click: the click before it must never land.
        dropHeldClick();
        press = Press::ignored;
        return;
    }
    if (!isEnabled() || e.mods.isAnyModifierKeyDown() || e.mods.isPopupMenu())
    {
        // The slider's own handling: an Alt-click resets at once, as a double-click does.
        dropHeldClick();
        ParameterSlider::mouseDown(e);
        return;
    }

    // A click still waiting, which this press is too far or too late to double, lands first.
    if (isTimerRunning())
        timerCallback();
    heldPress.emplace(e);
    press = Press::held;
}

void FilterBankSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (press == Press::held && e.mouseWasDraggedSinceMouseDown())
    {
        ParameterSlider::mouseDown(*heldPress);
        press = Press::dragging;
    }
    if (press == Press::dragging || press == Press::none)
        ParameterSlider::mouseDrag(e);
}

void FilterBankSlider::mouseUp(const juce::MouseEvent& e)
{
    switch (press)
    {
    case Press::held:
        startTimer(juce::MouseEvent::getDoubleClickTimeout());
        break;
    case Press::dragging:
    case Press::none:
        heldPress.reset();
        ParameterSlider::mouseUp(e);
        break;
    case Press::ignored:
        break;
    }
    press = Press::none;
}

void FilterBankSlider::mouseDoubleClick(const juce::MouseEvent& e)
{
    dropHeldClick();
    ParameterSlider::mouseDoubleClick(e);
}

void FilterBankSlider::timerCallback()
{
    stopTimer();
    if (!heldPress)
        return;
    // Pressed and released where the click was made, as the slider would have taken it then.
    ParameterSlider::mouseDown(*heldPress);
    ParameterSlider::mouseUp(*heldPress);
    heldPress.reset();
}

void FilterBankSlider::dropHeldClick()
{
    stopTimer();
    heldPress.reset();
}
