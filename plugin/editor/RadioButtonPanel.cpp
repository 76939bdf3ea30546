/*
 * Builds the slot selector's buttons, captions and numbers, lights the caption and number of the
 * selected slot, and keeps the buttons in step with an integer parameter. A click turns its button
 * on through the radio group, writes that index to the parameter inside one gesture, and then
 * calls the listeners in order. A timer polls the parameter; when the value differs from the
 * stored index, it moves the highlight and the toggle without notifying anyone. selectedIndex
 * records which slot is lit, and both paths keep it current.
 */
#include "RadioButtonPanel.h"

#include "Colors.h"
#include "EditorImages.h"
#include "ZavocLookAndFeel.h"

#include <BinaryData.h>

namespace
{
// Shared only by these buttons, so turning one of them on turns the others off.
constexpr int radioGroupId = 8002;
constexpr int followIntervalMs = 100;
} // namespace

// selectedIndex starts from the parameter, so the first timer tick finds nothing to change.
RadioButtonPanel::RadioButtonPanel(juce::AudioParameterInt& parameterToFollow, int buttonCount)
    : parameter(parameterToFollow), numButtons(buttonCount), selectedIndex(parameterToFollow.get())
{
    const auto textFont = ZavocLookAndFeel::getNovaSemiBoldFont().withHeight(14.0f);
    const auto off =
        zavo::editor::makeDrawableImage(BinaryData::Filterbank_OFF_png, BinaryData::Filterbank_OFF_pngSize);
    const auto on =
        zavo::editor::makeDrawableImage(BinaryData::Filterbank_ON_png, BinaryData::Filterbank_ON_pngSize);

    for (int j = 0; j < numButtons; ++j)
    {
        auto* button =
            buttons.add(new juce::DrawableButton(juce::String(j) + " p", juce::DrawableButton::ImageRaw));
        addAndMakeVisible(button);
        button->setButtonText("Filterbank " + juce::String(j + 1));
        // The index is captured by value. onClick runs after the click has changed the toggle, so
        // buttonToggled reads the new state.
        button->onClick = [this, j] { buttonToggled(j); };
        // The initial toggle is set without notification, so no click reaches the parameter or the
        // listeners.
        if (j == selectedIndex)
            button->setToggleState(true, juce::dontSendNotification);
        button->setClickingTogglesState(true);
        button->setRadioGroupId(radioGroupId);
        // The off image shows while the button is not toggled; the on image shows when it is
        // pressed or toggled on.
        button->setImages(off.get(), nullptr, on.get(), nullptr, on.get(), nullptr, on.get());

        auto* caption = captions.add(new juce::DrawableText());
        addAndMakeVisible(caption);
        caption->setText("FILTERBANK");
        caption->setColour(zavo::colors::mediumGray());
        caption->setFont(textFont, true);

        auto* number = numbers.add(new juce::DrawableText());
        addAndMakeVisible(number);
        number->setText(juce::String(j + 1));
        number->setColour(zavo::colors::mediumGray());
        number->setFont(textFont, true);
        number->setFontHeight(22.0f);
    }

    // Only the selected slot's caption and number are light blue; every other slot stays medium
    // grey.
    setSlotColour(selectedIndex, zavo::colors::lightBlue());
    startTimer(followIntervalMs);
}

RadioButtonPanel::~RadioButtonPanel()
{
    stopTimer();
}

void RadioButtonPanel::addListener(Listener* listener)
{
    listeners.add(listener);
}

void RadioButtonPanel::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

juce::Button& RadioButtonPanel::getButton(int index)
{
    // index must lie in 0 .. numButtons - 1.
    return *buttons[index];
}

void RadioButtonPanel::resized()
{
    const auto bounds = getLocalBounds();
    const auto x = bounds.getX();
    const auto width = bounds.getWidth();
    const auto right = x + width;

    // Rows share the height as evenly as integers allow, the first ones taking the shortfall.
    auto rowTop = bounds.getY();
    auto heightLeft = bounds.getHeight();
    for (int j = 0; j < numButtons; ++j)
    {
        // For example, 545 pixels over six rows gives 90, 91, 91, 91, 91 and 91.
        const auto rowHeight = heightLeft / (numButtons - j);
        buttons[j]->setBounds(x, rowTop, width, rowHeight);

        // The caption box reaches 15 pixels into the row above; the text is centred in it.
        captions[j]->setBoundingBox(juce::Rectangle<float>(24.0f, static_cast<float>(rowTop - 15),
                                                           static_cast<float>(juce::jmax(0, right - 24)),
                                                           static_cast<float>(rowHeight + 15)));

        // Numbers start 30 pixels down, or at the row's end when the row is shorter, which leaves
        // an empty box.
        const auto numberTop = rowTop + juce::jmin(30, rowHeight);
        numbers[j]->setBoundingBox(juce::Rectangle<float>(
            54.0f, static_cast<float>(numberTop), static_cast<float>(juce::jmax(0, right - 54)),
            static_cast<float>(rowTop + rowHeight - numberTop)));
        rowTop += rowHeight;
        heightLeft -= rowHeight;
    }
}

void RadioButtonPanel::timerCallback()
{
    // The parameter is polled instead of listened to, so a change made on any thread is read only
    // here, on the message thread.
    const auto value = parameter.get();
    // An unchanged value needs nothing; this also covers a click whose index is already stored in
    // selectedIndex.
    if (value == selectedIndex)
        return;

    setSlotColour(selectedIndex, zavo::colors::mediumGray());
    setSlotColour(value, zavo::colors::lightBlue());
    // Toggled without notification, so neither the parameter nor the listeners are called again,
    // while the radio group turns the old button off.
    buttons[value]->setToggleState(true, juce::dontSendNotification);
    selectedIndex = value;
}

void RadioButtonPanel::buttonToggled(int index)
{
    // A call that finds its button off only greys that slot's caption and number.
    if (!buttons[index]->getToggleState())
    {
        setSlotColour(index, zavo::colors::mediumGray());
        return;
    }

    selectedIndex = index;
    setSlotColour(index, zavo::colors::lightBlue());

    // One gesture wraps the write, so the host records the click as a single change. The index is
    // mapped to 0..1; for example, slot 2 of 0..5 becomes 0.4.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(parameter.convertTo0to1(static_cast<float>(index)));
    parameter.endChangeGesture();

    // Listeners are called after the parameter holds the new index; a click on the already
    // selected slot still reaches them.
    listeners.call([index](Listener& listener) { listener.buttonClicked(index); });
}

void RadioButtonPanel::setSlotColour(int index, juce::Colour colour)
{
    numbers[index]->setColour(colour);
    captions[index]->setColour(colour);
}
