#pragma once

#include "StopFlag.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zavo
{

/** Runs jobs one after another, in the order they come, on a thread of its own: filter loads
    that would otherwise hold up the message thread for seconds. The thread starts with the
    first job, so that an instance nobody uploads to has none. stop() sets the flag the jobs
    ask between their pieces, drops the jobs not begun and waits for the one under way.

    Threading: add() and stop() from any thread; the jobs run on the thread. */
class LoadThread
{
public:
    using Job = std::function<void(const StopFlag&)>;

    LoadThread() = default;
    /** stop() */
    ~LoadThread();

    /** Queues job; once stopped, it is dropped. */
    void add(Job job);
    /** Idempotent; returns once no job runs any more. */
    void stop();

private:
    void run();

    StopFlag stopFlag;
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
