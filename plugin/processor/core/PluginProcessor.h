#pragma once

#include "BlockGainRamp.h"
#include "BlockStarts.h"
#include "BypassState.h"
#include "ConvolutionEngine.h"
#include "DelayLines.h"
#include "LevelMeterSource.h"
#include "LoadThread.h"
#include "Params.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/** The plug-in's audio processor: six filter slots, of which the selected one is heard with its
    automatic gain and slot gain, then master trim and the output meter.

    Threading: processBlock() runs on the host's audio thread and never locks, allocates or
    waits; delay lines are retuned for a new latency by the threads that change it.
    Construction, destruction, the engine callbacks and the state restore run on the message
    thread; prepareToPlay() and the state calls on whatever thread the host uses. Every filter
    load (from the editor, a saved state, an upload or a preparation's reload) is read and built
    on the instance's own load thread, so that the message thread, which may be the host's, is
    held only while a set is put in place; deleting the instance stops the load under way at its
    next piece. The editor and the web adapter work on the public members below. */
class PluginProcessor : public juce::AudioProcessor, public ConvolutionEngine::Listener
{
public:
    explicit PluginProcessor(juce::AudioProcessorValueTreeState::ParameterLayout layout = {});
    ~PluginProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    /** The host's own bypass: the input delayed by the reported latency, so that a host that
        compensates for that latency keeps the bypassed track in time. When the host's bypass
        ends, the gains apply at once, as after a preparation. */
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    /** The processor alone has no window: the plug-in assembly, which links the editor
        library, adds it. */
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void fileLoaded(const CFGFile& file) override;
    void fileLoadFailed(juce::String message) override;
    void fileCleared(unsigned long slotIndex) override;

    /** The given layout (which holds "Bypass") with the other 36 parameters appended. */
    juce::AudioProcessorValueTreeState::ParameterLayout
    createParameterLayout(juce::AudioProcessorValueTreeState::ParameterLayout&& layout) const;

    /** Recomputes every slot's compensation, totalLatency and the latency reported to the host,
        and logs it. Message thread. */
    void updateAllCompensationDelays();

    /** The slot processBlock outputs: the rounded "FilterIndex" value. */
    [[nodiscard]] size_t getSelectedSlot() const noexcept;

    zavo::BypassState bypassState;
    juce::AudioFormatManager formatManager;
    juce::AudioProcessorValueTreeState valueTreeState;
    std::unique_ptr<juce::FileLogger> processorLog;
    std::atomic<float> totalLatency{0.0f};    ///< samples; written on the message thread
    std::atomic<bool> performanceMode{false}; ///< written by the editor, read by the audio thread
    zavo::BlockStarts blockStarts;            ///< marked by processBlock and processBlockBypassed
    std::array<std::unique_ptr<ConvolutionEngine>, Params::numSlots> engines;
    juce::AudioParameterInt* filterIndexParam = nullptr;
    zavo::meter::LevelMeterSource meterSource;
    juce::AudioParameterFloat* masterTrimParam = nullptr;
    juce::AudioParameterFloat* stopBandParam = nullptr;
    juce::AudioParameterFloat* transitionBandParam = nullptr;
    juce::AudioParameterBool* latencyUnitsParam = nullptr;
    juce::AudioParameterBool* performanceUnitParam = nullptr;

private:
    // Before the engines, which load on it; stopped first on destruction.
    zavo::LoadThread loads;

    void handleEngineEvent();
    void restoreState(const juce::ValueTree& tree);
    void log(const juce::String& message);
    /** Runs the input through the host-bypass delay, replacing the buffer when asked to. Fed
        on every block so that switching the host's bypass on is seamless. Audio thread. */
    void passThroughHostBypassDelay(juce::AudioBuffer<float>& buffer, bool replaceBuffer) noexcept;

    // A change of the selected slot's gain or of the master trim ramps across one block.
    // Audio thread (and the preparation).
    zavo::BlockGainRamp slotGain;
    size_t slotGainSlot = 0; ///< the slot whose gain slotGain last applied
    zavo::BlockGainRamp masterTrimGain;
    zavo::HandOverDelayLine hostBypassDelay;
    // Samples processBlock has run since the preparation, before the block in progress: the
    // clock the slots count by. Audio thread (and the preparation).
    std::int64_t samplesProcessed = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE(PluginProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessor)
};
