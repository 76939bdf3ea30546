#pragma once

#include "SlotParts.h"
#include "StopFlag.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <tl/expected.hpp>

#include <memory>

namespace zavo
{
struct CFGLoadSettings;

/** The loading side of a filter slot: reads a filter file and builds the parts that play it
    (zavo::InstalledParts), for a given setup. It changes no slot; the slot installs what it
    builds.

    Threading: read() and build() run on any thread, several at once, asking a stop flag (when
    given) between their pieces. setParameters() once, before the first load;
    confineConfigurationsInside() from any thread. */
class SlotLoader
{
public:
    /** formatManager reads the impulse files; slotIndex spreads the slots' largest transforms
        over different blocks. */
    SlotLoader(juce::AudioFormatManager& formatManager, size_t slotIndex);

    /** The slot's resampling parameters, which a ".cfg" load reads; the loader does not own them. */
    void setParameters(juce::AudioParameterChoice* reqPhase, juce::AudioParameterFloat* reqAtten,
                       juce::AudioParameterFloat* reqTransBand);

    /** True when the slot takes the file: its extension is ".wav", ".zip" or ".cfg", exactly. */
    [[nodiscard]] static bool takesFile(const juce::File& file);

    /** From now on, a ".cfg" named inside folder, or leading inside it through links, may only
        name impulse files inside its own folder (links and ".." resolved); for configurations
        that arrive from outside, such as uploads. */
    void confineConfigurationsInside(const juce::File& folder);

    /** Reads file and builds its set for setup, its compensation line delaying by compensation:
        the set, or the message of the failed load. Whatever a reader or the building throws
        ends here as a failed load; so does a set stop. */
    [[nodiscard]] tl::expected<std::shared_ptr<PreparedSet>, juce::String>
    read(const juce::File& file, const SlotSetup& setup, float compensation, const StopFlag* stop) const;

    /** Builds the parts that play newSet in setup, with its latency and automatic gain. Throws
        what building throws (out of memory), or WorkStopped. */
    [[nodiscard]] std::shared_ptr<PreparedSet> build(CFGFile&& newSet, const SlotSetup& setup,
                                                     float compensation, const StopFlag* stop) const;

private:
    [[nodiscard]] tl::expected<CFGFile, juce::String>
    readFilterSet(const juce::File& file, const SlotSetup& setup, const StopFlag* stop) const;
    [[nodiscard]] tl::expected<CFGFile, juce::String>
    loadWavFile(const juce::File& file, const SlotSetup& setup, const StopFlag* stop) const;
    [[nodiscard]] CFGLoadSettings makeCFGLoadSettings(const juce::File& file, const SlotSetup& setup) const;
    /** Delay lines and buffers for parts' set in setup. */
    static void sizeParts(InstalledParts& parts, const SlotSetup& setup);
    /** The convolution of every path of parts' set, paths that read the same signal grouped. */
    void buildPathGroups(InstalledParts& parts, std::vector<std::vector<float>>&& impulses,
                         const SlotSetup& setup, const StopFlag* stop) const;

    juce::AudioFormatManager& formatManager;
    const size_t slotIndex;
    juce::AudioParameterFloat* reqTransBandParam = nullptr;
    juce::AudioParameterFloat* reqAttenParam = nullptr;
    juce::AudioParameterChoice* reqPhaseParam = nullptr;
    mutable std::mutex confinementMutex;
    juce::File confinementFolder; // guarded by confinementMutex

    JUCE_DECLARE_NON_COPYABLE(SlotLoader)
};

} // namespace zavo
