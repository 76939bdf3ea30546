#include "ProcessorConvolverBackend.h"

#include "PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

namespace zavo
{

namespace
{
using LoadResult = tl::expected<std::string, web::LoadFilterError>;

/** A promise that remembers whether it has been fulfilled. Used on the message thread only. */
template <typename T> struct QueryablePromise
{
    void setIfUnset(T value)
    {
        if (isValueSet)
            return;
        isValueSet = true;
        promise.set_value(std::move(value));
    }

    std::promise<T> promise;
    bool isValueSet = false;
};

/** Registered last on the slot for one load, it turns the slot's report into the result. */
class FilterFileLoader : public ConvolutionEngine::Listener
{
public:
    FilterFileLoader(ConvolutionEngine& engineToUse,
                     std::shared_ptr<QueryablePromise<LoadResult>> promiseToUse,
                     web::ConvolverBackend::LoadEnded whenEndedToUse)
        : engine(engineToUse), promise(std::move(promiseToUse)), whenEnded(std::move(whenEndedToUse))
    {
        engine.addListener(this);
    }

    ~FilterFileLoader() override { engine.removeListener(this); }

    void fileLoaded(const CFGFile& file) override { end(file.file.getFileName().toStdString()); }

    void fileLoadFailed(juce::String message) override
    {
        end(tl::make_unexpected(
            web::LoadFilterError{web::LoadFilterError::Kind::LoadFailed, message.toStdString()}));
    }

    void fileCleared(unsigned long) override {}

private:
    /** The caller hears of the end first, so that what it does then is done before the
        waiting worker answers. */
    void end(const LoadResult& result)
    {
        if (promise->isValueSet)
            return;
        if (whenEnded)
            whenEnded(result);
        promise->setIfUnset(result);
    }

    ConvolutionEngine& engine;
    std::shared_ptr<QueryablePromise<LoadResult>> promise;
    web::ConvolverBackend::LoadEnded whenEnded;
};

/** Waits in slices, so that closing releases the worker at once, until future is ready,
    timeout has passed or open is false; true when ready. */
template <typename Future>
bool waitUntilReady(const Future& future, const std::atomic<bool>& open, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (future.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        if (!open.load() || std::chrono::steady_clock::now() >= deadline)
            return false;
    return true;
}

constexpr float minimumGainDb = -12.0f;
constexpr float maximumGainDb = 12.0f;
} // namespace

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
    close();
}

void ProcessorConvolverBackend::close()
{
    isOpen->store(false);
    loads.stop();
}

bool ProcessorConvolverBackend::isSlot(int filterId) noexcept
{
    return filterId >= 0 && filterId < static_cast<int>(Params::numSlots);
}

juce::AudioParameterFloat* ProcessorConvolverBackend::gainParameter(PluginProcessor& owner, int filterId)
{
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
            if (auto* owner = weakProcessor.get(); owner != nullptr && open->load())
                job(*owner);
            taken->set_value();
        });
    if (!posted)
        taken->set_value();
    return future;
}

