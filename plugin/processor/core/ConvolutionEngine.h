#pragma once

#include "BypassCrossfade.h"
#include "CFGFile.h"
#include "DelayLines.h"
#include "HandOver.h"
#include "OrderedListenerList.h"
#include "PartitionedConvolver.h"
#include "StopFlag.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zavo
{
struct CFGLoadSettings;
}

/** One filter slot: loads a filter set from a file, installs it and runs it per block.

    Threading:
    - Loads, installs, clears and every listener call run on the message thread. loadFile()
      may be called from any thread; off the message thread it only queues the load. A load
      may also be split: prepareSet() reads and builds the set on any thread, asking a stop
      flag between its pieces, and installPreparedSet() puts it in place on the message thread.
    - The audio thread claims the slot with tryClaim(), runs process() and release()s it. It
      never locks or waits: a slot that a writer holds (has shut out the audio thread) is
      skipped.
    - A writer (load, clear, preparation) shuts the audio thread out and then waits, spinning,
      until it has released its claim (see zavo::HandOver); writers are serialised among
      themselves.
*/
class ConvolutionEngine : public juce::AsyncUpdater
{
public:
    /** Told about every load, failed load and clear, on the message thread, in registration order. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void fileLoaded(const CFGFile& file) = 0;
        virtual void fileLoadFailed(juce::String message) = 0;
        virtual void fileCleared(unsigned long slotIndex) = 0;
    };

    /** What a slot reads from the processor that plays it, and nothing more: with one of its
        own a slot is built and run without any processor. */
    struct Context
    {
        /** The readers of impulse files, used by the loads; its formats are registered before
            the first load. */
        juce::AudioFormatManager& formatManager;
        /** The processor's rate now; 0 before the host has given one. Any thread. */
        std::function<double()> processingRate;
        /** The processor's input channels now. Any thread. */
        std::function<int()> numInputChannels;
        /** Samples played since the preparation, before the block in progress: the clock the slots'
            convolutions count by. Read on the audio thread only. */
        const std::int64_t& samplesProcessed;
    };

    ConvolutionEngine(Context context, size_t slotIndex);
    ~ConvolutionEngine() override;

    /** The slot's own parameters; the engine does not own them. Called once, at construction. */
    void setParameters(juce::AudioParameterFloat* gain, juce::AudioParameterChoice* reqPhase,
                       juce::AudioParameterFloat* reqAtten, juce::AudioParameterFloat* reqTransBand);

    /** A filter set read from its file and built for the slot's setup of that moment (see
        prepareSet), waiting to be installed. */
    class PreparedSet;

    /** Loads file into the slot: at once on the message thread (listeners have been told when it
        returns), otherwise queued to the message thread. Only ".wav", ".zip" and ".cfg" (exact
        lower case) are loaded; any other file is ignored without a notification. */
    void loadFile(const juce::File& file);

    /** True when loadFile takes the file: its extension is ".wav", ".zip" or ".cfg", exactly. */
    [[nodiscard]] static bool takesFile(const juce::File& file);

    /** Any thread, for a load too long to hold up the message thread: reads the filter file
        and builds its set for the slot as it is prepared now, asking stop between the pieces.
        The set, or the message of the failed load (also when stop was set). Changes nothing. */
    [[nodiscard]] tl::expected<std::shared_ptr<PreparedSet>, juce::String>
    prepareSet(const juce::File& file, const zavo::StopFlag& stop) const;

    /** Message thread: installs a prepared set and tells the listeners, as a load of its file
        does. When the slot has been prepared for another rate, block size or channel count
        since the set was built, its file is loaded again instead. */
    void installPreparedSet(PreparedSet& prepared);

    /** From now on, a ".cfg" named inside folder, or leading inside it through links, may only
        name impulse files inside its own folder (links and ".." resolved); for configurations
        that arrive from outside, such as uploads. Any thread. */
    void confineConfigurationsInside(const juce::File& folder);

    /** Empties the slot and tells the listeners. Message thread. */
    void clearLoadedImpulse();

