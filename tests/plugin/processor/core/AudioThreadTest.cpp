/*
 * Checks that the processor's audio thread makes no heap call and keeps its output finite in
 * several situations: in steady state; while loads, clears, bypass changes and host state saves
 * run on other threads; after loads and clears that move the plug-in's latency; and for every
 * block size up to the prepared one with long impulses. Each test prepares the processor and fills
 * slots through loadAndWait with files from writeStereoWav. It then wraps processBlock or
 * processBlockBypassed calls in heapCallsDuring and compares the count with an empty HeapCalls.
 * Tests that count calls skip when allocationsAreControlled() is false.
 */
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
    // Counting relies on controlled allocations, so without them the test skips rather than
    // compare a count that was never taken.
    if (!allocationsAreControlled())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    processor->prepareToPlay(rate, blockSize);
    // Both impulses have one 0.5 peak, at sample 5 or at sample 90, so slots built from them peak
    // in different places.
    std::vector<float> early(256, 0.0f), late(256, 0.0f);
    early[5] = 0.5f;
    late[90] = 0.5f;
    // Even slots take the early impulse on the left and odd slots the late one, while the right
    // channel is always early. All six slots are filled, so any FilterIndex picked below has a set
    // to play.
    for (size_t slot = 0; slot < 6; ++slot)
        EXPECT_TRUE(
            loadAndWait(*processor->engines[slot], writeStereoWav("s" + juce::String(slot) + ".wav",
                                                                  slot % 2 == 0 ? early : late, early)));

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    const auto noise = makeNoise(blockSize, 21);
    // processBlock writes its result into buffer, so each call first restores the same noise on
    // both channels to keep the input alike from block to block.
    const auto processOnce = [&]
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, noise.data(), blockSize);
        processor->processBlock(buffer, midi);
    };

    // Every block is counted, the first after the loads too.
    for (bool performance : {false, true})
    {
        // Each pass covers one mode and one of two selections, slot 0 or slot 3, with a gain and
        // trim change each time. The counted blocks therefore include parameter ramps, not only
        // settled blocks.
        processor->performanceMode = performance;
        for (float selected : {0.0f, 3.0f})
        {
            setParameter("FilterIndex", selected);
            // The first counted block ramps to the new master trim, and to the new slot gain
            // where the selection stays.
            setParameter("Gain_" + juce::String(static_cast<int>(selected)), performance ? -3.0f : 4.0f);
            // MasterTrim is -2 for slot 0 and 1 for slot 3, so it changes between every pass.
            setParameter("MasterTrim", selected - 2.0f);
            EXPECT_EQ(heapCallsDuring(
                          [&]
                          {
                              // Twenty blocks per pass, and the expectation is exactly zero calls
                              // of any kind.
                              for (int i = 0; i < 20; ++i)
                                  processOnce();
                          }),
                      HeapCalls{})
                << "performance " << performance << " slot " << selected;
        }
    }
}

