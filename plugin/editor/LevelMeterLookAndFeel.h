#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zavo::meter
{

class LevelMeter;

/** Colours and drawing of a LevelMeter: per channel a bar on a dB scale from -60 to 0 dBFS with
    the RMS in a gradient over the peak, a peak-hold mark, and above it a box with the held
    peak in dB that turns red once the channel has reached full scale; the scale's ticks on the
    right. The colours start as the editor's; the editor may set them again. Message thread. */
class LevelMeterLookAndFeel : public juce::LookAndFeel_V4
{
public:
    enum ColourIds
    {
        textColourId = 0x2200001,
        clippedTextColourId = 0x2200002,
        inactiveTextColourId = 0x2200003, ///< while no audio arrives
        tickColourId = 0x2200004,
        outlineColourId = 0x2200005,
        backgroundColourId = 0x2200006,
        clippedBackgroundColourId = 0x2200007,
        barForegroundColourId = 0x2200008, ///< the peak level
        barOutlineColourId = 0x2200009,
        barBackgroundColourId = 0x220000a,
        peakNormalColourId = 0x220000b,
        peakWarningColourId = 0x220000c, ///< hold from -6 dBFS
        peakOverColourId = 0x220000d,    ///< hold at or above full scale
        gradientLowColourId = 0x220000e, ///< the RMS bar from the bottom ...
        gradientMiddleColourId = 0x220000f,
        gradientHighColourId = 0x2200010, ///< ... to the top
        /** Set with the editor's other meter colours; an output meter has no gain-reduction bar to
            draw with it. */
        reductionColourId = 0x2200011,
    };

    static constexpr float minimumDecibels = -60.0f;
    static constexpr float warningDecibels = -6.0f;

    LevelMeterLookAndFeel();

    /** Draws meter into bounds (the meter's local bounds). */
    virtual void drawLevelMeter(juce::Graphics& g, const LevelMeter& meter, juce::Rectangle<float> bounds);
    // The framework's own meter drawing (its audio settings' input meter) stays as it is.
    using juce::LookAndFeel_V4::drawLevelMeter;

    /** Where a linear level sits on the scale: 0 at -60 dBFS and below, 1 at full scale and above. */
    [[nodiscard]] static float levelToProportion(float level) noexcept;

    /** The bar of a channel within a meter's bounds. */
    [[nodiscard]] static juce::Rectangle<float> getBarBounds(juce::Rectangle<float> bounds, int channel,
                                                             int numChannels) noexcept;

    /** The part of bar a level fills, from the bottom up. */
    [[nodiscard]] static juce::Rectangle<float> getLevelBounds(juce::Rectangle<float> bar,
                                                               float level) noexcept;

private:
    void drawScale(juce::Graphics& g, juce::Rectangle<float> bounds);
    void drawChannel(juce::Graphics& g, const LevelMeter& meter, juce::Rectangle<float> bounds, int channel);
};

} // namespace zavo::meter
