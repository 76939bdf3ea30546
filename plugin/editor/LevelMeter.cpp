/*
 * Drives the meter. A 30 Hz timer calls refresh, which copies peak, RMS and hold per channel from
 * the source while measurements are recent. Once they stop, each level instead falls by fallFactor
 * per tick. Repaints happen only when a level, the channel count or the active state changed. Clip
 * marks latch in refresh until a click or a change of channel count, and painting goes through the
 * current look if it is a LevelMeterLookAndFeel, else the meter's own.
 */
#include "LevelMeter.h"

#include <algorithm>

namespace zavo::meter
{

namespace
{
bool operator!=(const LevelMeter::ChannelLevels& a, const LevelMeter::ChannelLevels& b) noexcept
{
    return a.peak != b.peak || a.rms != b.rms || a.hold != b.hold || a.clipped != b.clipped;
}

// A lowered level at or below -60 dBFS, where it would draw nothing, snaps to 0, so a fall ends in
// exact silence and repaints stop: 0.001 (-60 dB) times 0.85 is 0.00085, proportion 0, so 0.
float fallen(float level) noexcept
{
    const auto lower = level * LevelMeter::fallFactor;
    return LevelMeterLookAndFeel::levelToProportion(lower) > 0.0f ? lower : 0.0f;
}
} // namespace

LevelMeter::LevelMeter()
{
    startTimerHz(refreshRateHz);
}

LevelMeter::~LevelMeter()
{
    stopTimer();
}

void LevelMeter::setMeterSource(const LevelMeterSource* newSource)
{
    source = newSource;
    refresh();
    repaint();
}

void LevelMeter::refresh()
{
    const auto count = source != nullptr ? source->getNumChannels() : 0;
    // A new count resets every channel, clip marks included, so no level from the previous layout
    // remains.
    if (count != numChannels)
    {
        levels.fill({});
        numChannels = count;
    }

    // The measurement time is read before the clock, so that it is never the later of the two.
    const auto lastMeasurement = source != nullptr ? source->getLastMeasurementTime() : 0u;
    const auto now = juce::Time::getMillisecondCounter();
    // A measurement time of 0 counts as inactive, as does one at least audioStoppedAfterMs old.
    active = lastMeasurement != 0 && now - lastMeasurement < audioStoppedAfterMs;

    for (int c = 0; c < numChannels; ++c)
    {
        auto& channel = levels[static_cast<size_t>(c)];
        if (active)
        {
            channel.peak = source->getPeakLevel(c);
            channel.rms = source->getRMSLevel(c);
            channel.hold = source->getHoldLevel(c);
            // The mark latches: once peak or hold reaches 1.0 it stays set while later levels
            // drop.
            channel.clipped = channel.clipped || std::max(channel.peak, channel.hold) >= 1.0f;
        }
        else
        {
            channel.peak = fallen(channel.peak);
            channel.rms = fallen(channel.rms);
            channel.hold = fallen(channel.hold);
        }
    }
}

void LevelMeter::clearClipIndication()
{
    for (auto& channel : levels)
        channel.clipped = false;
}

const LevelMeter::ChannelLevels& LevelMeter::getChannelLevels(int channel) const
{
    // A zeroed static lets callers hold a reference even for a channel out of range.
    static const ChannelLevels silent;
    return channel >= 0 && channel < numChannels ? levels[static_cast<size_t>(channel)] : silent;
}

void LevelMeter::paint(juce::Graphics& g)
{
    // Any other look cannot draw this meter, so the meter's own default look is used.
    auto* meterLook = dynamic_cast<LevelMeterLookAndFeel*>(&getLookAndFeel());
    (meterLook != nullptr ? *meterLook : defaultLookAndFeel)
        .drawLevelMeter(g, *this, getLocalBounds().toFloat());
}

void LevelMeter::mouseDown(const juce::MouseEvent&)
{
    clearClipIndication();
    repaint();
}

void LevelMeter::timerCallback()
{
    // A snapshot before refresh lets only a visible change repaint, so an idle meter that has
    // fallen to 0 stops repainting.
    const auto before = levels;
    const auto countBefore = numChannels;
    const auto activeBefore = active;

    refresh();

    bool changed = numChannels != countBefore || active != activeBefore;
    for (int c = 0; c < numChannels && !changed; ++c)
        changed = levels[static_cast<size_t>(c)] != before[static_cast<size_t>(c)];
    if (changed)
        repaint();
}

} // namespace zavo::meter