TEST_F(AudioThreadTest, LoadsAndClearsWhileTheAudioAndHostThreadsRun)
{
    // Prepared once, so the audio thread below calls processBlock from the start, before any slot
    // is loaded.
    processor->prepareToPlay(rate, blockSize);
    // Two files with different lengths and peak positions are alternated per round, so each slot's
    // successive loads swap between them.
    const auto a = writeStereoWav("a.wav", makeImpulse(2048, 40, 0.9f), makeImpulse(2048, 12, 0.5f));
    const auto b = writeStereoWav("b.wav", makeImpulse(512, 3, 0.3f), makeImpulse(512, 300, 0.7f));

    // These are shared between the test and its two threads, and each is written on one thread and
    // read on another.
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> allFinite{true};
    std::atomic<int> heapCallsOnTheAudioThread{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer midi;
            const auto noise = makeNoise(blockSize, 4);
            // Runs blocks back to back until stop is set, with no pacing, so processBlock overlaps
            // each install, clear and save the test triggers.
            while (!stop)
            {
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom(c, 0, noise.data(), blockSize);
                // Only processBlock is counted; the isfinite scan after it sits outside
                // heapCallsDuring.
                heapCallsOnTheAudioThread +=
                    heapCallsDuring([&] { processor->processBlock(buffer, midi); }).total();
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        if (!std::isfinite(buffer.getSample(c, i)))
                            allFinite = false;
                ++blocks;
            }
        });

    // The host may save the state on its own thread while a slot is being installed.
    std::atomic<int> saves{0};
    // getStateInformation runs in a tight loop on its own thread, so saves overlap the slot
    // installs.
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

    // Thirty rounds: the slot cycles 0, 1, 2, the file alternates, FilterIndex cycles 0 to 3,
    // bypass turns on every fifth round and every fourth round also clears the next slot. Round 3,
    // for example, loads b into slot 0, selects index 3 and clears slot 1.
    for (int round = 0; round < 30; ++round)
    {
        const auto slot = static_cast<size_t>(round % 3);
        EXPECT_TRUE(loadAndWait(*processor->engines[slot], round % 2 == 0 ? a : b));
        setParameter("FilterIndex", static_cast<float>(round % 4));
        processor->bypassState.setBypass(round % 5 == 0);
        if (round % 4 == 3)
            processor->engines[(slot + 1) % 3]->clearLoadedImpulse();
        // Lets queued message-thread work run between rounds while the two threads keep going.
        pumpMessagesFor(2);
    }
    // Both threads poll stop, so setting it before joining ends their loops; the counters are read
    // only after the joins.
    stop = true;
    audio.join();
    host.join();

    EXPECT_TRUE(allFinite.load());
    EXPECT_EQ(heapCallsOnTheAudioThread.load(), 0) << "while slots are installed and released beside it";
    // More than 30 blocks shows the audio thread kept processing across the rounds.
    EXPECT_GT(blocks.load(), 30);
    EXPECT_GT(saves.load(), 0);
}

