#pragma once

#include "OrderedListenerList.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The slot selector: one image button per slot, stacked top to bottom, working as a radio
    group over an integer parameter ("FilterIndex"). A click selects the slot inside a change
    gesture and tells the listeners; a 100 ms timer follows changes of the parameter made
    elsewhere (host, web server) without either. Message thread only; the parameter may change
    on any thread. */
class RadioButtonPanel : public juce::Component, private juce::Timer
{
public:
    /** Told of every click that leaves a button on (also on the selected one), first
        registered first. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void buttonClicked(int index) = 0;
    };

    /** parameter ranges over 0 .. numButtons - 1 and must outlive the panel. */
    RadioButtonPanel(juce::AudioParameterInt& parameter, int numButtons);
    ~RadioButtonPanel() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** The button of a slot; the editor enables it exactly when the slot holds a file. */
    [[nodiscard]] juce::Button& getButton(int index);

    void resized() override;

private:
    void timerCallback() override;
    void buttonToggled(int index);
    void setSlotColour(int index, juce::Colour colour);

    juce::AudioParameterInt& parameter;
    int numButtons;
    juce::OwnedArray<juce::DrawableButton> buttons;
    juce::OwnedArray<juce::DrawableText> captions;
    juce::OwnedArray<juce::DrawableText> numbers;
    int selectedIndex;
    zavo::OrderedListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RadioButtonPanel)
};
