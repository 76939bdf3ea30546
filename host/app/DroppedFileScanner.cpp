/*
 * Queues each drop as a job on a one-thread pool, so drops are scanned in order. Each job stamps
 * its start time, lets the known list scan and add the files, then posts the found types to the
 * message thread. A 200 ms timer started by scan removes jobs running past the limit, which asks
 * them to stop. The timer stops itself once the pool is empty. A shared alive flag, cleared in the
 * destructor, keeps late results from reaching callers.
 */
#include "DroppedFileScanner.h"

class DroppedFileScanner::Job : public juce::ThreadPoolJob
{
public:
    Job(DroppedFileScanner& scanner, juce::StringArray filesDropped, Done whenDone)
        : juce::ThreadPoolJob("Dropped plug-in scan"), list(scanner.list), formats(scanner.formats),
          alive(scanner.alive), files(std::move(filesDropped)), done(std::move(whenDone))
    {
    }

    JobStatus runJob() override
    {
        // A nonzero stamp marks the job as running; the timer's selector passes over jobs still
        // waiting.
        startedMs = juce::Time::getMillisecondCounter();
        juce::OwnedArray<juce::PluginDescription> found;
        list.scanAndAddDragAndDroppedFiles(formats, files, found);

        juce::Array<juce::PluginDescription> types;
        // Copies the descriptions out, because found is destroyed when the job returns.
        for (const auto* type : found)
            types.add(*type);
        juce::MessageManager::callAsync(
            [stillAlive = alive, whenDone = std::move(done), types]
            {
                if (*stillAlive && whenDone)
                    whenDone(types);
            });
        return jobHasFinished;
    }

    /** When the scan began on the millisecond counter, or 0 while it waits. */
    std::atomic<juce::uint32> startedMs{0};

private:
    juce::KnownPluginList& list;
    juce::AudioPluginFormatManager& formats;
    std::shared_ptr<std::atomic<bool>> alive;
    juce::StringArray files;
    Done done;
};

DroppedFileScanner::DroppedFileScanner(juce::KnownPluginList& knownList,
                                       juce::AudioPluginFormatManager& formatManager, int limitMs)
    : list(knownList), formats(formatManager), timeLimitMs(limitMs)
{
}

DroppedFileScanner::~DroppedFileScanner()
{
    stopTimer();
    *alive = false;
    // The list's scanner stops waiting within moments, also for a plug-in that hangs.
    pool.removeAllJobs(true, 10000);
}

void DroppedFileScanner::scan(const juce::StringArray& files, Done done)
{
    // true hands the job to the pool, which deletes it when it finishes or is removed.
    pool.addJob(new Job(*this, files, std::move(done)), true);
    startTimer(200);
}

bool DroppedFileScanner::isBusy() const
{
    return pool.getNumJobs() > 0;
}

void DroppedFileScanner::timerCallback()
{
    if (pool.getNumJobs() == 0)
    {
        stopTimer();
        return;
    }

    // The pool picks the jobs under its own lock, so a job that finishes meanwhile is never
    // touched after its deletion.
    struct OverTime : juce::ThreadPool::JobSelector
    {
        explicit OverTime(int limitMs) : limit(static_cast<juce::uint32>(limitMs)) {}
        bool isJobSuitable(juce::ThreadPoolJob* job) override
        {
            const auto* dropJob = dynamic_cast<Job*>(job);
            const auto started = dropJob != nullptr ? dropJob->startedMs.load() : 0u;
            // Unsigned subtraction stays right across counter wraparound. For example, with limit
            // 30000, a start at 1000 and now at 32000, the difference is 31000, so the job is
            // selected.
            return started != 0 && juce::Time::getMillisecondCounter() - started > limit;
        }
        const juce::uint32 limit;
    } overTime(timeLimitMs);
    // Asks the selected jobs to stop without waiting for them; later ticks see whether the pool
    // has emptied.
    pool.removeAllJobs(true, 0, &overTime);
}
