#include "QuitRequest.h"

#include <atomic>

namespace
{
// Lock-free, so that the signal handler may set it.
std::atomic<bool> pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);
} // namespace

namespace quitRequest
{
void record() noexcept
{
    pending.store(true);
}

bool isPending() noexcept
{
    return pending.load();
}
} // namespace quitRequest
