/*
 * Splits a path too wide for its label over two lines. layOut picks the break from the ratio of
 * area width to text width and lets the framework shorten the second line. paint draws either one
 * fitted line or the two lines on baselines one font height apart.
 */
#include "FilterFileNameLabel.h"

#include <cmath>

namespace zavo
{

FilterFileNameLabel::Lines FilterFileNameLabel::layOut(const juce::String& text, const juce::Font& font,
                                                       int areaWidth)
{
    // Rounded up, so a text even a fraction of a pixel wider than the area is split.
    const auto textWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(text)));
    if (areaWidth >= textWidth)
        return {false, text, {}};

    const auto length = text.length();
    // Example: 100 characters measuring 500 pixels in a 400-pixel area give fitting 80, so the
    // first line takes 79 characters; jlimit keeps splitAt within 0 to length when the area is
    // tiny.
    const auto fitting = static_cast<int>(static_cast<float>(length) *
                                          (static_cast<float>(areaWidth) / static_cast<float>(textWidth)));
    const auto splitAt = juce::jlimit(0, length, fitting - 1);

    // The framework shortens the line glyph by glyph; reading the glyphs back gives the text
    // exactly as it will be drawn.
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText(font, text.substring(splitAt), 0.0f, 0.0f, static_cast<float>(areaWidth),
                                  true);
    juce::String second;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        second += juce::String::charToString(glyphs.getGlyph(i).getCharacter());

    return {true, text.substring(0, splitAt), second};
}

void FilterFileNameLabel::paint(juce::Graphics& g)
{
    const auto labelFont = getFont();
    const auto area = getLookAndFeel().getLabelBorderSize(*this).subtractedFrom(getLocalBounds());
    const auto lines = layOut(getText(), labelFont, area.getWidth());

    g.setColour(findColour(juce::Label::textColourId));
    g.setFont(labelFont);

    if (!lines.split)
    {
        g.drawFittedText(lines.first, area, getJustificationType(), 1, 1.0f);
        return;
    }

    const auto height = static_cast<int>(labelFont.getHeight());
    g.drawSingleLineText(lines.first, area.getX(), height);
    g.drawSingleLineText(lines.second, area.getX(), 2 * height);
}

} // namespace zavo
