#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace zavo
{

/** A fixed number of places for threads that wait a long time; a thread that finds none does
    not wait. Any thread. */
class WaitingPlaces
{
public:
    explicit WaitingPlaces(int count) : limit(count) {}

    /** One place, given back when it is destroyed. */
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
    [[nodiscard]] std::optional<Place> tryTake()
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

} // namespace zavo