    /** True when the slot holds a filter set. Message thread, or the audio thread while claimed. */
    [[nodiscard]] bool hasFileLoaded() const noexcept { return cfgFile.isPresent(); }

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    /** Installs a filter set, taking it over. Message thread. When building it throws (out of
        memory), the slot keeps its previous set and the exception goes on. */
    void loadFromConfigFile(CFGFile&& newSet);

    void notifyListenersOfLoad();
    void notifyListenersOfFailedLoad(juce::String message);

    /** Writer side of a preparation, from any thread not overlapping a load of this slot:
        stores the processing rate, block size and channel count and, when the slot holds a set,
        reloads it for them. The slot stays silent until that reload (or, when empty, until its
        next load or clear) ends. */
    void prepareToPlay(double newSampleRate, int newBlockSize, int newNumChannels);

    //==============================================================================
    // Audio thread.

    /** Claims the slot for this block; false (and no claim) while a writer holds it. */
    [[nodiscard]] bool tryClaim() noexcept;
    void release() noexcept;

    /** Runs one block of n samples from input into the output buffer. Only while claimed.
        Returns false, leaving nothing to copy, when the slot is empty or its buffers were sized
        for a smaller block than n (after a preparation whose reload failed). */
    bool process(const juce::AudioBuffer<float>& input, int n, bool slotBypassed, bool performanceMode,
                 bool renderingOffline) noexcept;

    /** The slot's output of the last processed block. Only while claimed. */
    [[nodiscard]] const juce::AudioBuffer<float>& getOutputBuffer() const noexcept { return outputBuffer; }

    //==============================================================================
    // Any thread.

    [[nodiscard]] float getLatency() const noexcept { return latency.load(); }
    [[nodiscard]] float getCompensation() const noexcept { return compensation.load(); }
    /** Sets the extra delay that lines this slot up with the others. Message thread: a longer
        delay line is made here, so that the audio thread never allocates for it. */
    void setCompensation(float samples);
    [[nodiscard]] float getAutoGainDb() const noexcept { return autoGainDb.load(); }
    /** Number of paths in the installed set; what the bypass lock looks at. */
    [[nodiscard]] int getPathCount() const noexcept { return pathCount.load(); }
    /** The file the installed set came from, or an empty file. Never waits for a load: the
        host saves state on its own threads. */
    [[nodiscard]] juce::File getLoadedFile() const;
    [[nodiscard]] juce::AudioParameterFloat* getGainParameter() const noexcept { return gainParam; }

    /** The installed set. Message thread (or under the message-thread lock). */
    [[nodiscard]] const CFGFile& getCFGFile() const noexcept { return cfgFile; }

    /** Performs one load of the pending file. Message thread. */
    void handleAsyncUpdate() override;

private:
    using DelayLine = zavo::DelayLine;

    /** Paths that read the same signal (the same input mix and input delay), convolved
        together so that the signal is transformed once for all of them. */
    struct PathGroup
    {
        std::unique_ptr<zavo::PartitionedConvolver> convolver;
        std::vector<int> paths; // one per impulse of the convolver, in its order
    };

    /** A set's parts, as the audio thread plays them: built aside, then exchanged with the
        slot's as a writer. */
    struct InstalledParts
    {
        CFGFile cfgFile;
        std::vector<PathGroup> pathGroups;
        zavo::BypassCrossfade crossfade;
        juce::AudioBuffer<float> groupInput;
        std::vector<float*> groupOutputs;
        DelayLine latencyDelayLine;
        DelayLine compensationDelayLine;
        std::vector<DelayLine> inputDelayLines;
        std::vector<DelayLine> outputDelayLines;
        juce::AudioBuffer<float> dryBuffer;
        juce::AudioBuffer<float> pathBuffer;
    };

    /** What a set is built for: the slot's rate, block size and channel count, and the
        processor's rate and input channels (from the context). */
    struct Setup
    {
        double processingRate = 0.0;
        double sampleRate = 0.0;
        int blockSize = 0;
        int numChannels = 0;
        int numInputChannels = 0;

        /** The slot's part equals other's: a set built for one plays in the other. */
        [[nodiscard]] bool isSlotSetupOf(const Setup& other) const noexcept;
    };

