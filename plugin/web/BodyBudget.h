#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace zavo::web
{

/** The bytes of request bodies one server holds in memory at once, from their arrival until
    the HTTP library has read them. Without a bound, every open connection could hold a body
    of the largest size allowed at the same time. What each holder (a client address) holds of
    it is counted too, so that room can be made by the one holding the most.

    Threading: any thread. */
class BodyBudget
{
public:
    explicit BodyBudget(std::uint64_t maxBytes) : limit(maxBytes) {}

    /** Takes bytes from the budget for holder; false, taking nothing, when they do not fit. */
    bool take(const std::string& holder, std::uint64_t bytes)
    {
        const std::lock_guard lock(mutex);
        if (bytes > limit - inUse)
            return false;
        inUse += bytes;
        perHolder[holder] += bytes;
        return true;
    }

    void give(const std::string& holder, std::uint64_t bytes)
    {
        const std::lock_guard lock(mutex);
        inUse -= bytes;
        if (const auto entry = perHolder.find(holder);
            entry != perHolder.end() && (entry->second -= bytes) == 0)
            perHolder.erase(entry);
    }

    [[nodiscard]] std::uint64_t used() const
    {
        const std::lock_guard lock(mutex);
        return inUse;
    }

    /** What is left to take. */
    [[nodiscard]] std::uint64_t room() const
    {
        const std::lock_guard lock(mutex);
        return limit - inUse;
    }

    [[nodiscard]] std::uint64_t heldBy(const std::string& holder) const
    {
        const std::lock_guard lock(mutex);
        const auto entry = perHolder.find(holder);
        return entry != perHolder.end() ? entry->second : 0;
    }

private:
    const std::uint64_t limit;
    mutable std::mutex mutex; // guards the two below
    std::uint64_t inUse = 0;
    std::unordered_map<std::string, std::uint64_t> perHolder;
};

/** The part of a BodyBudget one request holds, counted for its holder; what is left goes back
    when it is destroyed. Moves with the request from the reception thread to a worker. */
class BodyAllowance
{
public:
    BodyAllowance() = default;
    BodyAllowance(BodyBudget& from, std::string holderOfBytes)
        : budget(&from), owner(std::move(holderOfBytes))
    {
    }
    ~BodyAllowance() { giveBack(held); }
    BodyAllowance(BodyAllowance&& other) noexcept
        : budget(std::exchange(other.budget, nullptr)), owner(std::move(other.owner)),
          held(std::exchange(other.held, 0))
    {
    }
    BodyAllowance& operator=(BodyAllowance&& other) noexcept
    {
        giveBack(held);
        budget = std::exchange(other.budget, nullptr);
        owner = std::move(other.owner);
        held = std::exchange(other.held, 0);
        return *this;
    }
    BodyAllowance(const BodyAllowance&) = delete;
    BodyAllowance& operator=(const BodyAllowance&) = delete;

    /** Holds bytes more; false, holding nothing more, when the budget has no room for them. */
    bool grow(std::uint64_t bytes)
    {
        if (budget != nullptr && !budget->take(owner, bytes))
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

    /** Whom the bytes are counted for. */
    [[nodiscard]] const std::string& holder() const { return owner; }

private:
    void giveBack(std::uint64_t bytes)
    {
        if (budget != nullptr && bytes > 0)
            budget->give(owner, bytes);
    }

    BodyBudget* budget = nullptr;
    std::string owner;
    std::uint64_t held = 0;
};

} // namespace zavo::web
