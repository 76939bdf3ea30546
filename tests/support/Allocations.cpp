/*
 * Counts the heap calls a thread makes and caps the size operator new will grant, by defining the
 * C heap functions and the global operator new and delete in the test program itself. While
 * counting is on, each C function bumps a thread-local counter and then hands the call to the C
 * library's own __libc_ entry point. Operator new checks the thread's cap and then allocates
 * through malloc, so a counted new also shows up as a malloc. The helpers at the end set the
 * thread-locals around the work and restore them on normal return and on exceptions. Sanitizer
 * builds leave out every replacement and keep only the thread-locals.
 */
#include "Allocations.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <malloc.h>
#include <new>

// Sanitizers replace the heap functions themselves, so their builds leave these out.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ZAVO_CONTROLS_ALLOCATIONS 0
#else
#define ZAVO_CONTROLS_ALLOCATIONS 1
#endif

namespace
{
// Plain thread-locals of the program itself: reading them allocates nothing, even on a thread
// a library started.
thread_local bool counting = false;
// Reset at the start of each heapCallsDuring and only ever touched by its own thread, so one
// thread's counts never mix with another's.
thread_local zavo::test::HeapCalls calls;
// The largest value means no cap; allowAllAllocations restores exactly this value.
thread_local std::size_t largestAllowed = std::numeric_limits<std::size_t>::max();
} // namespace

#if ZAVO_CONTROLS_ALLOCATIONS
// The C library's own allocator, which the definitions below count and hand on to. The program
// defines the heap functions, so the dynamic linker binds every library's calls to them; the C
// library documents replacing these as a whole.
extern "C"
{
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* memory, std::size_t size);
    void __libc_free(void* memory);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
    void* __libc_valloc(std::size_t size);
    void* __libc_pvalloc(std::size_t size);

    void* malloc(std::size_t size) noexcept
    {
        if (counting)
            ++calls.mallocs;
        return __libc_malloc(size);
    }

    void* calloc(std::size_t count, std::size_t size) noexcept
    {
        if (counting)
            ++calls.callocs;
        return __libc_calloc(count, size);
    }

    void* realloc(void* memory, std::size_t size) noexcept
    {
        if (counting)
            ++calls.reallocs;
        return __libc_realloc(memory, size);
    }

    void free(void* memory) noexcept
    {
        // Freeing a null pointer is not counted, so such a free adds nothing to frees or to
        // total().
        if (counting && memory != nullptr)
            ++calls.frees;
        __libc_free(memory);
    }

    void* memalign(std::size_t alignment, std::size_t size) noexcept
    {
        if (counting)
            ++calls.alignedAllocs;
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
    {
        if (counting)
            ++calls.alignedAllocs;
        // aligned_alloc is served by the same memalign entry point as memalign itself and counts
        // as the same kind.
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** memory, std::size_t alignment, std::size_t size) noexcept
    {
        if (counting)
            ++calls.alignedAllocs;
        // Alignment must be a nonzero power of two and a multiple of the pointer size: on a build
        // with 8-byte pointers, 4 gives EINVAL and 16 passes. The call is counted before this
        // check, so a rejected call still adds one.
        const bool powerOfTwo = alignment != 0 && (alignment & (alignment - 1)) == 0;
        if (!powerOfTwo || alignment % sizeof(void*) != 0)
            return EINVAL;
        void* aligned = __libc_memalign(alignment, size);
        // On failure *memory is left as it was and only the error code reports it.
        if (aligned == nullptr)
            return ENOMEM;
        *memory = aligned;
        return 0;
    }

    void* valloc(std::size_t size) noexcept
    {
        if (counting)
            ++calls.alignedAllocs;
        return __libc_valloc(size);
    }

    void* pvalloc(std::size_t size) noexcept
    {
        if (counting)
            ++calls.alignedAllocs;
        return __libc_pvalloc(size);
    }
} // extern "C"

void* operator new(std::size_t size)
{
    // A request above the cap throws before malloc is reached, so a refused request adds no malloc
    // to the counts.
    if (size > largestAllowed)
        throw std::bad_alloc();
    // A zero-size request asks malloc for one byte so a non-null pointer still comes back;
    // std::malloc here is the counting malloc above.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

// The allocation above uses malloc, so free is the right release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept
{
    // Memory from the operator new above came from malloc, so it goes back through the counting
    // free.
    std::free(memory);
}

// The sized form ignores the size and releases the same way as the unsized one.
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
#pragma GCC diagnostic pop
#endif

namespace zavo::test
{

bool HeapCalls::operator==(const HeapCalls& other) const noexcept
{
    return mallocs == other.mallocs && callocs == other.callocs && reallocs == other.reallocs &&
           alignedAllocs == other.alignedAllocs && frees == other.frees;
}

std::ostream& operator<<(std::ostream& stream, const HeapCalls& heapCalls)
{
    return stream << "{malloc " << heapCalls.mallocs << ", calloc " << heapCalls.callocs << ", realloc "
                  << heapCalls.reallocs << ", aligned " << heapCalls.alignedAllocs << ", free "
                  << heapCalls.frees << "}";
}

bool allocationsAreControlled()
{
    return ZAVO_CONTROLS_ALLOCATIONS != 0;
}

HeapCalls heapCallsDuring(const std::function<void()>& work)
{
    // Counts start from zero before counting is switched on, so the result holds only the calls
    // the work makes.
    calls = {};
    counting = true;
    try
    {
        work();
    }
    catch (...)
    {
        // Counting is switched off on the exception path too, so code that later catches the
        // exception on this thread is not counted; the same exception is rethrown.
        counting = false;
        throw;
    }
    counting = false;
    return calls;
}

void runWithAllocationsLimitedTo(std::size_t maxBytes, const std::function<void()>& work)
{
    limitAllocationsTo(maxBytes);
    try
    {
        work();
    }
    catch (...)
    {
        // The cap is lifted before rethrowing, so the handler that catches the exception can
        // allocate freely.
        allowAllAllocations();
        throw;
    }
    allowAllAllocations();
}

void limitAllocationsTo(std::size_t maxBytes)
{
    // The cap is thread-local: it holds only for the calling thread until allowAllAllocations runs
    // on that same thread.
    largestAllowed = maxBytes;
}

void allowAllAllocations()
{
    largestAllowed = std::numeric_limits<std::size_t>::max();
}

} // namespace zavo::test
