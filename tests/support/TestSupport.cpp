/*
 * Helpers for the test programs: folders under the temporary HOME that the test main sets, waits
 * that run the framework's message loop, writing and building audio buffers, a direct convolution
 * to check results against, repeatable noise and impulses, the process's memory figures, and FIFOs
 * with a thread that frees anyone blocked opening them.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace zavo::test
{

juce::File getTestHome()
{
    // Reads HOME on each call, so it follows the folder main sets before any test runs.
    return juce::File(juce::String(std::getenv("HOME")));
}

juce::File makeTempFolder(const juce::String& prefix)
{
    // getNonexistentChildFile returns prefix, or a numbered variant of it, that does not exist
    // yet.
    auto folder = getTestHome().getNonexistentChildFile(prefix, "", false);
    folder.createDirectory();
    return folder;
}

bool pumpMessagesUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!predicate())
    {
        // Past the deadline the predicate gets one last check, so a condition met during the final
        // dispatch still counts; each dispatch runs at most about 5 ms.
        if (juce::Time::getMillisecondCounter() > deadline)
            return predicate();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

void pumpMessagesFor(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

void writeWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
              int bitsPerSample)
{
    // Deleting first makes the writer start a new file rather than write onto an existing one.
    file.deleteFile();
    juce::WavAudioFormat format;
    // The writer takes ownership of the released stream.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(file.createOutputStream().release(), sampleRate,
                               static_cast<unsigned int>(buffer.getNumChannels()), bitsPerSample, {}, 0));
    jassert(writer != nullptr);
    writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
}

juce::AudioBuffer<float> makeBuffer(const std::vector<std::vector<float>>& channels)
{
    // The length is taken from the first channel, so every channel must be at least that long; no
    // channels give an empty buffer.
    const auto length = channels.empty() ? 0 : channels.front().size();
    juce::AudioBuffer<float> buffer(static_cast<int>(channels.size()), static_cast<int>(length));
    for (size_t c = 0; c < channels.size(); ++c)
        for (size_t i = 0; i < length; ++i)
            buffer.setSample(static_cast<int>(c), static_cast<int>(i), channels[c][i]);
    return buffer;
}

std::vector<double> convolve(const std::vector<float>& signal, const std::vector<float>& impulse)
{
    // The result has the signal's length, with result[i] the sum over k up to i of signal[i-k]
    // times impulse[k]: signal {1, 2} and impulse {1, 0.5} give {1, 2.5}.
    std::vector<double> result(signal.size(), 0.0);
    for (size_t i = 0; i < signal.size(); ++i)
        for (size_t k = 0; k < impulse.size() && k <= i; ++k)
            result[i] += static_cast<double>(signal[i - k]) * impulse[k];
    return result;
}

std::vector<float> makeNoise(int length, juce::int64 seed)
{
    juce::Random random(seed);
    std::vector<float> noise(static_cast<size_t>(length));
    for (auto& sample : noise)
        sample = random.nextFloat() - 0.5f;
    return noise;
}

std::vector<float> makeImpulse(int length, int peakIndex, float peak, float decay)
{
    std::vector<float> impulse(static_cast<size_t>(length), 0.0f);
    float value = peak;
    // From peakIndex the samples alternate in sign and shrink by decay: length 5, peakIndex 2,
    // peak 1 and decay 0.5 give {0.25, 0, 1, -0.5, 0.25}.
    for (int i = peakIndex; i < length; ++i)
    {
        impulse[static_cast<size_t>(i)] = value;
        value *= -decay;
    }
    if (peakIndex > 0)
        impulse[0] = peak * 0.25f;
    return impulse;
}

std::size_t memoryOfThisProcess(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stoul(line.substr(field.size())) * 1024;
    return 0;
}

bool makeFifo(const juce::File& file)
{
    // Readable and writable by the owner only; false when the path already exists or creation
    // fails.
    return ::mkfifo(file.getFullPathName().toRawUTF8(), 0600) == 0;
}

FifoRescue::FifoRescue(std::vector<juce::File> fifosToRescue, int afterMs)
    : fifos(std::move(fifosToRescue)),
      thread(
          [this, afterMs]
          {
              std::unique_lock lock(mutex);
              auto wait = std::chrono::milliseconds(afterMs);
              // The first round waits afterMs, later ones 100 ms; wait_for returns true once
              // stopping is set, ending the loop, and false on a time-out, which runs a round of
              // opens.
              while (!wake.wait_for(lock, wait, [this] { return stopping; }))
              {
                  // Opening for reading and writing never waits, and counts as the writer a
                  // waiting reader needs.
                  for (const auto& fifo : fifos)
                      if (const int handle = ::open(fifo.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK);
                          handle >= 0)
                          ::close(handle);
                  wait = std::chrono::milliseconds(100);
              }
          })
{
}

FifoRescue::~FifoRescue()
{
    {
        // Setting stopping under the mutex means the thread cannot miss the notification between
        // checking it and starting to wait.
        const std::scoped_lock lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

} // namespace zavo::test
