#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <thread>

namespace zavo::test
{

/** Two ALSA devices in a home folder, through which a test plays into a program and hears what
    it plays, as a microphone and a speaker would: "Zavo signal" captures a steady stereo frame
    that the test gives, "Zavo recorder" hands every frame the program plays back to the test,
    which keeps the latest. Both are 32-bit float stereo over FIFOs in the home, on ALSA's null
    device, which is not paced: a program plays through them as fast as it runs.

    The devices are there from construction until destruction; the feeding and recording run on
    two threads of their own meanwhile. */
class TappedAudioDevices
{
public:
    /** Writes the home's ALSA configuration and starts feeding left and right. */
    TappedAudioDevices(const juce::File& home, float left, float right);
    ~TappedAudioDevices();

    static inline const juce::String signalDevice = "Zavo signal";
    static inline const juce::String recorderDevice = "Zavo recorder";

    /** A saved "audioDeviceState" that opens the two devices with two channels each way. */
    [[nodiscard]] static juce::String deviceState();

    /** Waits, pumping messages, until the recorder has heard left and right (each within
        tolerance) in every frame of 48,000 in a row: the program plays them steadily. False on
        time-out. */
    [[nodiscard]] bool waitForSteadyOutput(float left, float right, float tolerance, int timeoutMs);

    /** The latest frame played, for messages. */
    [[nodiscard]] juce::String describeLatestFrame() const;

private:
    void feed();
    void record();

    const juce::File signalPipe;
    const juce::File recorderPipe;
    const float signal[2];
    std::atomic<bool> stopping{false};
    std::atomic<float> latestLeft{0.0f};
    std::atomic<float> latestRight{0.0f};
    /** Frames in a row, up to the latest, that were left and right as the test expects. */
    std::atomic<long> steadyFrames{0};
    std::atomic<float> expectedLeft{0.0f};
    std::atomic<float> expectedRight{0.0f};
    std::atomic<float> expectedTolerance{-1.0f};
    std::thread feeder;
    std::thread recorder;
};

} // namespace zavo::test
