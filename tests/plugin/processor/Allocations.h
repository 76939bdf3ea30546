#pragma once

#include <cstddef>
#include <functional>

namespace zavo::test
{

/** Whether this test program controls the allocation functions: not under a sanitizer, which
    replaces them itself. Without it the two functions below only run work. */
bool allocationsAreControlled();

/** The number of allocations the calling thread makes while work runs. */
int allocationsDuring(const std::function<void()>& work);

/** Runs work while every allocation of more than maxBytes on the calling thread fails with
    std::bad_alloc, as when memory runs out in the middle of it. */
void runWithAllocationsLimitedTo(std::size_t maxBytes, const std::function<void()>& work);

} // namespace zavo::test