// Every load and clear swaps a slot's parts, and one that changes the plug-in's latency retunes
// the other slots' compensation and the host-bypass delay; the blocks after each, in either
// mode, hosted or host-bypassed, still make no heap call.
TEST_F(AudioThreadTest, BlocksAfterLoadsClearsAndLatencyChangesMakeNoHeapCall)
{
    if (!allocationsAreControlled())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    processor->prepareToPlay(rate, blockSize);
    // Peaks at sample 5 and sample 5000 give the two latencies the table below expects.
    std::vector<float> early(64, 0.0f), late(6000, 0.0f);
    early[5] = 0.5f;
    late[5000] = 0.5f;
    const auto earlyFile = writeStereoWav("early.wav", early, early);
    // Same content under a separate file name, so the load into slot 3 below names a different
    // file from the one already there.
    const auto otherEarlyFile = writeStereoWav("other-early.wav", early, early);
    const auto lateFile = writeStereoWav("late.wav", late, late);
    // Slot 3 starts loaded so that the table's changes to another slot have a set to replace and
    // to clear.
    EXPECT_TRUE(loadAndWait(*processor->engines[3], earlyFile));

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    const auto noise = makeNoise(blockSize, 22);
    // hostBypassed picks processBlockBypassed instead of processBlock; each call counts twenty
    // blocks.
    const auto blocks = [&](bool hostBypassed)
    {
        return heapCallsDuring(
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

    // Applied in order, each change leaves the plug-in's latency at the longest of the loaded
    // slots' peaks. It is 5 while only early files are in, and 5000 once slot 1 holds the late
    // file, even though slot 0 is selected. It drops back to 5 when slot 1 is cleared, and to 0
    // after the last loaded slot, the selected one, is cleared.
    const struct
    {
        const char* name;
        std::function<void()> change;
        int latency; ///< the plug-in's latency after the change
    } changes[] = {
        {"a load into the selected slot",
         [&] { EXPECT_TRUE(loadAndWait(*processor->engines[0], earlyFile)); }, 5},
        {"a load into another slot",
         [&] { EXPECT_TRUE(loadAndWait(*processor->engines[3], otherEarlyFile)); }, 5},
        {"a load that makes the latency longer",
         [&] { EXPECT_TRUE(loadAndWait(*processor->engines[1], lateFile)); }, 5000},
        {"a clear that makes it shorter", [&] { processor->engines[1]->clearLoadedImpulse(); }, 5},
        {"a clear of another slot", [&] { processor->engines[3]->clearLoadedImpulse(); }, 5},
        {"a new preparation, which reloads the slots",
         [&]
         {
             processor->prepareToPlay(rate, blockSize);
             EXPECT_TRUE(waitForLoads(*processor));
         },
         5},
        {"a clear of the selected slot", [&] { processor->engines[0]->clearLoadedImpulse(); }, 0},
    };

    for (bool performance : {false, true})
        for (bool hostBypassed : {false, true})
        {
            processor->performanceMode = performance;
            setParameter("FilterIndex", 0.0f);
            EXPECT_EQ(blocks(hostBypassed), HeapCalls{});
            for (const auto& change : changes)
            {
                SCOPED_TRACE(std::string(change.name) + ", performance " + std::to_string(performance) +
                             ", host bypass " + std::to_string(hostBypassed));
                change.change();
                // ASSERT ends the pass on a wrong latency, since the heap count after it would
                // then measure a different state.
                ASSERT_EQ(processor->getLatencySamples(), change.latency);
                EXPECT_EQ(blocks(hostBypassed), HeapCalls{});
            }
            // The table clears slot 3, so it is reloaded to give the next pass the same starting
            // slots; slot 0 is reloaded by the table's first change.
            EXPECT_TRUE(loadAndWait(*processor->engines[3], earlyFile));
        }
}

// Long impulses have partitions whose work is spread over the samples, and a host may deliver
// any size up to the prepared one, whole units or pieces of them: none of it touches the heap.
TEST_F(AudioThreadTest, BlocksOfEverySizeWithLongImpulsesMakeNoHeapCall)
{
    if (!allocationsAreControlled())
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    // A fresh processor for each prepared size, so nothing sized for a previous one carries over.
    for (const int prepared : {32, 480, 1024, 4096})
    {
        SCOPED_TRACE("prepared " + std::to_string(prepared));
        processor = std::make_unique<PluginProcessor>();
        processor->setRateAndBufferSizeDetails(rate, prepared);
        processor->prepareToPlay(rate, prepared);
        // 70000 samples of noise, long enough to be split into many partitions at every prepared
        // size.
        const auto impulse = makeNoise(70000, 23);
        const auto file = writeStereoWav("long.wav", impulse, impulse);
        for (size_t slot = 0; slot < 6; ++slot)
            EXPECT_TRUE(loadAndWait(*processor->engines[slot], file));

        // Sized the way setSize() counts, so that every smaller block fits without a new one.
        juce::AudioBuffer<float> buffer;
        buffer.setSize(2, prepared);
        juce::MidiBuffer midi;
        const auto noise = makeNoise(prepared, 24);
        juce::Random sizes(25);
        const auto blocks = [&](int samples)
        {
            for (int done = 0; done < samples;)
            {
                // nextInt(prepared) gives 0 to prepared - 1, so sizes run from 1 to prepared; with
                // prepared 32, any size from 1 to 32 can come up.
                const int size = 1 + sizes.nextInt(prepared);
                // avoidReallocating is true, so shrinking or regrowing up to the size set above
                // reuses the buffer's memory and the buffer adds no heap call to the count.
                buffer.setSize(2, size, false, false, true);
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom(c, 0, noise.data(), size);
                processor->processBlock(buffer, midi);
                // Sizes are random, so the total can pass samples by up to one block.
                done += size;
            }
        };
        for (bool performance : {false, true})
        {
            processor->performanceMode = performance;
            // 2 * 32768 = 65536 samples per mode, split into random block sizes.
            EXPECT_EQ(heapCallsDuring([&] { blocks(2 * 32768); }), HeapCalls{})
                << "performance " << performance;
        }
    }
}
