/*
 * Implements the job queue: add() appends under jobsMutex and starts the worker on first use,
 * run() takes jobs from the front one at a time, and stop() empties the queue, sets the shared
 * flag and joins.
 */
#include "LoadThread.h"

#include <juce_core/juce_core.h>

namespace zavo
{

LoadThread::~LoadThread()
{
    stop();
}

void LoadThread::add(Job job)
{
    const std::scoped_lock life(lifeMutex);
    {
        const std::scoped_lock lock(jobsMutex);
        if (stopping)
            return;
        jobs.push_back(std::move(job));
    }
    // Started under lifeMutex, so a concurrent stop() cannot join a thread that is still being
    // assigned.
    if (!thread.joinable())
        thread = std::thread([this] { run(); });
    wake.notify_one();
}

void LoadThread::stop()
{
    const std::scoped_lock life(lifeMutex);
    {
        const std::scoped_lock lock(jobsMutex);
        stopping = true;
        jobs.clear();
    }
    stopFlag->set();
    wake.notify_one();
    if (thread.joinable())
        thread.join();
}

void LoadThread::run()
{
    juce::Thread::setCurrentThreadName("ZavoFilterLoads");
    for (;;)
    {
        Job job;
        {
            std::unique_lock lock(jobsMutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping)
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        // Runs without jobsMutex, so add() can queue while a job works.
        job();
    }
}

} // namespace zavo
