#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace zavo::web
{

/** Bounds how many requests may wait for the plug-in at once. The plug-in can be busy for many
    seconds (a large filter set loads on its message thread), and each request that needs it
    then waits up to its time-out: without a bound, a burst of such requests takes every worker,
    and requests that need nothing of the plug-in (the page, parameter reads) wait behind them.

    Threading: any thread. */
class PluginWaitGate
{
public:
    /** The status and message of a request turned away. */
    static constexpr int busyStatus = 503;
    static constexpr const char* busyMessage = "Server busy: too many requests waiting for the plug-in";

    explicit PluginWaitGate(int maxWaiting) : limit(maxWaiting) {}

    /** One place at the gate, given back when it is destroyed. */
    class Place
    {
    public:
        explicit Place(std::atomic<int>& counter) : taken(&counter) {}
        ~Place()
        {
            if (taken != nullptr)
                taken->fetch_sub(1);
        }
        Place(Place&& other) noexcept : taken(std::exchange(other.taken, nullptr)) {}
        Place& operator=(Place&&) = delete;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

    private:
        std::atomic<int>* taken;
    };

    /** A place, or none while every place is taken. */
    [[nodiscard]] std::optional<Place> tryEnter()
    {
        auto waiting = inUse.load();
        do
        {
            if (waiting >= limit)
                return std::nullopt;
        } while (!inUse.compare_exchange_weak(waiting, waiting + 1));
        return std::optional<Place>(std::in_place, inUse);
    }

private:
    const int limit;
    std::atomic<int> inUse{0};
};

} // namespace zavo::web
