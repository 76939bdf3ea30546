#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

namespace zavo::web
{

/** The bytes of request bodies one server holds in memory at once, from their arrival until
    the HTTP library has read them. Without a bound, every open connection could hold a body
    of the largest size allowed at the same time.

    Threading: any thread. */
class BodyBudget
{
public:
    explicit BodyBudget(std::uint64_t maxBytes) : limit(maxBytes) {}

    /** Takes bytes from the budget; false, taking nothing, when they do not fit. */
    bool take(std::uint64_t bytes)
    {
        auto used = inUse.load();
        do
        {
            if (bytes > limit - used)
                return false;
        } while (!inUse.compare_exchange_weak(used, used + bytes));
        return true;
    }

    void give(std::uint64_t bytes) { inUse -= bytes; }

    [[nodiscard]] std::uint64_t used() const { return inUse.load(); }

private:
    const std::uint64_t limit;
    std::atomic<std::uint64_t> inUse{0};
};

/** The part of a BodyBudget one request holds; what is left goes back when it is destroyed.
    Moves with the request from the reception thread to a worker. */
class BodyAllowance
{
public:
    BodyAllowance() = default;
    explicit BodyAllowance(BodyBudget& from) : budget(&from) {}
    ~BodyAllowance() { giveBack(held); }
    BodyAllowance(BodyAllowance&& other) noexcept
        : budget(std::exchange(other.budget, nullptr)), held(std::exchange(other.held, 0))
    {
    }
    BodyAllowance& operator=(BodyAllowance&& other) noexcept
    {
        giveBack(held);
        budget = std::exchange(other.budget, nullptr);
        held = std::exchange(other.held, 0);
        return *this;
    }
    BodyAllowance(const BodyAllowance&) = delete;
    BodyAllowance& operator=(const BodyAllowance&) = delete;

    /** Holds bytes more; false, holding nothing more, when the budget has no room for them. */
    bool grow(std::uint64_t bytes)
    {
        if (budget != nullptr && !budget->take(bytes))
            return false;
        held += bytes;
        return true;
    }

    /** Gives back bytes the reader is done with. */
    void shrink(std::uint64_t bytes)
    {
        const auto given = std::min(bytes, held);
        giveBack(given);
        held -= given;
    }

private:
    void giveBack(std::uint64_t bytes)
    {
        if (budget != nullptr && bytes > 0)
            budget->give(bytes);
    }

    BodyBudget* budget = nullptr;
    std::uint64_t held = 0;
};

} // namespace zavo::web
