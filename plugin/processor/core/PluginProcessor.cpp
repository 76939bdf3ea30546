/*
 * Holds six convolution slots and routes audio through them. The constructor registers the impulse
 * readers, then builds each slot with a context that reads this processor's rate, channel count
 * and sample clock, and subscribes to its events. processBlock lets every slot it can claim
 * process the block, keeps only the selected slot's output, applies that slot's gain and the
 * master trim, and advances the shared sample clock. Load, failure and clear events arrive on the
 * message thread and recompute the latency compensation across slots. Saved state carries the
 * parameter tree plus an engines child naming each slot's file; restoring is posted to the message
 * thread and reloads those files.
 */
#include "PluginProcessor.h"

#include "CheckedWavAudioFormat.h"
#include "FiniteSamples.h"
#include "StateReader.h"

#include <cstdio>

namespace
{
constexpr const char* logFolder = "Zavoc_Logger";
constexpr const char* logWelcome = "Zavoc_Logger";
constexpr const char* processorLogRoot = "Zavoc_log";
constexpr const char* enginesTreeType = "Engines";
constexpr const char* loadedFileProperty = "LoadedFile";

/** Fixed-point text with six decimals, as "%f" writes it (the framework would switch large
    values to scientific form). */
juce::String formatFixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

juce::ParameterID idFor(const juce::String& identifier)
{
    // Every parameter gets version hint 1 in the framework's ParameterID.
    return {identifier, 1};
}

template <typename ParameterType>
ParameterType* findParameter(juce::AudioProcessorValueTreeState& state, const juce::String& identifier)
{
    // Null when no parameter has that identifier or it has another type.
    return dynamic_cast<ParameterType*>(state.getParameter(identifier));
}
} // namespace

