#pragma once

#include "LevelMeterLookAndFeel.h"
#include "LevelMeterSource.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace zavo::meter
{

/** The output level meter: reads a LevelMeterSource 30 times a second and draws one bar per
    channel through its LevelMeterLookAndFeel (its own default one when given another look).

    When no audio has been measured for a while (the host stopped processing), the bars fall
    back to silence instead of freezing. A channel that reached full scale stays marked as
    clipped until the meter is clicked or the channel count changes.

    Threading: message thread. The source may be resized and fed on the audio thread meanwhile:
    its getters read fixed atomic storage, and a channel beyond the current count reads as
    silent, so a count that changes between two reads is harmless. */
class LevelMeter : public juce::Component, private juce::Timer
{
public:
    /** What the meter shows of one channel. */
    struct ChannelLevels
    {
        float peak = 0.0f; ///< linear
        float rms = 0.0f;  ///< linear
        float hold = 0.0f; ///< linear
        bool clipped = false;
    };

    static constexpr int refreshRateHz = 30;
    /** With no measurement for this long, audio counts as stopped. */
    static constexpr juce::uint32 audioStoppedAfterMs = 300;
    /** Per refresh while audio is stopped, every level falls by this factor (about -1.4 dB). */
    static constexpr float fallFactor = 0.85f;

    LevelMeter();
    ~LevelMeter() override;

    /** The source to show; nullptr shows no channels. The source must outlive the meter or be
        replaced first. */
    void setMeterSource(const LevelMeterSource* newSource);

    /** Reads the source once; the timer calls this. */
    void refresh();

    /** Unmarks every clipped channel. */
    void clearClipIndication();

    [[nodiscard]] int getNumChannels() const noexcept { return numChannels; }
    /** Silent for a channel beyond the count. */
    [[nodiscard]] const ChannelLevels& getChannelLevels(int channel) const;
    /** True while audio is being measured. */
    [[nodiscard]] bool isActive() const noexcept { return active; }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;

private:
    void timerCallback() override;

    const LevelMeterSource* source = nullptr;
    std::array<ChannelLevels, LevelMeterSource::maxChannels> levels{};
    int numChannels = 0;
    bool active = false;
    LevelMeterLookAndFeel defaultLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LevelMeter)
};

} // namespace zavo::meter
