#pragma once

#include "ConvolverBackend.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class PluginProcessor;

namespace zavo
{

/** How long the web adapter's operations wait for the message thread. */
struct MessageThreadTimeouts
{
    std::chrono::milliseconds load{4000};  ///< a filter load
    std::chrono::milliseconds write{4000}; ///< a parameter write
};

/** The processor as the web server drives it: slot numbers and web records translated into
    parameter reads and writes, bypass requests and slot loads.

    Threading: every operation may be called from several HTTP worker threads at once.
    Parameters are read directly. Parameter writes and filter loads are posted to the message
    thread, in the order they are made, and waited for: there the wrapper tells the host of a
    change at once, whereas a change made on another thread reaches it only with a later audio
    block, after the host may have sent an older value back. While the host plays, a write then
    waits for the audio blocks that may still carry an older value (zavo::BlockStarts), so that
    a read right after it shows it. A write waits at most its time-out for the message thread:
    one the message thread has not run by then stays queued and is applied when it runs, and
    the caller's read-back shows the values as they still are, without it. A load
    waits at most its own time-out. The loaded file is read under the message-thread lock. Before
    the server that shares this adapter is destroyed, its owner calls close(): a host may
    destroy the plug-in on its own thread while holding the message-thread lock, and a worker
    still waiting for the message thread would then wait forever, hanging the host when the
    server joins it. */
class ProcessorConvolverBackend : public web::ConvolverBackend
{
public:
    /** Message thread. The processor and its parameters must outlive every operation that
        starts before close(). */
    ProcessorConvolverBackend(PluginProcessor& processor, juce::AudioParameterFloat& masterTrim,
                              juce::AudioParameterInt& filterIndex, MessageThreadTimeouts timeouts = {});
    ~ProcessorConvolverBackend() override;

    tl::expected<std::string, web::LoadFilterError> loadFilterFile(int filterId,
                                                                   const juce::File& file) override;
    [[nodiscard]] web::AudioParameters audioParameters() const override;
    void setAudioParameters(const web::SettableAudioParameters& parameters) override;
    [[nodiscard]] web::GainInfo filterGainInfo(int filterId) const override;
    void setGainByFilterId(int filterId, float gainDb) override;
    [[nodiscard]] int filterCount() const override;
    [[nodiscard]] std::optional<juce::File> loadedFilter(int filterId) const override;
    /** Reads the slots without the message thread, also after close(): the processor must
        outlive the server this adapter serves. */
    [[nodiscard]] std::vector<juce::File> slotFiles() const override;
    void confineConfigurationsInside(const juce::File& folder) override;
    [[nodiscard]] int selectedFilterIndex() const override;
    void setSelectedFilter(int filterId) override;

    /** Any thread: waiting lock requests are aborted, waiting loads and writes return at once,
        later calls that need the message thread return without it, and loads and writes still
        queued for the message thread do nothing when they run. */
    void close();

private:
    using Job = std::function<void(PluginProcessor&)>;

    [[nodiscard]] static bool isSlot(int filterId) noexcept;
    [[nodiscard]] static juce::AudioParameterFloat* gainParameter(PluginProcessor& owner, int filterId);
    /** Queues job for the message thread; it runs there only if this adapter is still open and
        the processor still exists. */
    void post(Job job) const;
    /** Runs change on the message thread (at once when called there) and waits until it has
        run, the write time-out has passed or the adapter is closed; once it has run, also for
        the audio blocks that may still carry older values. */
    void applyOnMessageThread(Job change);
    /** Registers a lock request so close() can abort it; false once closed. */
    bool beginWaiting(const juce::MessageManager::Lock& lock) const;
    void endWaiting(const juce::MessageManager::Lock& lock) const;

    PluginProcessor& processor;
    juce::AudioParameterFloat* masterTrimParam;
    juce::AudioParameterInt* filterIndexParam;
    juce::WeakReference<PluginProcessor> processorReference;
    const MessageThreadTimeouts timeouts;
    // Shared with the loads posted to the message thread, which may outlive this adapter.
    std::shared_ptr<std::atomic<bool>> isOpen = std::make_shared<std::atomic<bool>>(true);
    mutable std::mutex waitingLocksMutex;
    mutable std::vector<const juce::MessageManager::Lock*> waitingLocks;
};

} // namespace zavo
