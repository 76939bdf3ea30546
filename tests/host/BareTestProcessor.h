#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zavo::test
{

/** The base of the tests' own processors and plug-in instances: no editor, no MIDI, no tail,
    one unnamed program and an empty state, so that a test processor says only what it is for. */
template <typename Base> class WithBareDefaults : public Base
{
public:
    using Base::Base;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

using BareTestProcessor = WithBareDefaults<juce::AudioProcessor>;

} // namespace zavo::test