bool ProcessorConvolverBackend::isKnownBusy() const
{
    const std::scoped_lock lock(busyMutex);
    return overdueJob.valid() && overdueJob.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

template <typename Future>
ProcessorConvolverBackend::WaitEnd
ProcessorConvolverBackend::waitBriefly(const Future& future, std::chrono::milliseconds timeout) const
{
    if (waitUntilReady(future, *isOpen, std::min(grace, timeout)))
        return WaitEnd::ready;
    const auto place = longWaits.tryTake();
    if (!place)
        return WaitEnd::noPlace;
    return waitUntilReady(future, *isOpen, timeout - std::min(grace, timeout)) ? WaitEnd::ready
                                                                               : WaitEnd::ranOut;
}

bool ProcessorConvolverBackend::waitForMessageThread(const Taken& taken) const
{
    if (isKnownBusy())
        return taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    const auto end = waitBriefly(taken, timeouts.write);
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
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        change(processor);
        return;
    }

    const auto taken = post(std::move(change));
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
    if (!isOpen->load())
        return tl::make_unexpected(web::LoadFilterError{Kind::Timeout, {}});

    // The slot ignores other files, without a report.
    if (!ConvolutionEngine::takesFile(file))
        return tl::make_unexpected(web::LoadFilterError{
            Kind::ResultUnknown, "File loading failed: please, contact the vendor with the issue"});

    auto promise = std::make_shared<QueryablePromise<LoadResult>>();
    auto future = promise->promise.get_future();
    loads.add(
        [this, filterId, file, promise, whenEnded = std::move(whenEnded)](const StopFlag& stop)
        {
            auto prepared = processor.engines[static_cast<size_t>(filterId)]->prepareSet(file, stop);
            if (stop.isSet())
                return;
            post(
                [filterId, prepared, promise, whenEnded](PluginProcessor& owner)
                {
                    auto& engine = *owner.engines[static_cast<size_t>(filterId)];
                    const FilterFileLoader loader(engine, promise, whenEnded);
                    if (prepared)
                        engine.installPreparedSet(**prepared);
                    else
                        engine.notifyListenersOfFailedLoad(prepared.error());
                });
        });

    if (waitBriefly(future, timeouts.load) != WaitEnd::ready)
        return tl::make_unexpected(web::LoadFilterError{Kind::Timeout, {}});
    return future.get();
}

web::AudioParameters ProcessorConvolverBackend::audioParameters() const
{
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
            if (parameters.isBypassed && *parameters.isBypassed != owner.bypassState.isBypassed())
                owner.bypassState.setBypass(*parameters.isBypassed);
            if (parameters.masterTrim && std::isfinite(*parameters.masterTrim))
                *masterTrim = *parameters.masterTrim;
        });
}

web::GainInfo ProcessorConvolverBackend::filterGainInfo(int filterId) const
{
    const auto* gain = gainParameter(processor, filterId);
    return {gain != nullptr ? gain->get() : 0.0f, minimumGainDb, maximumGainDb};
}

void ProcessorConvolverBackend::setGainByFilterId(int filterId, float gainDb)
{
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

    // Read on the message thread, after every load posted before.
    auto loaded = std::make_shared<std::optional<juce::File>>();
    const auto taken = post(
        [filterId, loaded](PluginProcessor& owner)
        {
            const auto& engine = *owner.engines[static_cast<size_t>(filterId)];
            if (engine.hasFileLoaded())
                *loaded = engine.getCFGFile().file;
        });
    if (waitForMessageThread(taken))
        return *loaded;
    if (!isOpen->load())
        return std::nullopt;

    // The plug-in is busy: what the slot holds now.
    const auto file = processor.engines[static_cast<size_t>(filterId)]->getLoadedFile();
    return file != juce::File() ? std::optional<juce::File>(file) : std::nullopt;
}

std::vector<juce::File> ProcessorConvolverBackend::slotFiles() const
{
    std::vector<juce::File> files;
    for (const auto& engine : processor.engines)
        if (const auto file = engine->getLoadedFile(); file != juce::File())
            files.push_back(file);
    return files;
}

void ProcessorConvolverBackend::confineConfigurationsInside(const juce::File& folder)
{
    for (auto& engine : processor.engines)
        engine->confineConfigurationsInside(folder);
}

int ProcessorConvolverBackend::selectedFilterIndex() const
{
    return juce::roundToInt(filterIndexParam->get());
}

void ProcessorConvolverBackend::setSelectedFilter(int filterId)
{
    const auto& range = filterIndexParam->getRange();
    if (filterId < range.getStart() || filterId > range.getEnd())
        return;
    applyOnMessageThread(
        [filterId, filterIndex = filterIndexParam](PluginProcessor&)
        {
            if (filterId != juce::roundToInt(filterIndex->get()))
                filterIndex->setValueNotifyingHost(filterIndex->convertTo0to1(static_cast<float>(filterId)));
        });
}

} // namespace zavo