PluginProcessor::PluginProcessor(juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      bypassState(layout,
                  [this]
                  {
                      // True when any built slot's set has more than two paths; slots not built
                      // yet are skipped.
                      for (const auto& engine : engines)
                          if (engine != nullptr && engine->getPathCount() > 2)
                              return true;
                      return false;
                  }),
      valueTreeState(*this, nullptr, "PARAMETER", createParameterLayout(std::move(layout)))
{
    // The checked WAV reader is the default format. All readers are registered before any slot
    // exists, as the slots' context requires them to be in place before the first load.
    formatManager.registerFormat(new zavo::CheckedWavAudioFormat(), true);
    formatManager.registerFormat(new juce::AiffAudioFormat(), false);
    formatManager.registerFormat(new juce::FlacAudioFormat(), false);
    formatManager.registerFormat(new juce::OggVorbisAudioFormat(), false);

    masterTrimParam = findParameter<juce::AudioParameterFloat>(valueTreeState, Params::MasterTrim);

    for (size_t slot = 0; slot < Params::numSlots; ++slot)
    {
        // The context captures this processor, samplesProcessed and loads by reference, so these
        // must outlive the engines; the destructor stops loads first.
        auto engine = std::make_unique<ConvolutionEngine>(
            ConvolutionEngine::Context{formatManager, [this] { return getSampleRate(); },
                                       [this] { return getTotalNumInputChannels(); }, samplesProcessed,
                                       loads},
            slot);
        engine->addListener(this);
        engine->setParameters(findParameter<juce::AudioParameterFloat>(
                                  valueTreeState, Params::slotParameterId(Params::GainPrefix, slot)),
                              findParameter<juce::AudioParameterChoice>(
                                  valueTreeState, Params::slotParameterId(Params::ReqPhasePrefix, slot)),
                              findParameter<juce::AudioParameterFloat>(
                                  valueTreeState, Params::slotParameterId(Params::ReqAttenPrefix, slot)),
                              findParameter<juce::AudioParameterFloat>(
                                  valueTreeState, Params::slotParameterId(Params::ReqTransBandPrefix, slot)));
        engines[slot] = std::move(engine);
    }

    filterIndexParam = findParameter<juce::AudioParameterInt>(valueTreeState, Params::FilterIndex);
    latencyUnitsParam = findParameter<juce::AudioParameterBool>(valueTreeState, Params::LatencyUnits);
    performanceUnitParam = findParameter<juce::AudioParameterBool>(valueTreeState, Params::PerformanceUnit);
    transitionBandParam = findParameter<juce::AudioParameterFloat>(valueTreeState, Params::TransitionBand);
    stopBandParam = findParameter<juce::AudioParameterFloat>(valueTreeState, Params::StopBand);

    // log() writes only while this pointer is non-null.
    processorLog.reset(
        juce::FileLogger::createDateStampedLogger(logFolder, processorLogRoot, ".txt", logWelcome));
}

PluginProcessor::~PluginProcessor()
{
    // The load under way ends at its next piece; nothing waits for a whole load, and no load
    // reaches a slot that is being destroyed.
    loads.stop();
    // Listeners are removed once the load thread no longer runs any job.
    for (auto& engine : engines)
        engine->removeListener(this);
    processorLog.reset();
}

juce::AudioProcessorValueTreeState::ParameterLayout
PluginProcessor::createParameterLayout(juce::AudioProcessorValueTreeState::ParameterLayout&& layout) const
{
    const juce::NormalisableRange<float> decibels(-12.0f, 12.0f);

    // Five parameters per slot, each identified by its prefix plus the slot digit, followed by the
    // global ones.
    for (size_t slot = 0; slot < Params::numSlots; ++slot)
    {
        const auto useAutoGain = Params::slotParameterId(Params::UseAutoGainPrefix, slot);
        const auto gain = Params::slotParameterId(Params::GainPrefix, slot);
        const auto transBand = Params::slotParameterId(Params::ReqTransBandPrefix, slot);
        const auto atten = Params::slotParameterId(Params::ReqAttenPrefix, slot);
        const auto phase = Params::slotParameterId(Params::ReqPhasePrefix, slot);

        layout.add(std::make_unique<juce::AudioParameterBool>(idFor(useAutoGain), useAutoGain, false),
                   std::make_unique<juce::AudioParameterFloat>(idFor(gain), gain, decibels, 0.0f),
                   std::make_unique<juce::AudioParameterFloat>(
                       idFor(transBand), transBand, juce::NormalisableRange<float>(0.5f, 45.0f), 2.0f),
                   std::make_unique<juce::AudioParameterFloat>(
                       idFor(atten), atten, juce::NormalisableRange<float>(49.0f, 218.0f), 206.91f),
                   std::make_unique<juce::AudioParameterChoice>(idFor(phase), phase,
                                                                juce::StringArray{"Linear", "Min"}, 0));
    }

    // FilterIndex spans 0 to 5, the same range getSelectedSlot clamps to.
    layout.add(
        std::make_unique<juce::AudioParameterInt>(idFor(Params::FilterIndex), Params::FilterIndex, 0, 5, 0),
        std::make_unique<juce::AudioParameterFloat>(idFor(Params::MasterTrim), Params::MasterTrim, decibels,
                                                    0.0f),
        std::make_unique<juce::AudioParameterFloat>(idFor(Params::TransitionBand), Params::TransitionBand,
                                                    decibels, 0.0f),
        std::make_unique<juce::AudioParameterFloat>(idFor(Params::StopBand), Params::StopBand, decibels,
                                                    0.0f),
        std::make_unique<juce::AudioParameterBool>(idFor(Params::LatencyUnits), Params::LatencyUnits, true),
        std::make_unique<juce::AudioParameterBool>(idFor(Params::PerformanceUnit), Params::PerformanceUnit,
                                                   true));
    return std::move(layout);
}

const juce::String PluginProcessor::getName() const
{
    return "2.1.5";
}

void PluginProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();

    meterSource.resize(std::max(2, numInputs), static_cast<int>(sampleRate * 0.01 / 512.0));

    // Slots are prepared for at least two channels: the main input bus's count, or 2 without an
    // input bus; e.g. a mono bus still gives 2.
    const auto slotChannels = getBusCount(true) > 0 ? std::max(2, getChannelCountOfBus(true, 0)) : 2;

    // Nothing has played yet: the first block takes the gains at once.
    slotGain.reset();
    masterTrimGain.reset();
    // The slots count from the stream's first sample, so that a host's blocks of a unit's size
    // fall whole on their units: counted on from an earlier stream, each would span two.
    samplesProcessed = 0;
    blockStarts.prepare(sampleRate, samplesPerBlock);

    // The bypass delay takes the whole-sample part of the current total latency; e.g. 1023.7
    // becomes 1023.
    hostBypassDelay.prepare(numInputs, samplesPerBlock,
                            static_cast<float>(static_cast<int>(totalLatency.load())));

    // Each slot restarts its load for the new rate and block size and stays silent until that
    // reload ends.
    for (auto& engine : engines)
        engine->prepareToPlay(sampleRate, samplesPerBlock, slotChannels);

    log("AudioProcessor::prepareToPlay sampleRate: " + formatFixed(sampleRate));
    log("AudioProcessor::prepareToPlay samplesPerBlock: " + juce::String(samplesPerBlock));
    log("AudioProcessor::prepareToPlay num inputs: " + juce::String(numInputs));
    log("AudioProcessor::prepareToPlay num outputs: " + juce::String(numOutputs));
}

