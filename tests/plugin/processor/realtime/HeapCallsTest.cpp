/*
 * Checks the heap-call counter that the audio-thread tests rely on. heapCallsDuring runs a
 * callable and returns a HeapCalls tally by kind. The first test makes each kind of call on
 * purpose and expects its field to be at least 1. The second shows that calls on another thread
 * stay out of the tally. Both tests skip when allocationsAreControlled() is false.
 */
#include "Allocations.h"
#include "RealFft.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <thread>

using zavo::test::HeapCalls;
using zavo::test::heapCallsDuring;

namespace
{
// Where the deliberate allocations go, so that the compiler cannot leave them out.
void* volatile kept = nullptr;

// Frees the current kept block; each case runs it as its release step, outside the count.
void freeKept()
{
    std::free(kept);
}
} // namespace

// The audio-thread tests trust this counter to see every way to the heap: each kind of call is
// made on purpose, directly and the way the framework and FFTW make it.
TEST(HeapCallsTest, EachKindOfHeapCallIsCounted)
{
    if (!zavo::test::allocationsAreControlled())
        GTEST_SKIP() << "heap calls are not counted under a sanitizer";

    juce::AudioBuffer<float> buffer(2, 1024);
    const struct
    {
        const char* name;
        std::function<void()> call;
        // Points to the HeapCalls field the call must raise. operator new and the growing buffer
        // count as mallocs; posix_memalign, aligned_alloc, memalign and the FFT array count as
        // alignedAllocs.
        int HeapCalls::*kind;
        std::function<void()> release; ///< afterwards, outside the count
    } cases[] = {
        {"malloc", [] { kept = std::malloc(16); }, &HeapCalls::mallocs, freeKept},
        {"calloc", [] { kept = std::calloc(4, 16); }, &HeapCalls::callocs, freeKept},
        {"realloc", [] { kept = std::realloc(kept, 4096); }, &HeapCalls::reallocs, freeKept},
        {"free", [] { std::free(kept); }, &HeapCalls::frees, [] {}},
        {"posix_memalign",
         []
         {
             void* memory = nullptr;
             EXPECT_EQ(posix_memalign(&memory, 64, 256), 0);
             kept = memory;
         },
         &HeapCalls::alignedAllocs, freeKept},
        {"aligned_alloc", [] { kept = aligned_alloc(64, 256); }, &HeapCalls::alignedAllocs, freeKept},
        {"memalign", [] { kept = memalign(64, 256); }, &HeapCalls::alignedAllocs, freeKept},
        {"operator new", [] { kept = new char[32]; }, &HeapCalls::mallocs,
         [] { delete[] static_cast<char*>(kept); }},
        {"an audio buffer growing to 2 MiB", [&buffer] { buffer.setSize(2, 256 * 1024); },
         &HeapCalls::mallocs, [] {}},
        {"an FFT array (fftwf_malloc)", [] { kept = zavo::allocateFftArray(1024).release(); },
         &HeapCalls::alignedAllocs, [] { zavo::FftArrayDeleter()(static_cast<float*>(kept)); }},
    };

    // Each round first puts a fresh 8-byte block in kept. The free case frees that block itself,
    // which is why its release does nothing.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        kept = std::malloc(8); // what realloc and free work on
        // Only c.call runs inside the count; the setup malloc and c.release stay outside it. The
        // check is at least 1 rather than exactly 1, because one call may reach the heap more than
        // once.
        const auto calls = heapCallsDuring(c.call);
        EXPECT_GE(calls.*(c.kind), 1) << calls;
        c.release();
    }

    // The tally for free(nullptr) must equal an empty HeapCalls.
    EXPECT_EQ(heapCallsDuring([] { std::free(nullptr); }), HeapCalls{}) << "freeing nothing is no call";
}

TEST(HeapCallsTest, OnlyTheCallingThreadIsCounted)
{
    if (!zavo::test::allocationsAreControlled())
        GTEST_SKIP() << "heap calls are not counted under a sanitizer";

    // step orders the two threads. It is 0 until the counted callable begins and 1 while the other
    // thread allocates. It becomes 2 once that thread has made its 100 malloc/free pairs, so all
    // of those pairs fall inside the counted window.
    std::atomic<int> step{0};
    std::thread other(
        [&step]
        {
            while (step == 0)
                std::this_thread::yield();
            for (int i = 0; i < 100; ++i)
                std::free(std::malloc(64));
            step = 2;
        });
    const auto calls = heapCallsDuring(
        [&step]
        {
            step = 1;
            while (step != 2)
                std::this_thread::yield();
        });
    other.join();
    EXPECT_EQ(calls, HeapCalls{});
}
