/*
 * Sets up two ALSA devices for tests by writing an .asoundrc into the given folder. One is a
 * signal device whose captured samples are read from one FIFO; the other is a recorder device
 * whose played samples go to another FIFO. Both are plugs giving float stereo over the null
 * device. A feeder thread keeps writing a constant left/right frame into the signal FIFO. A
 * recorder thread reads the played frames and counts how many in a row match the expected pair
 * within a tolerance. waitForSteadyOutput sets that expectation and pumps messages until 48000
 * matching frames have come; the destructor sets stopping and joins both threads.
 */
#include "TappedAudioDevices.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace zavo::test
{
namespace
{
// The poll timeout for both threads. The retry sleeps below use pollMs * 100 microseconds, which
// is 5 ms.
constexpr int pollMs = 50;
// One second of output at the 48000 Hz rate given in deviceState.
constexpr long steadyFramesWanted = 48000;

/** A device of type file over the null device, as a plug that gives it float stereo. */
juce::String tappedDevice(const juce::String& name, const juce::String& description,
                          const juce::String& fileLines)
{
    // fileLines supplies the file entry and, for the signal device, the infile entry. The raw
    // format makes the file plugin write bare samples with no header.
    return "pcm." + name + " {\n    type plug\n    slave {\n        pcm {\n            type file\n" +
           "            slave.pcm \"null\"\n" + fileLines + "            format \"raw\"\n        }\n" +
           "        format FLOAT_LE\n        channels 2\n    }\n    hint {\n        show on\n" +
           "        description \"" + description + "\"\n    }\n}\n";
}
} // namespace

TappedAudioDevices::TappedAudioDevices(const juce::File& home, float left, float right)
    : signalPipe(home.getChildFile("signal.fifo")),
      recorderPipe(home.getChildFile("recorder.fifo")), signal{left, right}
{
    // A program that closes the signal device ends the feeder's writes with EPIPE, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    home.createDirectory();
    EXPECT_TRUE(makeFifo(signalPipe));
    EXPECT_TRUE(makeFifo(recorderPipe));
    // The default device is null, so only the two named devices touch the FIFOs. The signal device
    // writes what it plays to /dev/null and reads its capture from the signal FIFO; the recorder
    // writes what it plays to the recorder FIFO.
    EXPECT_TRUE(
        home.getChildFile(".asoundrc")
            .replaceWithText("pcm.!default {\n    type null\n}\n" +
                             tappedDevice("zavosignal", signalDevice,
                                          "            file \"/dev/null\"\n            infile \"" +
                                              signalPipe.getFullPathName() + "\"\n") +
                             tappedDevice("zavorecorder", recorderDevice,
                                          "            file \"" + recorderPipe.getFullPathName() + "\"\n")));

    // The threads start last, once the FIFOs and the configuration exist, and both run until the
    // destructor sets stopping.
    feeder = std::thread([this] { feed(); });
    recorder = std::thread([this] { record(); });
}

TappedAudioDevices::~TappedAudioDevices()
{
    stopping = true;
    feeder.join();
    recorder.join();
}

juce::String TappedAudioDevices::deviceState()
{
    // The device manager stores channel fields as bit strings, so "11" enables the first two
    // channels.
    return "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"" + recorderDevice +
           "\" audioInputDeviceName=\"" + signalDevice +
           "\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"512\" audioDeviceInChans=\"11\" "
           "audioDeviceOutChans=\"11\"/>";
}

bool TappedAudioDevices::waitForSteadyOutput(float left, float right, float tolerance, int timeoutMs)
{
    // The tolerance is cleared first so that the recorder counts nothing while the expected pair
    // changes. Setting it last starts counting against the new pair.
    expectedTolerance = -1.0f;
    steadyFrames = 0;
    expectedLeft = left;
    expectedRight = right;
    expectedTolerance = tolerance;
    return pumpMessagesUntil([this] { return steadyFrames.load() >= steadyFramesWanted; }, timeoutMs);
}

juce::String TappedAudioDevices::describeLatestFrame() const
{
    return "the latest frame played: " + juce::String(latestLeft.load(), 6) + ", " +
           juce::String(latestRight.load(), 6);
}

void TappedAudioDevices::feed()
{
    // One block holds 1024 interleaved frames of the constant pair, which is 8192 bytes.
    std::vector<float> block(2 * 1024);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = signal[i % 2];
    const auto* bytes = reinterpret_cast<const char*>(block.data());
    const auto blockBytes = block.size() * sizeof(float);

    // The device opens its input file for reading and waits for a writer; without a reader there
    // is nothing to open, so the feeder tries again until the device is there.
    while (!stopping)
    {
        // With O_NONBLOCK, opening for writing fails while no reader exists instead of blocking.
        // The loop then sleeps 5 ms and tries again.
        const int pipe = open(signalPipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipe < 0)
        {
            usleep(pollMs * 100);
            continue;
        }

        size_t offset = 0;
        while (!stopping)
        {
            pollfd ready{pipe, POLLOUT, 0};
            if (poll(&ready, 1, pollMs) <= 0)
                continue;
            // A short write leaves offset inside the block. The modulo brings it back to 0 once
            // the block has gone, for example (8000 + 192) % 8192 = 0, so each write continues the
            // frame sequence where the last one stopped.
            const auto written = write(pipe, bytes + offset, blockBytes - offset);
            // EAGAIN only means the pipe is full, so the loop polls again; any other error ends
            // this opening.
            if (written < 0 && errno != EAGAIN)
                break; // the device closed
            if (written > 0)
                offset = (offset + static_cast<size_t>(written)) % blockBytes;
        }
        // The device's end of the pipe has closed, so the outer loop reopens the FIFO for the
        // device's next opening.
        close(pipe);
    }
}

void TappedAudioDevices::record()
{
    // Held open for the whole time, so that the device's opening of its output file never waits.
    const int pipe = open(recorderPipe.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (pipe < 0)
        return;

    // A 64 KiB buffer; held counts bytes kept from earlier reads, which is at most a partial
    // frame.
    std::array<char, 1 << 16> buffer{};
    size_t held = 0;
    while (!stopping)
    {
        pollfd ready{pipe, POLLIN, 0};
        if (poll(&ready, 1, pollMs) <= 0)
            continue;
        const auto count = read(pipe, buffer.data() + held, buffer.size() - held);
        if (count <= 0)
        {
            // No device is writing now: between two openings of the device, or before the first.
            usleep(pollMs * 100);
            continue;
        }
        held += static_cast<size_t>(count);

        constexpr size_t frameBytes = 2 * sizeof(float);
        const auto frames = held / frameBytes;
        const auto tolerance = expectedTolerance.load();
        for (size_t i = 0; i < frames; ++i)
        {
            float frame[2];
            std::memcpy(frame, buffer.data() + i * frameBytes, frameBytes);
            // A negative tolerance means no expectation is set, so no frame is steady. Any frame
            // outside the tolerance resets the run to 0.
            const auto steady = tolerance >= 0.0f && std::abs(frame[0] - expectedLeft.load()) <= tolerance &&
                                std::abs(frame[1] - expectedRight.load()) <= tolerance;
            steadyFrames = steady ? steadyFrames.load() + 1 : 0;
            latestLeft = frame[0];
            latestRight = frame[1];
        }
        // A partial frame, under 8 bytes, moves to the front, where the next read completes it.
        held -= frames * frameBytes;
        std::memmove(buffer.data(), buffer.data() + frames * frameBytes, held);
    }
    close(pipe);
}

} // namespace zavo::test
