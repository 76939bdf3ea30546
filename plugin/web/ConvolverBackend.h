#pragma once

#include "Records.h"

#include <juce_core/juce_core.h>
#include <tl/expected.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zavo::web
{

/** The convolver as the web server sees it.

    Threading: every operation is called on the server's worker threads, several at once, never
    on the framework's message thread; implementations make themselves safe for that. No
    operation may wait for the thread that destroys the server. Besides,
    confineConfigurationsInside is called on the thread that builds the server, and slotFiles
    on the worker threads of every server in the process. */
class ConvolverBackend
{
public:
    /** How a load ended: the file name of the filter file the slot now holds, or why the slot
        did not take it. */
    using LoadOutcome = tl::expected<std::string, LoadFilterError>;
    /** Told how a load ended, once, on the thread it ends on (the convolver's message thread,
        say): before loadFilterFile returns when the load ends within its wait, later when it
        outlives the wait. A load that never ends (dropped unrun: the convolver closed first)
        never tells it and lets go of it. It must not wait for the convolver. */
    using LoadEnded = std::function<void(const LoadOutcome&)>;

    virtual ~ConvolverBackend() = default;

    /** Loads file into slot filterId and waits, for a bounded time, for the outcome: the file
        name of the filter file the slot now holds, or why there is none (Timeout: the load
        goes on after the wait). whenEnded, if any, hears how the load ended (LoadEnded). */
    virtual LoadOutcome loadFilterFile(int filterId, const juce::File& file, LoadEnded whenEnded = {}) = 0;
    [[nodiscard]] virtual AudioParameters audioParameters() const = 0;
    /** Applies the bypass and master trim it holds, leaving an absent one as it is; a bypass
        change the convolver refuses is dropped. */
    virtual void setAudioParameters(const SettableAudioParameters& parameters) = 0;
    [[nodiscard]] virtual GainInfo filterGainInfo(int filterId) const = 0;
    virtual void setGainByFilterId(int filterId, float gainDb) = 0;
    [[nodiscard]] virtual int filterCount() const = 0;
    /** The slot's filter file, empty when it holds none. Waits, for a bounded time, for every
        load into the slot under way, such as one that an earlier loadFilterFile started and
        whose wait timed out; when the convolver stays busy longer, the file the slot holds now. */
    [[nodiscard]] virtual std::optional<juce::File> loadedFilter(int filterId) const = 0;
    /** The filter files the slots hold now, and those they are still loading, read without
        waiting for any thread: from any thread, also while the convolver's message thread is
        busy or held. The upload store reads every convolver of the process through it, holding
        a lock of its own. */
    [[nodiscard]] virtual std::vector<juce::File> slotFiles() const = 0;
    /** From now on, a configuration file inside folder may only name impulse files inside its
        own folder: for a folder whose configurations come from anyone, such as the upload
        store. Any thread. */
    virtual void confineConfigurationsInside(const juce::File& folder) = 0;
    [[nodiscard]] virtual int selectedFilterIndex() const = 0;
    virtual void setSelectedFilter(int filterId) = 0;
};

} // namespace zavo::web
