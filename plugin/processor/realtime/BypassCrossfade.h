#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace zavo
{

/** How a slot's convolution is switched off and on in the performance mode: the paths fade
    linearly over 0.05 seconds between their unconvolved input and their convolution, starting
    with the block after the switch; a switch that comes during a fade is taken up after it. While
    switched off the paths pass their input through and the convolution is not run, so it keeps
    its state until it is switched on again.

    Threading: prepare() off the audio thread; the rest on the audio thread, allocating nothing. */
class BypassCrossfade
{
public:
    static constexpr double fadeSeconds = 0.05;

    /** Switched on, not fading. */
    void prepare(double sampleRate, int maxBlockSize);

    [[nodiscard]] bool isFading() const noexcept { return dryVolume.isSmoothing(); }
    /** Whether the convolution must run for this block. */
    [[nodiscard]] bool needsConvolution() const noexcept { return isFading() || !switchedOff; }

    /** Advances a fade by numSamples; mix() then blends with the gains of these samples. Only
        while fading. */
    void advance(int numSamples) noexcept;

    /** wet := wet * wet gain + dry * dry gain, over the samples of the last advance(). */
    void mix(const float* dry, float* wet, int numSamples) const noexcept;

    /** After a block that did not fade: starts a fade when the wanted state differs. */
    void follow(bool switchOff) noexcept;

private:
    double rate = 48000.0;
    bool switchedOff = false;
    juce::LinearSmoothedValue<float> dryVolume;
    juce::LinearSmoothedValue<float> wetVolume;
    std::vector<float> dryGains;
    std::vector<float> wetGains;
};

} // namespace zavo
