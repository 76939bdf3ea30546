#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zavo
{

/** A label for a filter file's full path: a path wider than the label is split over two lines
    instead of being squeezed, the second line ending in an ellipsis when it is still too wide. */
class FilterFileNameLabel : public juce::Label
{
public:
    /** The text as drawn in an area of the given width. */
    struct Lines
    {
        bool split = false;  ///< false: the whole text on one line
        juce::String first;  ///< the first line, never shortened (the whole text when not split)
        juce::String second; ///< the rest, already shortened with "..." when too wide
    };

    /** How text in font is laid out over areaWidth pixels: on one line when its width (rounded
        up to a pixel) fits, otherwise about as many characters as fit, minus one, on the first
        line and the rest on the second. */
    [[nodiscard]] static Lines layOut(const juce::String& text, const juce::Font& font, int areaWidth);

    void paint(juce::Graphics& g) override;
};

} // namespace zavo
