#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zavo::test
{

/** The temporary folder HOME points at for this test program. */
juce::File getTestHome();

/** A new empty folder under the test home. */
juce::File makeTempFolder(const juce::String& prefix);

/** Runs the message loop (the test's main thread is the message thread) until predicate is
    true or the time-out passes; returns the predicate's last answer. */
bool pumpMessagesUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);

/** Runs the message loop for the given time. */
void pumpMessagesFor(int milliseconds);

/** Writes buffer as a WAV file (32-bit float unless bitsPerSample says otherwise). */
void writeWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
              int bitsPerSample = 32);

/** A buffer of one channel per vector, each holding that vector's samples. */
juce::AudioBuffer<float> makeBuffer(const std::vector<std::vector<float>>& channels);

/** Direct convolution of signal with impulse, computed in double precision, as long as signal. */
std::vector<double> convolve(const std::vector<float>& signal, const std::vector<float>& impulse);

/** Bytes of this process's memory, from the system's account of it: "VmRSS:" (resident now)
    or "VmHWM:" (the most it has been resident). */
std::size_t memoryOfThisProcess(const std::string& field);

/** A deterministic pseudo-random signal in [-0.5, 0.5]. */
std::vector<float> makeNoise(int length, juce::int64 seed);

/** A stereo impulse whose largest magnitude sits at peakIndex, decaying after it. */
std::vector<float> makeImpulse(int length, int peakIndex, float peak, float decay = 0.7f);

/** Makes a FIFO (a named pipe) at file; false when it cannot. */
bool makeFifo(const juce::File& file);

/** Gives every FIFO of the list a writer from afterMs on, and again every 100 ms until it is
    destroyed: code that wrongly opens one of them to read is then released (and reads it as
    empty) instead of hanging the test program for good. */
class FifoRescue
{
public:
    FifoRescue(std::vector<juce::File> fifos, int afterMs);
    ~FifoRescue();

private:
    const std::vector<juce::File> fifos;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false; // guarded by mutex
    std::thread thread;    // last: it starts once the members it uses exist

    JUCE_DECLARE_NON_COPYABLE(FifoRescue)
};

} // namespace zavo::test