    /** The setup now. Any thread. */
    [[nodiscard]] Setup currentSetup() const;
    /** Reads file and builds its set for the setup of now, asking stop (when given) between the
        pieces: the set, or the message of the failed load. Whatever a reader or the building
        throws ends here as a failed load. */
    [[nodiscard]] tl::expected<std::shared_ptr<PreparedSet>, juce::String>
    readAndBuild(const juce::File& file, const zavo::StopFlag* stop) const;
    /** The reader for a ".wav", ".zip" or ".cfg" file (exact lower case). */
    [[nodiscard]] tl::expected<CFGFile, juce::String>
    readFilterSet(const juce::File& file, const Setup& setup, const zavo::StopFlag* stop) const;
    [[nodiscard]] tl::expected<CFGFile, juce::String> loadWavFile(const juce::File& file, const Setup& setup,
                                                                  const zavo::StopFlag* stop) const;
    void setLoadedFile(const juce::File& file);
    [[nodiscard]] zavo::CFGLoadSettings makeCFGLoadSettings(const juce::File& file, const Setup& setup) const;
    /** Exchanges the slot's installed parts with parts. Only as a writer. */
    void swapInstalledParts(InstalledParts& parts) noexcept;
    /** Builds the parts that play newSet in setup, with its latency and automatic gain. */
    [[nodiscard]] std::shared_ptr<PreparedSet> buildSet(CFGFile&& newSet, const Setup& setup,
                                                        const zavo::StopFlag* stop) const;
    /** Delay lines and buffers for parts' set in setup. */
    static void sizeParts(InstalledParts& parts, const Setup& setup);
    /** The convolution of every path of parts' set, paths that read the same signal grouped. */
    void buildPathGroups(InstalledParts& parts, std::vector<std::vector<float>>&& impulses,
                         const Setup& setup, const zavo::StopFlag* stop) const;
    /** As a writer, puts prepared's parts in place of the slot's and publishes its latency, gain
        and path count; false, changing nothing, when it was built for another slot setup. */
    bool swapIn(PreparedSet& prepared);
    /** Runs the paths' convolution over channels of pathBuffer, in place. Audio thread. */
    void convolvePaths(int numSamples, bool switchOff) noexcept;
    void enterAsWriter() noexcept;

    juce::File pendingFile;
    juce::CriticalSection pendingFileLock;
    juce::File confinementFolder; // guarded by pendingFileLock
    const Context context;
    size_t slotIndex;
    zavo::OrderedListenerList<Listener> listeners;
    CFGFile cfgFile;
    std::vector<PathGroup> pathGroups;
    zavo::BypassCrossfade crossfade;     // the performance mode's fade, the same for every path
    juce::AudioBuffer<float> groupInput; // one block of a group's signal, kept while it is convolved
    std::vector<float*> groupOutputs;    // a group's output channels in pathBuffer
    // cfgFile's file, for readers on any thread; written with cfgFile.
    juce::File loadedFile;
    mutable std::mutex loadedFileMutex;
    std::atomic<float> latency{0.0f};
    std::atomic<float> compensation{0.0f};
    std::atomic<float> autoGainDb{1.0f};
    zavo::HandOver audioClaim;
    std::atomic<int> pathCount{0};
    juce::AudioParameterFloat* gainParam = nullptr;
    juce::AudioParameterFloat* reqTransBandParam = nullptr;
    juce::AudioParameterFloat* reqAttenParam = nullptr;
    juce::AudioParameterChoice* reqPhaseParam = nullptr;
    // Written by the preparation as a writer and under setupMutex, read as a writer or under it.
    mutable std::mutex setupMutex;
    double sampleRate = 44100.0;
    int blockSize = 1024;
    int numChannels = 2;
    DelayLine latencyDelayLine;
    DelayLine compensationDelayLine;
    std::vector<DelayLine> inputDelayLines;
    std::vector<DelayLine> outputDelayLines;
    juce::AudioBuffer<float> outputBuffer;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> pathBuffer;

    // Serialises writers (loads, clears, preparations), which may come from a host thread
    // as well as the message thread. Never taken by the audio thread.
    std::recursive_mutex writerMutex;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ConvolutionEngine)
};
