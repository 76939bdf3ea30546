#pragma once

#include "ConvolverBackend.h"
#include "MessageThreadTimeouts.h"
#include "Params.h"
#include "WaitingPlaces.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

class PluginProcessor;

namespace zavo
{

/** The processor as the web server drives it: slot numbers and web records translated into
    parameter reads and writes, bypass requests and slot loads.

    Threading: every operation may be called from several HTTP worker threads at once.
    Parameters are read directly. Parameter writes and reads of a slot's loaded file are posted
    to the message thread, in the order they are made, and waited for: there the wrapper tells
    the host of a change at once, whereas a change made on another thread reaches it only with
    a later audio block, after the host may have sent an older value back; and a slot read
    there comes after every set installed before it. While the host plays, a write then waits
    for the audio blocks that may still carry an older value (zavo::BlockStarts), so that a
    read right after it shows it.

    A filter load is the slot's own (ConvolutionEngine::loadFile): read and built on the
    instance's load thread and installed on the message thread, the newest request for a slot
    winning whatever road it came by. A load that a newer one (a restored state, the editor,
    another upload) replaces before it is installed answers Replaced, never success.

    Every wait is bounded (MessageThreadTimeouts). A write waits at most the write time-out: a
    write the message thread has not run by then stays queued and is applied when it runs, and
    the caller's read-back shows the values as they still are. A slot read waits as long for
    the slot's loads under way to end, then gives the file the slot holds. A load waits at most
    the load time-out for its outcome, and goes on when that wait ends. Past a short grace, in
    which an idle plug-in answers, only maxLongWaits workers wait at once; the others end their
    wait there, as if it had run out, so that a busy plug-in never holds every worker of the
    server. Once a wait for the message thread has run out, the plug-in has been busy for longer
    than that; until the message thread has taken the job that waited, the jobs queued behind
    it cannot run either, so later writes do not wait for them at all; likewise, once a slot
    read's wait for a slot's loads has run out, later reads of that slot do not wait while it
    is still loading.
    Before the server that shares this adapter is destroyed, its owner calls close(): a host
    may destroy the plug-in on its own thread while holding the message-thread lock, and a
    worker still waiting for the message thread would then wait until its time-out, holding up
    the host when the server joins it. */
class ProcessorConvolverBackend : public web::ConvolverBackend
{
public:
    /** Message thread. The processor and its parameters must outlive every operation that
        starts before close(). */
    ProcessorConvolverBackend(PluginProcessor& processor, juce::AudioParameterFloat& masterTrim,
                              juce::AudioParameterInt& filterIndex, MessageThreadTimeouts timeouts = {});
    ~ProcessorConvolverBackend() override;

    /** whenEnded hears the outcome on the message thread, where the slot reports it. */
    LoadOutcome loadFilterFile(int filterId, const juce::File& file, LoadEnded whenEnded = {}) override;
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

    /** Any thread: waiting loads, writes and slot reads return at once, later calls that need
        the message thread return without it, and jobs still queued for the message thread do
        nothing when they run. The loads themselves are the processor's, which stops them when
        it goes. */
    void close();

    /** How long every wait may last without a place among the long waits. */
    static constexpr std::chrono::milliseconds grace{250};
    /** How many workers may wait longer at once: half of the least the server runs (8). */
    static constexpr int maxLongWaits = 4;

private:
    using Job = std::function<void(PluginProcessor&)>;
    /** Ready once a posted job has been taken off the message thread's queue, whether it ran or
        found the adapter closed or the processor gone. */
    using Taken = std::shared_future<void>;

    [[nodiscard]] static bool isSlot(int filterId) noexcept;
    [[nodiscard]] static juce::AudioParameterFloat* gainParameter(PluginProcessor& owner, int filterId);
    /** Queues job for the message thread; it runs there only if this adapter is still open and
        the processor still exists. */
    Taken post(Job job) const;
    /** How a wait ended. */
    enum class WaitEnd
    {
        ready,
        ranOut,  ///< the time-out passed, or the adapter was closed
        noPlace, ///< the grace passed with every place for long waits taken
    };

    /** Waits until ready() is true, timeout has passed (or the grace, when no long wait has a
        place free) or the adapter is closed. */
    WaitEnd waitBriefly(const std::function<bool()>& ready, std::chrono::milliseconds timeout) const;
    /** Waits until the job has been taken, as waitBriefly does for the write time-out; true when
        taken. A wait that runs out marks the message thread busy until the job is taken; while
        it is, none is waited for. */
    bool waitForMessageThread(const Taken& taken) const;
    [[nodiscard]] bool isKnownBusy() const;
    /** Runs change on the message thread (at once when called there) and waits until it has
        run, the write time-out has passed or the adapter is closed; once it has run, also for
        the audio blocks that may still carry older values. */
    void applyOnMessageThread(Job change);

    PluginProcessor& processor;
    juce::AudioParameterFloat* masterTrimParam;
    juce::AudioParameterInt* filterIndexParam;
    juce::WeakReference<PluginProcessor> processorReference;
    const MessageThreadTimeouts timeouts;
    // Shared with the jobs posted to the message thread, which may outlive this adapter.
    std::shared_ptr<std::atomic<bool>> isOpen = std::make_shared<std::atomic<bool>>(true);
    // The job whose wait ran out last: while it has not been taken off the queue, the message
    // thread is known to be busy.
    mutable std::mutex busyMutex;
    mutable Taken overdueJob; // guarded by busyMutex
    mutable WaitingPlaces longWaits{maxLongWaits};
    // By slot: a read's wait for the slot's loads ran out, and they have not ended since.
    mutable std::array<std::atomic<bool>, Params::numSlots> loadsOverdue{};
};

} // namespace zavo
