/*
 * Adapts the processor to the web server's backend interface, turning slot numbers and web records
 * into parameter reads, message-thread writes, bypass requests and slot loads. A write goes
 * through applyOnMessageThread: post() queues a job, waitForMessageThread() waits for it, and then
 * the audio block starts are awaited. A load hands a callback to the slot's engine and waits on a
 * promise that the callback keeps. Every wait passes through waitBriefly, which answers within the
 * grace or takes one of the limited places in longWaits. The shared isOpen flag, cleared by
 * close(), ends every wait, and overdueJob and loadsOverdue remember waits that ran out so later
 * calls skip them.
 */
#include "ProcessorConvolverBackend.h"

#include "PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

namespace zavo
{

namespace
{
using LoadResult = tl::expected<std::string, web::LoadFilterError>;

/** Waits in slices, so that closing releases the worker at once, until ready() is true,
    timeout has passed or open is false; true when ready. */
bool waitUntilReady(const std::function<bool()>& ready, const std::atomic<bool>& open,
                    std::chrono::milliseconds timeout)
{
    // The deadline is fixed once, so the 10 ms sleeps never stretch the total. ready() is checked
    // before open and the deadline, so a result already there returns true even with a zero
    // timeout or a closed adapter.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready())
    {
        if (!open.load() || std::chrono::steady_clock::now() >= deadline)
            return false;
        // The slices bound how late a close() or a result is noticed: a 250 ms grace is about 25
        // checks.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The lambda holds a reference, so the future must outlive every call of the returned function.
// Both callers keep it alive on their own stack for the whole wait.
template <typename Future> std::function<bool()> readyWhenSet(const Future& future)
{
    return [&future] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
}

// The range reported with each slot's gain by filterGainInfo.
constexpr float minimumGainDb = -12.0f;
constexpr float maximumGainDb = 12.0f;
} // namespace

// The weak processorReference lets queued jobs find out whether the processor still exists when
// they finally run.
ProcessorConvolverBackend::ProcessorConvolverBackend(PluginProcessor& processorToUse,
                                                     juce::AudioParameterFloat& masterTrim,
                                                     juce::AudioParameterInt& filterIndex,
                                                     MessageThreadTimeouts timeoutsToUse)
    : processor(processorToUse), masterTrimParam(&masterTrim), filterIndexParam(&filterIndex),
      processorReference(&processorToUse), timeouts(timeoutsToUse)
{
}

ProcessorConvolverBackend::~ProcessorConvolverBackend()
{
    // Queued jobs share only the isOpen flag, not this object, so closing here turns each of them
    // into a no-op.
    close();
}

void ProcessorConvolverBackend::close()
{
    isOpen->store(false);
}

bool ProcessorConvolverBackend::isSlot(int filterId) noexcept
{
    // Valid ids run from 0 to Params::numSlots - 1. Negative ids fail the first test, so the
    // size_t casts elsewhere never wrap.
    return filterId >= 0 && filterId < static_cast<int>(Params::numSlots);
}

juce::AudioParameterFloat* ProcessorConvolverBackend::gainParameter(PluginProcessor& owner, int filterId)
{
    // The lookup happens on each call. The result is null for a non-slot id, or when the parameter
    // found is not a float parameter.
    if (!isSlot(filterId))
        return nullptr;
    return dynamic_cast<juce::AudioParameterFloat*>(owner.valueTreeState.getParameter(
        Params::slotParameterId(Params::GainPrefix, static_cast<size_t>(filterId))));
}

ProcessorConvolverBackend::Taken ProcessorConvolverBackend::post(Job job) const
{
    // Shared by the queued message: a message the queue drops unrun breaks the promise, which
    // counts as taken too.
    auto taken = std::make_shared<std::promise<void>>();
    Taken future = taken->get_future().share();
    const bool posted = juce::MessageManager::callAsync(
        [job = std::move(job), open = isOpen, weakProcessor = processorReference, taken]
        {
            // A closed adapter or a vanished processor skips the job but still keeps the promise.
            // Taken therefore means "taken off the queue", not "applied".
            if (auto* owner = weakProcessor.get(); owner != nullptr && open->load())
                job(*owner);
            taken->set_value();
        });
    // A message that callAsync refused will never run, so the promise is kept here and the waiter
    // does not sit out its time-out.
    if (!posted)
        taken->set_value();
    return future;
}

bool ProcessorConvolverBackend::isKnownBusy() const
{
    // The lock is needed because waitForMessageThread, on another worker, may replace overdueJob.
    // An invalid overdueJob means no wait has run out yet.
    const std::scoped_lock lock(busyMutex);
    return overdueJob.valid() && overdueJob.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

ProcessorConvolverBackend::WaitEnd
ProcessorConvolverBackend::waitBriefly(const std::function<bool()>& ready,
                                       std::chrono::milliseconds timeout) const
{
    // In the first phase any caller may wait for the grace, or for the whole timeout when that is
    // shorter, without taking a place.
    if (waitUntilReady(ready, *isOpen, std::min(grace, timeout)))
        return WaitEnd::ready;
    // The place stays held in this scope through the second phase and is given back when the
    // function returns.
    const auto place = longWaits.tryTake();
    if (!place)
        return WaitEnd::noPlace;
    // This phase gets the remaining time: with 4000 ms and a 250 ms grace it waits up to 3750 ms.
    // With a 100 ms timeout the first phase used all of it, and this phase only rechecks ready().
    return waitUntilReady(ready, *isOpen, timeout - std::min(grace, timeout)) ? WaitEnd::ready
                                                                              : WaitEnd::ranOut;
}

bool ProcessorConvolverBackend::waitForMessageThread(const Taken& taken) const
{
    if (isKnownBusy())
        return taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    const auto end = waitBriefly(readyWhenSet(taken), timeouts.write);
    // Only a genuine time-out on an open adapter marks the thread busy. A close or a noPlace end
    // says nothing about the message thread's speed.
    if (end == WaitEnd::ranOut && isOpen->load())
    {
        const std::scoped_lock lock(busyMutex);
        overdueJob = taken;
    }
    return end == WaitEnd::ready;
}

void ProcessorConvolverBackend::applyOnMessageThread(Job change)
{
    if (!isOpen->load())
        return;
    // On the message thread the change runs at once. Posting it would only sit out the time-out,
    // because the queued job cannot run until this call returns.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        change(processor);
        return;
    }

    const auto taken = post(std::move(change));
    // Block starts are awaited only once the job was taken, and the predicate lets close() end
    // that wait too.
    if (waitForMessageThread(taken) && isOpen->load())
        processor.blockStarts.waitForStarts(2, [open = isOpen] { return open->load(); });
}

web::ConvolverBackend::LoadOutcome
ProcessorConvolverBackend::loadFilterFile(int filterId, const juce::File& file, LoadEnded whenEnded)
{
    using Kind = web::LoadFilterError::Kind;
    if (!isSlot(filterId))
        return tl::make_unexpected(
            web::LoadFilterError{Kind::LoadFailed, "There is no filter slot " + std::to_string(filterId)});
    // A closed adapter is answered as a time-out, with no message.
    if (!isOpen->load())
        return tl::make_unexpected(web::LoadFilterError{Kind::Timeout, {}});

    // The slot ignores other files, without a report.
    if (!ConvolutionEngine::takesFile(file))
        return tl::make_unexpected(web::LoadFilterError{
            Kind::ResultUnknown, "File loading failed: please, contact the vendor with the issue"});

    // Told once, on the message thread, after the slot's listeners; a load the slot never ends
    // (the plug-in closing) leaves the promise unkept, and the wait runs out, and lets go of
    // whenEnded unheard. The caller hears of the end first, so that what it does then is done
    // before the waiting worker answers.
    auto promise = std::make_shared<std::promise<LoadResult>>();
    // The callback alone keeps the promise alive, through its shared copy.
    auto future = promise->get_future();
    processor.engines[static_cast<size_t>(filterId)]->loadFile(
        file,
        [promise, whenEnded = std::move(whenEnded)](const ConvolutionEngine::LoadEnd& end)
        {
            using EndKind = ConvolutionEngine::LoadEnd::Kind;
            // A successful load answers with the file's name. A replacement maps to Replaced, and
            // every other end maps to LoadFailed carrying the slot's message.
            const auto result = end.kind == EndKind::loaded
                                    ? LoadResult(end.file.getFileName().toStdString())
                                    : LoadResult(tl::make_unexpected(web::LoadFilterError{
                                          end.kind == EndKind::replaced ? Kind::Replaced : Kind::LoadFailed,
                                          end.message.toStdString()}));
            if (whenEnded)
                whenEnded(result);
            promise->set_value(result);
        });

    // Any end other than ready, noPlace included, reports Timeout. The load still runs on, and
    // whenEnded hears it if it ends.
    if (waitBriefly(readyWhenSet(future), timeouts.load) != WaitEnd::ready)
        return tl::make_unexpected(web::LoadFilterError{Kind::Timeout, {}});
    // get() does not block here, since the future was seen to be ready.
    return future.get();
}

web::AudioParameters ProcessorConvolverBackend::audioParameters() const
{
    // These values are read on the calling worker thread, without the message thread.
    web::AudioParameters parameters;
    parameters.isBypassed = processor.bypassState.isBypassed();
    parameters.isBypassChangeEnabled = processor.bypassState.isBypassChangeEnabled();
    parameters.masterTrim = masterTrimParam->get();
    parameters.selectedFilterbank.selectedFilterbankIndex = selectedFilterIndex();
    return parameters;
}

void ProcessorConvolverBackend::setAudioParameters(const web::SettableAudioParameters& parameters)
{
    applyOnMessageThread(
        [parameters, masterTrim = masterTrimParam](PluginProcessor& owner)
        {
            // The request is compared with the effective value. While bypass is locked, setBypass
            // itself ignores the request.
            if (parameters.isBypassed && *parameters.isBypassed != owner.bypassState.isBypassed())
                owner.bypassState.setBypass(*parameters.isBypassed);
            // A non-finite trim is dropped. The parameter's assignment operator notifies the host.
            if (parameters.masterTrim && std::isfinite(*parameters.masterTrim))
                *masterTrim = *parameters.masterTrim;
        });
}

web::GainInfo ProcessorConvolverBackend::filterGainInfo(int filterId) const
{
    const auto* gain = gainParameter(processor, filterId);
    // An invalid id reports 0 dB within the usual range rather than failing.
    return {gain != nullptr ? gain->get() : 0.0f, minimumGainDb, maximumGainDb};
}

void ProcessorConvolverBackend::setGainByFilterId(int filterId, float gainDb)
{
    // Invalid ids and non-finite gains are dropped before anything is posted, so they cost no
    // wait.
    if (!isSlot(filterId) || !std::isfinite(gainDb))
        return;
    applyOnMessageThread(
        [filterId, gainDb](PluginProcessor& owner)
        {
            if (auto* gain = gainParameter(owner, filterId))
                *gain = gainDb;
        });
}

int ProcessorConvolverBackend::filterCount() const
{
    return static_cast<int>(Params::numSlots);
}

std::optional<juce::File> ProcessorConvolverBackend::loadedFilter(int filterId) const
{
    if (!isSlot(filterId) || !isOpen->load())
        return std::nullopt;

    // After the loads asked for before, unless the slot is known to be loading for longer.
    const auto slot = static_cast<size_t>(filterId);
    const auto& engine = *processor.engines[slot];
    if (!loadsOverdue[slot].load() || !engine.isLoading())
    {
        // This waits for every load under way on the slot, however long the slot keeps isLoading()
        // true. Only a real time-out sets the overdue mark; a noPlace end clears it, so the next
        // read waits again.
        const auto end = waitBriefly([&engine] { return !engine.isLoading(); }, timeouts.write);
        loadsOverdue[slot].store(end == WaitEnd::ranOut && isOpen->load());
    }
    if (!isOpen->load())
        return std::nullopt;

    const auto file = engine.getLoadedFile();
    // An empty file means the slot holds nothing, which is reported as nullopt.
    return file != juce::File() ? std::optional<juce::File>(file) : std::nullopt;
}

std::vector<juce::File> ProcessorConvolverBackend::slotFiles() const
{
    // The files a slot is still to load count too: a pending load reads them later.
    std::vector<juce::File> files;
    // getRequestedFile falls back to the loaded file, so a slot that is not loading lists its file
    // twice.
    for (const auto& engine : processor.engines)
        for (const auto& file : {engine->getLoadedFile(), engine->getRequestedFile()})
            if (file != juce::File())
                files.push_back(file);
    return files;
}

void ProcessorConvolverBackend::confineConfigurationsInside(const juce::File& folder)
{
    // Every slot is told directly, on the calling thread.
    for (auto& engine : processor.engines)
        engine->confineConfigurationsInside(folder);
}

int ProcessorConvolverBackend::selectedFilterIndex() const
{
    return juce::roundToInt(filterIndexParam->get());
}

void ProcessorConvolverBackend::setSelectedFilter(int filterId)
{
    // Ids outside the parameter's range are dropped without posting. With a range of 0 to 3, for
    // example, 4 is ignored.
    const auto& range = filterIndexParam->getRange();
    if (filterId < range.getStart() || filterId > range.getEnd())
        return;
    applyOnMessageThread(
        [filterId, filterIndex = filterIndexParam](PluginProcessor&)
        {
            // Only a different index is written, so repeating the current one does not notify the
            // host. The value is normalised with convertTo0to1, as setValueNotifyingHost expects.
            if (filterId != juce::roundToInt(filterIndex->get()))
                filterIndex->setValueNotifyingHost(filterIndex->convertTo0to1(static_cast<float>(filterId)));
        });
}

} // namespace zavo
