/*
 * Tests the pixels of a rendered picture. near builds a colour test, countPixels applies a test
 * over a rectangle clipped to the image, and findRows scans that rectangle one row at a time
 * through countPixels, grouping consecutive matching rows into ranges. areaInPicture maps a
 * component's bounds into a picture of one of its ancestors, giving the rectangle those functions
 * take.
 */
#include "Pictures.h"

#include <cstdlib>

namespace zavo::test
{

PixelTest near(juce::Colour colour, int tolerance)
{
    // Each channel is compared by absolute difference, so with tolerance 24 a red of 200 passes
    // against 176 to 224 but fails at 225.
    return [colour, tolerance](juce::Colour pixel)
    {
        return std::abs(pixel.getRed() - colour.getRed()) <= tolerance &&
               std::abs(pixel.getGreen() - colour.getGreen()) <= tolerance &&
               std::abs(pixel.getBlue() - colour.getBlue()) <= tolerance;
    };
}

int countPixels(const juce::Image& picture, juce::Rectangle<int> area, const PixelTest& test)
{
    // Clipping first keeps getPixelAt inside the image; an area wholly outside gives an empty
    // rectangle and a count of zero.
    const auto inside = area.getIntersection(picture.getBounds());
    int count = 0;
    for (int y = inside.getY(); y < inside.getBottom(); ++y)
        for (int x = inside.getX(); x < inside.getRight(); ++x)
            count += test(picture.getPixelAt(x, y)) ? 1 : 0;
    return count;
}

std::vector<juce::Range<int>> findRows(const juce::Image& picture, juce::Rectangle<int> area,
                                       const PixelTest& test)
{
    const auto inside = area.getIntersection(picture.getBounds());
    std::vector<juce::Range<int>> rows;
    bool inRow = false;
    for (int y = inside.getY(); y < inside.getBottom(); ++y)
    {
        const bool found = countPixels(picture, inside.withY(y).withHeight(1), test) > 0;
        // A matching row after a non-matching one opens a range [y, y+1), and one after a matching
        // row extends it, so matches on rows 10, 11 and 12 give the range 10 to 13; back() is
        // reached only when a range exists.
        if (found && !inRow)
            rows.emplace_back(y, y + 1);
        else if (found)
            rows.back().setEnd(y + 1);
        inRow = found;
    }
    return rows;
}

juce::Rectangle<int> areaInPicture(juce::Component& ancestor, juce::Component& descendant, float scale)
{
    // Rounds outward after scaling: bounds (3, 4, 5, 5) at scale 1.5 become (4.5, 6, 7.5, 7.5),
    // contained in (4, 6, 8, 8).
    return ancestor.getLocalArea(&descendant, descendant.getLocalBounds())
        .toFloat()
        .transformedBy(juce::AffineTransform::scale(scale))
        .getSmallestIntegerContainer();
}

juce::Image loadPicture(const juce::File& png)
{
    return juce::ImageFileFormat::loadFrom(png);
}

} // namespace zavo::test
