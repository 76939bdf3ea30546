#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace zavo::test
{

/** What a picture test looks for in one pixel. */
using PixelTest = std::function<bool(juce::Colour)>;

/** Within tolerance of colour in each of red, green and blue; the alpha is not compared. */
[[nodiscard]] PixelTest near(juce::Colour colour, int tolerance = 24);

/** The pixels of picture inside area (in the picture's coordinates, clipped to it) that pass
    test. */
[[nodiscard]] int countPixels(const juce::Image& picture, juce::Rectangle<int> area, const PixelTest& test);

/** The rows of anything test finds in area, lines of text for example: runs of pixel rows that
    hold a pixel passing test, told apart by at least one row without. In picture coordinates. */
[[nodiscard]] std::vector<juce::Range<int>> findRows(const juce::Image& picture, juce::Rectangle<int> area,
                                                     const PixelTest& test);

/** The area of descendant in a picture of ancestor drawn at scale. */
[[nodiscard]] juce::Rectangle<int> areaInPicture(juce::Component& ancestor, juce::Component& descendant,
                                                 float scale = 1.0f);

/** The picture a PNG file holds; an invalid image when there is none. */
[[nodiscard]] juce::Image loadPicture(const juce::File& png);

} // namespace zavo::test
