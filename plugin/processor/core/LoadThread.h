#pragma once

#include "StopFlag.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zavo
{

/** Runs jobs one after another, in the order they come, on a thread of its own: the filter
    loads of one plug-in instance (from its window, a saved state or an upload), which would
    otherwise hold up the message thread for seconds. The thread starts with the first job, so
    that an instance that loads nothing has none. stop() sets the flag the jobs ask between
    their pieces, drops the jobs not begun and waits for the one under way.

    Threading: add(), getStopFlag() and stop() from any thread; the jobs run on the thread. */
class LoadThread
{
public:
    using Job = std::function<void()>;

    LoadThread() = default;
    /** stop() */
    ~LoadThread();

    /** Queues job; once stopped, it is dropped. */
    void add(Job job);
    /** Set once stop() has been called: the parent of every job's own flag. */
    [[nodiscard]] std::shared_ptr<const StopFlag> getStopFlag() const { return stopFlag; }
    /** Idempotent; returns once no job runs any more. */
    void stop();

private:
    void run();

    const std::shared_ptr<StopFlag> stopFlag = std::make_shared<StopFlag>();
    std::mutex lifeMutex; // serialises starting and joining the thread
    std::mutex jobsMutex;
    std::condition_variable wake;
    std::deque<Job> jobs;  // guarded by jobsMutex
    bool stopping = false; // guarded by jobsMutex, written under lifeMutex too
    std::thread thread;    // guarded by lifeMutex

    LoadThread(const LoadThread&) = delete;
    LoadThread& operator=(const LoadThread&) = delete;
};

} // namespace zavo
