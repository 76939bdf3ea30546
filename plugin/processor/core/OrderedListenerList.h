#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

namespace zavo
{

/** A listener list that calls its listeners in registration order, first registered first.

    The framework's list in this version walks from the last listener to the first and has
    no lock, so it can neither keep the order listeners rely on nor be walked on one thread
    while another adds or removes.

    Threading: add, remove and call may come from any thread, but never from the audio
    thread. A call holds the list's (recursive) lock while it runs, so once remove() has
    returned on one thread the removed listener is not called again from any thread; a
    listener may remove itself, or add others, from inside its own callback. A listener
    added during a call is first called by the next call.
*/
template <typename ListenerType> class OrderedListenerList
{
public:
    /** Adds a listener at the end; one already registered is not added twice. */
    void add(ListenerType* listener)
    {
        if (listener == nullptr)
            return;
        const std::scoped_lock lock(mutex);
        if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
            listeners.push_back(listener);
    }

    /** Removes a listener; returns once no other thread is calling it. */
    void remove(ListenerType* listener)
    {
        const std::scoped_lock lock(mutex);
        listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    }

    /** Removes every listener. */
    void clear()
    {
        const std::scoped_lock lock(mutex);
        listeners.clear();
    }

    [[nodiscard]] bool contains(ListenerType* listener) const
    {
        const std::scoped_lock lock(mutex);
        return std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
    }

    [[nodiscard]] size_t size() const
    {
        const std::scoped_lock lock(mutex);
        return listeners.size();
    }

    /** Calls callback(listener) for each listener in registration order. A listener removed
        while the walk is under way is skipped. */
    template <typename Callback> void call(Callback&& callback)
    {
        const std::scoped_lock lock(mutex);
        const auto snapshot = listeners;
        for (auto* listener : snapshot)
            if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
                callback(*listener);
    }

private:
    mutable std::recursive_mutex mutex;
    std::vector<ListenerType*> listeners;
};

} // namespace zavo
