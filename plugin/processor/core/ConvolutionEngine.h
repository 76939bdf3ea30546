#pragma once

#include "CFGFile.h"
#include "LoadThread.h"
#include "OrderedListenerList.h"
#include "SlotLoader.h"
#include "SlotPlayer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

/** One filter slot: takes requests to load a filter file, has them read and built by its
    loading side (zavo::SlotLoader) on the instance's load thread, installs the result in its
    playing side (zavo::SlotPlayer) on the message thread and tells its listeners.

    The newest request wins, whichever road it came by (the editor, a saved state, an upload, a
    preparation's reload): a request that a newer one (or a clear) replaces before it is
    installed stops at its next piece and is never installed.

    Threading:
    - loadFile() from any thread; the reading and building run on the load thread; installs,
      clears and every listener call on the message thread, so that the message thread is held
      only for the exchange of the parts, never for reading or building.
    - prepareToPlay() from any thread but the audio thread, never overlapping another
      preparation.
    - The audio thread plays the slot through getPlayer(), without locks or waits.
    - The load thread must stop before the slot is destroyed. */
class ConvolutionEngine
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
        /** Where the loads are read and built; it stops before the slot goes. */
        zavo::LoadThread& loads;
    };

    /** How one load ended, told after the listeners, on the message thread. */
    struct LoadEnd
    {
        enum class Kind
        {
            loaded,  ///< the slot holds the file's set
            failed,  ///< the slot keeps what it held; message says why
            replaced ///< a newer request (or a clear) came first; the slot never held it
        };
        Kind kind = Kind::failed;
        juce::String message; ///< what the listeners were told, for failed and replaced
        juce::File file;      ///< loaded: the file the installed set came from
    };
    using LoadDone = std::function<void(const LoadEnd&)>;

    ConvolutionEngine(Context context, size_t slotIndex);
    ~ConvolutionEngine();

    /** The slot's own parameters; the engine does not own them. Called once, at construction. */
    void setParameters(juce::AudioParameterFloat* gain, juce::AudioParameterChoice* reqPhase,
                       juce::AudioParameterFloat* reqAtten, juce::AudioParameterFloat* reqTransBand);

    /** Any thread. Asks the slot to load file, replacing any load not installed yet: it is read
        and built on the load thread and installed on the message thread, which then tells the
        listeners and done, once. Only ".wav", ".zip" and ".cfg" (exact lower case) are loaded;
        any other file is ignored without a notification. */
    void loadFile(const juce::File& file, LoadDone done = {});

    /** True when loadFile takes the file: its extension is ".wav", ".zip" or ".cfg", exactly. */
    [[nodiscard]] static bool takesFile(const juce::File& file) { return zavo::SlotLoader::takesFile(file); }

    /** From now on, a ".cfg" named inside folder, or leading inside it through links, may only
        name impulse files inside its own folder (links and ".." resolved); for configurations
        that arrive from outside, such as uploads. Any thread. */
    void confineConfigurationsInside(const juce::File& folder) { loader.confineConfigurationsInside(folder); }

    /** Message thread: replaces any load not installed yet, empties the slot and tells the
        listeners. */
    void clearLoadedImpulse();

    /** Message thread: builds a set made in memory here and installs it, replacing any load not
        installed yet; the listeners are told by notifyListenersOfLoad(). When building throws
        (out of memory), the slot keeps its previous set and the exception goes on. */
    void loadFromConfigFile(CFGFile&& newSet);
    /** Message thread: tells the listeners of the set installed. */
    void notifyListenersOfLoad();

    /** True when the slot holds a filter set. Message thread, or the audio thread while claimed. */
    [[nodiscard]] bool hasFileLoaded() const noexcept { return player.holdsSet(); }
    /** The installed set. Message thread (or the audio thread while claimed). */
    [[nodiscard]] const CFGFile& getCFGFile() const noexcept { return player.getSet(); }

    void addListener(Listener* listener) { listeners.add(listener); }
    void removeListener(Listener* listener) { listeners.remove(listener); }

    /** Writer side of a preparation: stores the processing rate, block size and channel count,
        then starts the load under way again for them or, when none is, loads the set the slot
        holds again. The slot stays silent until that load (or, when empty, its next load or
        clear) ends. */
    void prepareToPlay(double newSampleRate, int newBlockSize, int newNumChannels);

    /** The slot's playing side, for the audio thread. */
    [[nodiscard]] zavo::SlotPlayer& getPlayer() noexcept { return player; }

    //==============================================================================
    // Any thread.

    /** The file the installed set came from, or an empty file. Never waits for a load: the
        host saves state on its own threads. */
    [[nodiscard]] juce::File getLoadedFile() const;
    /** The file of the newest load not ended yet, else the loaded one: what the slot is to
        hold, as a saved state names it. */
    [[nodiscard]] juce::File getRequestedFile() const;
    /** True while a load has not ended. */
    [[nodiscard]] bool isLoading() const;

    [[nodiscard]] float getLatency() const noexcept { return player.getLatency(); }
    [[nodiscard]] float getCompensation() const noexcept { return player.getCompensation(); }
    /** Message thread (see zavo::SlotPlayer::setCompensation). */
    void setCompensation(float samples) { player.setCompensation(samples); }
    [[nodiscard]] float getAutoGainDb() const noexcept { return player.getAutoGainDb(); }
    [[nodiscard]] int getPathCount() const noexcept { return player.getPathCount(); }
    [[nodiscard]] juce::AudioParameterFloat* getGainParameter() const noexcept { return gainParam; }

private:
    struct Request;

    /** The setup a load builds for now. Any thread. */
    [[nodiscard]] zavo::SlotSetup currentSetup() const;
    /** Makes file the newest request, replacing the one before; mutex is held. */
    void request(const juce::File& file, LoadDone done);
    /** Queues a new attempt at request, stopping the one under way; mutex is held. */
    void startAttempt(const std::shared_ptr<Request>& request);
    /** Load thread: reads and builds request's file, then has it installed. */
    void build(const std::shared_ptr<Request>& request, const std::shared_ptr<zavo::StopFlag>& attempt);
    /** Message thread: installs what attempt built, unless it has been replaced since. */
    void finish(const std::shared_ptr<Request>& request, const std::shared_ptr<zavo::StopFlag>& attempt,
                const tl::expected<std::shared_ptr<zavo::PreparedSet>, juce::String>& built);
    /** Message thread: tells the listeners and the requester how request ended, once. */
    void end(Request& request, const LoadEnd& how);

    const Context context;
    const size_t slotIndex;
    zavo::SlotPlayer player;
    zavo::SlotLoader loader;
    zavo::OrderedListenerList<Listener> listeners;
    juce::AudioParameterFloat* gainParam = nullptr;

    mutable std::mutex mutex;        // guards the two below
    std::shared_ptr<Request> newest; // the newest load not ended yet, if any
    juce::File loadedFile;           // the installed set's file, for readers on any thread

    JUCE_DECLARE_WEAK_REFERENCEABLE(ConvolutionEngine)
    // Made here, once, so that any thread may copy it; dereferenced on the message thread only.
    const juce::WeakReference<ConvolutionEngine> self{this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ConvolutionEngine)
};
