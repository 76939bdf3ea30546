#include "Allocations.h"

#include <cstdlib>
#include <limits>
#include <new>

// Sanitizers replace the global allocation functions themselves, so their builds leave these out.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ZAVO_CONTROLS_ALLOCATIONS 0
#else
#define ZAVO_CONTROLS_ALLOCATIONS 1
#endif

namespace
{
thread_local bool countAllocations = false;
thread_local int allocations = 0;
thread_local std::size_t largestAllowed = std::numeric_limits<std::size_t>::max();
} // namespace

#if ZAVO_CONTROLS_ALLOCATIONS
void* operator new(std::size_t size)
{
    if (countAllocations)
        ++allocations;
    if (size > largestAllowed)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

// The allocation above uses malloc, so free is the right release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
#pragma GCC diagnostic pop
#endif

namespace zavo::test
{

bool allocationsAreControlled()
{
    return ZAVO_CONTROLS_ALLOCATIONS != 0;
}

int allocationsDuring(const std::function<void()>& work)
{
    allocations = 0;
    countAllocations = true;
    work();
    countAllocations = false;
    return allocations;
}

void runWithAllocationsLimitedTo(std::size_t maxBytes, const std::function<void()>& work)
{
    largestAllowed = maxBytes;
    try
    {
        work();
    }
    catch (...)
    {
        largestAllowed = std::numeric_limits<std::size_t>::max();
        throw;
    }
    largestAllowed = std::numeric_limits<std::size_t>::max();
}

} // namespace zavo::test