size_t PluginProcessor::getSelectedSlot() const noexcept
{
    // Rounds and clamps the parameter so the result can index engines; e.g. 4.6 gives 5, -1 gives
    // 0.
    return static_cast<size_t>(
        std::clamp(juce::roundToInt(filterIndexParam->get()), 0, static_cast<int>(Params::numSlots) - 1));
}

void PluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    blockStarts.markStart();
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int hostChannels = buffer.getNumChannels();

    // Output channels without a matching input are zeroed before anything reads the buffer.
    for (auto c = getTotalNumInputChannels(); c < getTotalNumOutputChannels(); ++c)
        buffer.clear(c, 0, n);
    // Non-finite input samples are silenced before they reach the delay line or any slot.
    zavo::silenceNonFiniteSamples(buffer, n);

    // Pushes the dry input into the bypass delay so it stays filled for a later bypassed block;
    // the buffer itself is not changed.
    passThroughHostBypassDelay(buffer, false);

    const auto selected = getSelectedSlot();
    const bool performance = performanceMode.load();
    const bool offline = isNonRealtime();
    const bool selectedBypassed = bypassState.isBypassed();
    bool selectedClaimed = false;
    bool selectedHasOutput = false;

    for (size_t slot = 0; slot < Params::numSlots; ++slot)
    {
        auto& engine = engines[slot]->getPlayer();
        const bool isSelected = slot == selected;
        // Unselected slots are processed as bypassed; the selected one is bypassed too when the
        // plug-in's bypass is on.
        const bool slotBypassed = !isSelected || selectedBypassed;

        // A slot that cannot be claimed is skipped for this block, without waiting.
        if (!engine.tryClaim())
            continue;

        const bool produced = engine.process(buffer, n, slotBypassed, performance, offline);

        if (isSelected)
        {
            // The selected slot stays claimed until its output has been copied below.
            selectedClaimed = true;
            selectedHasOutput = produced;
        }
        else
        {
            engine.release();
        }
    }

    // Wiped so that the block is silent when the selected slot was not claimed or produced
    // nothing.
    buffer.clear();
    if (selectedClaimed)
    {
        auto& engine = engines[selected]->getPlayer();
        if (selectedHasOutput)
        {
            const auto& output = engine.getOutputBuffer();
            // Copies only channels present in both buffers; extra host channels stay silent.
            for (int c = 0; c < std::min(hostChannels, output.getNumChannels()); ++c)
                buffer.copyFrom(c, 0, output, c, 0, n);
        }
        engine.release();
    }

    // A newly selected slot's gain applies at once, as its output does.
    if (selected != slotGainSlot)
    {
        // Resetting makes the new slot's gain apply at once instead of ramping from the old
        // slot's.
        slotGain.reset();
        slotGainSlot = selected;
    }

    // Asked again: a load on the message thread may have locked bypass meanwhile.
    if (!bypassState.isBypassed())
    {
        auto& engine = *engines[selected];
        buffer.applyGain(1.0f + 1.0f / juce::Decibels::decibelsToGain(engine.getAutoGainDb()));
        const auto* gainParam = engine.getGainParameter();
        // Without a gain parameter the slot gain is unity.
        slotGain.apply(buffer, n,
                       gainParam != nullptr ? juce::Decibels::decibelsToGain(gainParam->get()) : 1.0f);
    }
    else
    {
        slotGain.reset(); // bypassed, the slot gain is not heard; it returns at once
    }

    // Master trim applies whether or not the slot is bypassed; e.g. -6 dB gives a gain of about
    // 0.501.
    masterTrimGain.apply(buffer, n, juce::Decibels::decibelsToGain(masterTrimParam->get()));

    meterSource.measureBlock(buffer);
    // Advanced after every slot has run, so during the block it still holds the count before it,
    // as the slots' context requires.
    samplesProcessed += n;
}

void PluginProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    blockStarts.markStart();
    const juce::ScopedNoDenormals noDenormals;
    // Both gains are reset so they apply at once when processing resumes; the buffer is then
    // replaced by the delayed input.
    slotGain.reset();
    masterTrimGain.reset();
    for (auto c = getTotalNumInputChannels(); c < getTotalNumOutputChannels(); ++c)
        buffer.clear(c, 0, buffer.getNumSamples());
    zavo::silenceNonFiniteSamples(buffer, buffer.getNumSamples());
    passThroughHostBypassDelay(buffer, true);
}

void PluginProcessor::passThroughHostBypassDelay(juce::AudioBuffer<float>& buffer,
                                                 bool replaceBuffer) noexcept
{
    // Retuned by whoever changes the reported latency; here it is only used.
    auto& line = hostBypassDelay.acquire();
    // Only channels present both in the buffer and among the inputs pass through the line.
    const int channels = std::min(buffer.getNumChannels(), getTotalNumInputChannels());
    for (int c = 0; c < channels; ++c)
    {
        if (replaceBuffer)
            line.process(c, buffer.getWritePointer(c), buffer.getNumSamples());
        else
            line.push(c, buffer.getReadPointer(c), buffer.getNumSamples());
    }
    hostBypassDelay.release();
}

bool PluginProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // Only layouts whose main output equals the main input are accepted; e.g. stereo in with mono
    // out is refused.
    return layouts.getMainOutputChannelSet() == layouts.getMainInputChannelSet();
}

//==============================================================================
void PluginProcessor::updateAllCompensationDelays()
{
    // Each slot is delayed by the whole-sample gap to the slowest slot so their outputs line up;
    // e.g. latencies 512 and 100.6 give compensations 0 and 411 (from 411.4).
    float maxLatency = 0.0f;
    for (const auto& engine : engines)
        maxLatency = std::max(maxLatency, engine->getLatency());

    for (auto& engine : engines)
        engine->setCompensation(static_cast<float>(static_cast<int>(maxLatency - engine->getLatency())));

    // The fractional maximum is stored; the bypass delay and the host latency use its whole-sample
    // part.
    totalLatency.store(maxLatency);
    hostBypassDelay.setDelay(static_cast<float>(static_cast<int>(maxLatency)));

    // The host is told only when the whole-sample latency differs from what it already has.
    if (static_cast<int>(maxLatency) != getLatencySamples())
        setLatencySamples(static_cast<int>(maxLatency));

    log("FIR filter latency in samples: " + formatFixed(maxLatency));
}

void PluginProcessor::handleEngineEvent()
{
    // Shared by all three listener callbacks. Compensation is recomputed, then the bypass value is
    // re-announced when on and the bypass listeners are told again, since the bypass predicate
    // reads path counts that a load or clear changes.
    updateAllCompensationDelays();
    if (bypassState.getParameter().get())
        bypassState.notifyValueChangedListeners();
    bypassState.notifyBypassChangeEnabledListeners();
}

