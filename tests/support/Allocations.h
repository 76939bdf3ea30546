#pragma once

#include <cstddef>
#include <functional>
#include <ostream>

namespace zavo::test
{

/** What one thread asked of the heap, by kind of call. Operator new counts as the malloc it
    makes; the aligned kinds are posix_memalign, aligned_alloc, memalign, valloc and pvalloc
    (FFTW's fftwf_malloc among their callers); freeing a null pointer is no call. */
struct HeapCalls
{
    int mallocs = 0;
    int callocs = 0;
    int reallocs = 0;
    int alignedAllocs = 0;
    int frees = 0;

    [[nodiscard]] int total() const noexcept { return mallocs + callocs + reallocs + alignedAllocs + frees; }
    bool operator==(const HeapCalls& other) const noexcept;
};

std::ostream& operator<<(std::ostream& stream, const HeapCalls& calls);

/** Whether this test program controls the heap functions: not under a sanitizer, which
    replaces them itself. Without it the functions below only run work. */
bool allocationsAreControlled();

/** The heap calls the calling thread makes while work runs, from this program's code, the
    framework's and every shared library's alike. */
HeapCalls heapCallsDuring(const std::function<void()>& work);

/** Runs work while every allocation of more than maxBytes through operator new on the calling
    thread fails with std::bad_alloc, as when memory runs out in the middle of it. */
void runWithAllocationsLimitedTo(std::size_t maxBytes, const std::function<void()>& work);

/** The same limit for the calling thread from now until allowAllAllocations(): for work on
    another thread, such as a load thread, whose own jobs set and lift it around the work. */
void limitAllocationsTo(std::size_t maxBytes);
void allowAllAllocations();

} // namespace zavo::test
