/*
 * Lays out and draws the meter. The bounds lose a margin, a scale column on the right and a header
 * strip on top, and the rest is split into equal columns, one bar per channel. Heights are linear
 * in dB, from 0 at -60 dBFS to 1 at full scale. drawLevelMeter paints the background and the
 * scale, then each channel: header with held peak, bar with faint grid, peak bar, RMS gradient
 * over it, outline, and hold mark. Every colour goes through findColour, so the defaults the
 * constructor sets can be replaced.
 */
#include "LevelMeterLookAndFeel.h"

#include "LevelMeter.h"

#include <cstdio>

namespace zavo::meter
{

namespace
{
constexpr float margin = 3.0f;
constexpr float scaleWidth = 24.0f;
constexpr float headerHeight = 16.0f;
constexpr float headerGap = 3.0f;
constexpr float tickStepDecibels = 6.0f;
/** From here up the RMS bar is in the gradient's middle and high colour. */
constexpr float gradientMiddleDecibels = -18.0f;
constexpr float fontHeight = 10.0f;

// Shared by drawScale and getBarBounds so ticks line up with bars: 100 by 200 bounds give x 3, y
// 22, width 70, height 175.
juce::Rectangle<float> getBarsArea(juce::Rectangle<float> bounds) noexcept
{
    return bounds.reduced(margin).withTrimmedRight(scaleWidth).withTrimmedTop(headerHeight + headerGap);
}

float decibelsToProportion(float decibels) noexcept
{
    // -60 dB maps to 0, 0 dB to 1, -18 dB to 0.7; anything outside clamps.
    return juce::jlimit(0.0f, 1.0f,
                        (decibels - LevelMeterLookAndFeel::minimumDecibels) /
                            -LevelMeterLookAndFeel::minimumDecibels);
}

juce::String formatDecibels(float level)
{
    // A level of zero or below has no finite dB, so it shows as -inf; otherwise the sign is always
    // printed: 0.5 gives -6.0, 2.0 gives +6.0.
    if (level <= 0.0f)
        return "-inf";
    char text[16];
    std::snprintf(text, sizeof(text), "%+.1f",
                  static_cast<double>(juce::Decibels::gainToDecibels(level, -999.0f)));
    return text;
}
} // namespace

LevelMeterLookAndFeel::LevelMeterLookAndFeel()
{
    // Transparent outline and background leave whatever lies behind the meter visible.
    const std::pair<int, juce::Colour> defaults[] = {
        {textColourId, juce::Colour(0xffe4e4e4)},
        {clippedTextColourId, juce::Colours::white},
        {inactiveTextColourId, juce::Colours::white},
        {tickColourId, juce::Colour(0xffe4e4e4)},
        {outlineColourId, juce::Colour(0x00000000)},
        {backgroundColourId, juce::Colour(0x00000000)},
        {clippedBackgroundColourId, juce::Colour(0xfffa5538)},
        {barForegroundColourId, juce::Colour(0xff5678cb)},
        {barOutlineColourId, juce::Colour(0x00000000)},
        {barBackgroundColourId, juce::Colour(0xff0c0c0c)},
        {peakNormalColourId, juce::Colours::lightgrey},
        {peakWarningColourId, juce::Colours::orange},
        {peakOverColourId, juce::Colours::darkred},
        {gradientLowColourId, juce::Colour(0xff5678cb)},
        {gradientMiddleColourId, juce::Colour(0xff88c2f9)},
        {gradientHighColourId, juce::Colour(0xff88c2f9)},
        {reductionColourId, juce::Colours::orange},
    };
    for (const auto& [id, colour] : defaults)
        setColour(id, colour);
}

float LevelMeterLookAndFeel::levelToProportion(float level) noexcept
{
    // With a floor of -61 dB, any tiny level gives at most -61, which still clamps to 0; 0.1 gives
    // -20 dB, proportion about 0.667.
    return level > 0.0f ? decibelsToProportion(juce::Decibels::gainToDecibels(level, minimumDecibels - 1.0f))
                        : 0.0f;
}

juce::Rectangle<float> LevelMeterLookAndFeel::getBarBounds(juce::Rectangle<float> bounds, int channel,
                                                           int numChannels) noexcept
{
    const auto area = getBarsArea(bounds);
    // jmax keeps the division defined when no channel is shown.
    const auto columnWidth = area.getWidth() / static_cast<float>(juce::jmax(1, numChannels));
    // Up to 3 px each side; columns under 20 px wide lose 15% each side instead, so a 10 px column
    // keeps a 7 px bar.
    const auto gap = juce::jmin(3.0f, columnWidth * 0.15f);
    return area.withX(area.getX() + columnWidth * static_cast<float>(channel))
        .withWidth(columnWidth)
        .reduced(gap, 0.0f);
}

juce::Rectangle<float> LevelMeterLookAndFeel::getLevelBounds(juce::Rectangle<float> bar, float level) noexcept
{
    // The proportion keeps the bar's lower part: at 0.7 the top 30% is trimmed.
    return bar.withTrimmedTop(bar.getHeight() * (1.0f - levelToProportion(level)));
}

void LevelMeterLookAndFeel::drawLevelMeter(juce::Graphics& g, const LevelMeter& meter,
                                           juce::Rectangle<float> bounds)
{
    g.setColour(findColour(backgroundColourId));
    g.fillRoundedRectangle(bounds, 3.0f);
    g.setColour(findColour(outlineColourId));
    g.drawRoundedRectangle(bounds.reduced(0.5f), 3.0f, 1.0f);

    // Only getNumChannels bars follow, so a meter with no source shows background and scale alone.
    drawScale(g, bounds);
    for (int c = 0; c < meter.getNumChannels(); ++c)
        drawChannel(g, meter, bounds, c);
}

void LevelMeterLookAndFeel::drawScale(juce::Graphics& g, juce::Rectangle<float> bounds)
{
    const auto bars = getBarsArea(bounds);
    const auto scaleLeft = bars.getRight() + 2.0f;
    g.setFont(juce::Font(fontHeight));

    // Ticks from 0 down to -60 every 6 dB, eleven in all; the float steps stay exact integers, so
    // -60 is reached.
    for (auto decibels = 0.0f; decibels >= minimumDecibels; decibels -= tickStepDecibels)
    {
        const auto y = bars.getBottom() - bars.getHeight() * decibelsToProportion(decibels);
        g.setColour(findColour(tickColourId));
        g.fillRect(scaleLeft, y - 0.5f, 4.0f, 1.0f);
        g.setColour(findColour(textColourId));
        // The lowest and highest labels stay inside the meter, beside rather than centred on their tick.
        const auto label = juce::Rectangle<float>(scaleLeft + 4.0f, y - 6.0f, scaleWidth - 6.0f, 12.0f)
                               .constrainedWithin(bounds.reduced(margin));
        // Labels are whole decibels, without fractions.
        g.drawText(juce::String(juce::roundToInt(decibels)), label, juce::Justification::centredRight, false);
    }
}

void LevelMeterLookAndFeel::drawChannel(juce::Graphics& g, const LevelMeter& meter,
                                        juce::Rectangle<float> bounds, int channel)
{
    const auto& levels = meter.getChannelLevels(channel);
    const auto bar = getBarBounds(bounds, channel, meter.getNumChannels());

    // The box above the bar: the held peak in dB, red once the channel reached full scale.
    const auto header = bar.withY(bounds.getY() + margin).withHeight(headerHeight);
    // The header spans the bar's width at the top of the meter, above the bars area.
    g.setColour(findColour(levels.clipped ? clippedBackgroundColourId : barBackgroundColourId));
    g.fillRect(header);
    // Headers narrower than 18 px, as with many channels, are left without text rather than
    // cramped.
    if (header.getWidth() >= 18.0f)
    {
        // A clip mark takes precedence over the active state for the text colour.
        const auto textColour = levels.clipped     ? clippedTextColourId
                                : meter.isActive() ? textColourId
                                                   : inactiveTextColourId;
        g.setColour(findColour(textColour));
        g.setFont(juce::Font(fontHeight));
        g.drawText(formatDecibels(levels.hold), header, juce::Justification::centred, false);
    }

    g.setColour(findColour(barBackgroundColourId));
    g.fillRect(bar);
    g.setColour(findColour(tickColourId).withMultipliedAlpha(0.12f));
    // Faint grid lines inside the bar; 0 and -60 are left out, being the bar's own top and bottom
    // edges.
    for (auto decibels = -tickStepDecibels; decibels > minimumDecibels; decibels -= tickStepDecibels)
        g.fillRect(bar.getX(), bar.getBottom() - bar.getHeight() * decibelsToProportion(decibels) - 0.5f,
                   bar.getWidth(), 1.0f);

    g.setColour(findColour(barForegroundColourId));
    // The peak is filled first and the RMS over it, so the RMS, usually lower, shows as the inner
    // gradient with the peak above.
    g.fillRect(getLevelBounds(bar, levels.peak));

    // The gradient spans the whole bar rather than the filled part, so each height keeps its
    // colour whatever the level.
    juce::ColourGradient gradient(findColour(gradientLowColourId), bar.getBottomLeft(),
                                  findColour(gradientHighColourId), bar.getTopLeft(), false);
    gradient.addColour(decibelsToProportion(gradientMiddleDecibels), findColour(gradientMiddleColourId));
    g.setGradientFill(gradient);
    g.fillRect(getLevelBounds(bar, levels.rms));

    g.setColour(findColour(barOutlineColourId));
    g.drawRect(bar, 1.0f);

    // No hold mark at or below -60 dBFS, where it would lie on the bar's bottom edge.
    if (levelToProportion(levels.hold) > 0.0f)
    {
        // A hold of 1.0 or more is over, from -6 dBFS a warning: 0.6 (-4.4 dB) warns, 0.4 (-8 dB)
        // is normal.
        const auto holdColour = levels.hold >= 1.0f ? peakOverColourId
                                : juce::Decibels::gainToDecibels(levels.hold) >= warningDecibels
                                    ? peakWarningColourId
                                    : peakNormalColourId;
        g.setColour(findColour(holdColour));
        const auto y = getLevelBounds(bar, levels.hold).getY();
        // A 2 px line centred on the hold height, kept below the bar's top so it stays inside the
        // bar at full scale.
        g.fillRect(bar.getX(), juce::jmax(bar.getY(), y - 1.0f), bar.getWidth(), 2.0f);
    }
}

} // namespace zavo::meter