void PluginProcessor::fileLoaded(const CFGFile&)
{
    handleEngineEvent();
}

void PluginProcessor::fileLoadFailed(juce::String)
{
    handleEngineEvent();
}

void PluginProcessor::fileCleared(unsigned long slotIndex)
{
    handleEngineEvent();

    // Only a clear of the selected slot moves the selection.
    if (slotIndex != getSelectedSlot())
        return;

    // Falls back to the first slot holding a set, or slot 0 when none does; e.g. clearing slot 3
    // with slots 1 and 4 loaded selects 1.
    int firstLoaded = 0;
    for (size_t slot = 0; slot < Params::numSlots; ++slot)
        if (engines[slot]->hasFileLoaded())
        {
            firstLoaded = static_cast<int>(slot);
            break;
        }

    // Wrapped in a gesture so the host sees the selection change as one edit.
    filterIndexParam->beginChangeGesture();
    filterIndexParam->setValueNotifyingHost(filterIndexParam->convertTo0to1(static_cast<float>(firstLoaded)));
    filterIndexParam->endChangeGesture();
}

//==============================================================================
void PluginProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto tree = valueTreeState.copyState();

    juce::ValueTree enginesTree(enginesTreeType);
    for (size_t slot = 0; slot < Params::numSlots; ++slot)
    {
        // Each slot child is named by its index digit, which restoreState checks in order.
        juce::ValueTree slotTree{juce::Identifier(juce::String(static_cast<int>(slot)))};
        // A slot still loading names the file it is to hold, so that a state saved meanwhile
        // keeps it.
        slotTree.setProperty(loadedFileProperty, engines[slot]->getRequestedFile().getFullPathName(),
                             nullptr);
        enginesTree.appendChild(slotTree, nullptr);
    }

    // An engines child already in the parameter tree is replaced, so the state holds exactly one.
    const auto previous = tree.getChildWithName(enginesTreeType);
    if (previous.isValid())
        tree.removeChild(previous, nullptr);
    tree.appendChild(enginesTree, nullptr);

    // Written in the framework's binary tree form, appended to destData.
    juce::MemoryOutputStream stream(destData, true);
    tree.writeToStream(stream);
}

void PluginProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Empty or unreadable data leaves the current state untouched.
    if (sizeInBytes <= 0)
        return;

    auto tree = readStateTree(data, static_cast<size_t>(sizeInBytes));
    if (!tree.isValid())
        return;

    // Always posted, also from the message thread, so the restore never runs inside this call;
    // a processor deleted before it runs makes it do nothing.
    juce::MessageManager::callAsync(
        [weakThis = juce::WeakReference<PluginProcessor>(this), tree]
        {
            if (auto* processor = weakThis.get())
                processor->restoreState(tree);
        });
}

void PluginProcessor::restoreState(const juce::ValueTree& tree)
{
    // Parameters are restored even when the state has no engines child.
    valueTreeState.replaceState(tree);

    const auto enginesTree = tree.getChildWithName(enginesTreeType);
    if (!enginesTree.isValid())
        return;

    // Children match by position: a child counts only when named after the next expected index,
    // and one out of place is skipped without advancing; e.g. children named 0, 2, 1 reach slots 0
    // and 1 only.
    size_t expected = 0;
    for (const auto& child : enginesTree)
    {
        if (child.getType().toString() != juce::String(static_cast<int>(expected)))
            continue;

        const auto path = child.getProperty(loadedFileProperty).toString();
        // Empty, relative or missing paths and indices past the last slot leave that slot as it
        // was.
        if (path.isNotEmpty() && juce::File::isAbsolutePath(path) && expected < Params::numSlots)
        {
            const juce::File file(path);
            // Returns at once: the file is read on the load thread, and loadFile ignores files of
            // other types.
            if (file.existsAsFile())
                engines[expected]->loadFile(file);
        }
        ++expected;
    }
}

void PluginProcessor::log(const juce::String& message)
{
    if (processorLog != nullptr)
        processorLog->logMessage(message);
}
