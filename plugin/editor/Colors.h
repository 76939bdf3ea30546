#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's two palette colours. Each is made on its first call and never changes, so every
    editor of every plug-in instance in the process shares them. Message thread. */
namespace zavo::colors
{

/** Active, selected and loaded state: selected slot texts, value labels, knob text boxes. */
inline const juce::Colour& lightBlue()
{
    static const juce::Colour colour(0xff88c2f9);
    return colour;
}

/** Inactive text: unselected slot texts, the file path at rest, mode buttons when off. */
inline const juce::Colour& mediumGray()
{
    static const juce::Colour colour(0xffb5b5b5);
    return colour;
}

} // namespace zavo::colors
