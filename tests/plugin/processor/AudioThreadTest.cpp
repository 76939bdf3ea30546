#include "Allocations.h"
#include "ProcessorTestSupport.h"

#include <atomic>
#include <thread>

using namespace zavo::test;

namespace
{
using AudioThreadTest = ProcessorFixture;
} // namespace

TEST_F(AudioThreadTest, ProcessBlockAllocatesNothingInSteadyState)
{
    if (!allocationsAreControlled())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    processor->prepareToPlay(rate, blockSize);
    std::vector<float> early(256, 0.0f), late(256, 0.0f);
    early[5] = 0.5f;
    late[90] = 0.5f;
    for (size_t slot = 0; slot < 6; ++slot)
        processor->engines[slot]->loadFile(
            writeStereoWav("s" + juce::String(slot) + ".wav", slot % 2 == 0 ? early : late, early));

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    const auto noise = makeNoise(blockSize, 21);
    const auto processOnce = [&]
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, noise.data(), blockSize);
        processor->processBlock(buffer, midi);
    };

    processOnce(); // the first block retunes the delay lines to the new latencies
    for (bool performance : {false, true})
    {
        processor->performanceMode = performance;
        for (float selected : {0.0f, 3.0f})
        {
            setParameter("FilterIndex", selected);
            // The first counted block ramps to the new master trim, and to the new slot gain
            // where the selection stays.
            setParameter("Gain_" + juce::String(static_cast<int>(selected)), performance ? -3.0f : 4.0f);
            setParameter("MasterTrim", selected - 2.0f);
            EXPECT_EQ(allocationsDuring(
                          [&]
                          {
                              for (int i = 0; i < 20; ++i)
                                  processOnce();
                          }),
                      0)
                << "performance " << performance << " slot " << selected;
        }
    }
}

TEST_F(AudioThreadTest, LoadsAndClearsWhileTheAudioAndHostThreadsRun)
{
    processor->prepareToPlay(rate, blockSize);
    const auto a = writeStereoWav("a.wav", makeImpulse(2048, 40, 0.9f), makeImpulse(2048, 12, 0.5f));
    const auto b = writeStereoWav("b.wav", makeImpulse(512, 3, 0.3f), makeImpulse(512, 300, 0.7f));

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> allFinite{true};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer midi;
            const auto noise = makeNoise(blockSize, 4);
            while (!stop)
            {
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom(c, 0, noise.data(), blockSize);
                processor->processBlock(buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        if (!std::isfinite(buffer.getSample(c, i)))
                            allFinite = false;
                ++blocks;
            }
        });

    // The host may save the state on its own thread while a slot is being installed.
    std::atomic<int> saves{0};
    std::thread host(
        [&]
        {
            while (!stop)
            {
                juce::MemoryBlock state;
                processor->getStateInformation(state);
                ++saves;
            }
        });

    for (int round = 0; round < 30; ++round)
    {
        const auto slot = static_cast<size_t>(round % 3);
        processor->engines[slot]->loadFile(round % 2 == 0 ? a : b);
        setParameter("FilterIndex", static_cast<float>(round % 4));
        processor->bypassState.setBypass(round % 5 == 0);
        if (round % 4 == 3)
            processor->engines[(slot + 1) % 3]->clearLoadedImpulse();
        pumpMessagesFor(2);
    }
    stop = true;
    audio.join();
    host.join();

    EXPECT_TRUE(allFinite.load());
    EXPECT_GT(blocks.load(), 30);
    EXPECT_GT(saves.load(), 0);
}

// A load that changes the plug-in's latency retunes the other slots' compensation and the
// host-bypass delay; the blocks after it, hosted or host-bypassed, still allocate nothing.
TEST_F(AudioThreadTest, ALatencyChangeAllocatesNothingOnTheAudioThread)
{
    if (!allocationsAreControlled())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    processor->prepareToPlay(rate, blockSize);
    std::vector<float> early(64, 0.0f), late(6000, 0.0f);
    early[5] = 0.5f;
    late[5000] = 0.5f;
    for (size_t slot : {0u, 3u})
        processor->engines[slot]->loadFile(
            writeStereoWav("early" + juce::String(slot) + ".wav", early, early));
    const auto lateFile = writeStereoWav("late.wav", late, late);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    const auto noise = makeNoise(blockSize, 22);
    const auto blocks = [&](bool hostBypassed)
    {
        return allocationsDuring(
            [&]
            {
                for (int i = 0; i < 20; ++i)
                {
                    for (int c = 0; c < 2; ++c)
                        buffer.copyFrom(c, 0, noise.data(), blockSize);
                    if (hostBypassed)
                        processor->processBlockBypassed(buffer, midi);
                    else
                        processor->processBlock(buffer, midi);
                }
            });
    };
    EXPECT_EQ(blocks(false), 0);

    for (bool hostBypassed : {false, true})
    {
        processor->engines[1]->loadFile(lateFile);
        ASSERT_EQ(processor->getLatencySamples(), 5000);
        EXPECT_EQ(blocks(hostBypassed), 0) << "longer latency, host bypass " << hostBypassed;

        processor->engines[1]->clearLoadedImpulse();
        ASSERT_EQ(processor->getLatencySamples(), 5);
        EXPECT_EQ(blocks(hostBypassed), 0) << "shorter latency, host bypass " << hostBypassed;
    }
}
