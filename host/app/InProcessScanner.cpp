#include "InProcessScanner.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
std::atomic<int> scansLeftRunning{0};
} // namespace

/** One file's scan on a thread of its own. The thread holds the run, and the run the formats it
    scans in, so a run left behind keeps whatever its plug-in may still touch. */
class InProcessScanner::Run
{
public:
    Run(std::shared_ptr<juce::AudioPluginFormatManager> formatsToKeep, juce::AudioPluginFormat& formatToUse,
        juce::String file)
        : formats(std::move(formatsToKeep)), format(formatToUse), fileOrIdentifier(std::move(file))
    {
    }

    static std::shared_ptr<Run> start(std::shared_ptr<juce::AudioPluginFormatManager> formats,
                                      juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier)
    {
        auto run = std::make_shared<Run>(std::move(formats), format, fileOrIdentifier);
        // Detached: a plug-in that never returns must not hold up the end of the process.
        std::thread([run] { run->execute(); }).detach();
        return run;
    }

    /** True once the scan returned; false as soon as shouldStop() answers true, and the run
        then counts as left running until it returns. */
    bool waitUntilDone(const std::function<bool()>& shouldStop, std::chrono::milliseconds step)
    {
        std::unique_lock guard(lock);
        while (!done)
        {
            if (shouldStop())
            {
                if (!leftBehind)
                    ++scansLeftRunning;
                leftBehind = true;
                return false;
            }
            finishedSignal.wait_for(guard, step);
        }
        return true;
    }

    [[nodiscard]] bool isDone()
    {
        const std::scoped_lock guard(lock);
        return done;
    }

    void copyTypesTo(juce::OwnedArray<juce::PluginDescription>& result)
    {
        const std::scoped_lock guard(lock);
        for (const auto* type : found)
            result.add(new juce::PluginDescription(*type));
    }

private:
    void execute()
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, fileOrIdentifier);
        {
            const std::scoped_lock guard(lock);
            found.swapWith(types);
            done = true;
            if (leftBehind)
                --scansLeftRunning;
        }
        finishedSignal.notify_all();
    }

    const std::shared_ptr<juce::AudioPluginFormatManager> formats;
    juce::AudioPluginFormat& format;
    const juce::String fileOrIdentifier;

    std::mutex lock;
    std::condition_variable finishedSignal;
    bool done = false;
    bool leftBehind = false;
    juce::OwnedArray<juce::PluginDescription> found;
};

InProcessScanner::InProcessScanner() = default;

InProcessScanner::~InProcessScanner() = default;

bool InProcessScanner::isAnyScanLeftRunning() noexcept
{
    return scansLeftRunning.load() > 0;
}

InProcessScanner::Outcome InProcessScanner::scan(juce::AudioPluginFormat& format,
                                                 const juce::String& fileOrIdentifier,
                                                 juce::OwnedArray<juce::PluginDescription>& result,
                                                 const std::function<bool()>& shouldStop,
                                                 std::chrono::milliseconds waitStep)
{
    // A format may create the plug-in through the message thread: asked there, it scans there.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        format.findAllTypesForFile(result, fileOrIdentifier);
        return Outcome::finished;
    }

    for (auto entry = runsLeftBehind.begin(); entry != runsLeftBehind.end();)
        entry = entry->second->isDone() ? runsLeftBehind.erase(entry) : std::next(entry);

    const auto key = format.getName() + "\n" + fileOrIdentifier;
    std::shared_ptr<Run> run;
    if (const auto earlier = runsLeftBehind.find(key); earlier != runsLeftBehind.end())
    {
        run = earlier->second;
        runsLeftBehind.erase(earlier);
    }

    const auto startedNow = run == nullptr;
    if (startedNow)
    {
        if (formats == nullptr)
        {
            formats = std::make_shared<juce::AudioPluginFormatManager>();
            formats->addDefaultFormats();
        }

        juce::AudioPluginFormat* ownFormat = nullptr;
        for (auto* candidate : formats->getFormats())
            if (candidate->getName() == format.getName())
                ownFormat = candidate;

        if (ownFormat == nullptr)
        {
            format.findAllTypesForFile(result, fileOrIdentifier);
            return Outcome::finished;
        }
        run = Run::start(formats, *ownFormat, fileOrIdentifier);
    }

    if (run->waitUntilDone(shouldStop, waitStep))
    {
        run->copyTypesTo(result);
        return Outcome::finished;
    }

    runsLeftBehind[key] = run;
    // The plug-in may still be inside these formats; the next scans get formats of their own.
    if (startedNow)
        formats.reset();
    return Outcome::leftBehind;
}
