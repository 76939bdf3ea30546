#pragma once

#include "OrderedListenerList.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace zavo
{

/** Told when the bypass lock may have changed. */
class BypassChangeEnabledListener
{
public:
    virtual ~BypassChangeEnabledListener() = default;
    virtual void onBypassChangeEnabledChanged() = 0;
};

/** Owns the meaning of the "Bypass" parameter.

    While any slot holds a filter set with more than two paths, bypass is locked: it reads
    as off and requests to change it are ignored. The raw parameter keeps whatever was last
    stored in it.

    Threading: isBypassed() and isBypassChangeEnabled() never block and may be called on the
    audio thread. setBypass() and the notify calls come from the message thread or a web
    worker thread; listeners are added and removed on the message thread.
*/
class BypassState
{
public:
    /** Creates the "Bypass" parameter and adds it to layout (the layout's owner owns it). */
    BypassState(juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                std::function<bool()> lockPredicate);
    ~BypassState();

    [[nodiscard]] bool isBypassed() const;
    [[nodiscard]] bool isBypassChangeEnabled() const;

    /** Stores the wish unless bypass is locked, then tells the value listeners. */
    void setBypass(bool shouldBeBypassed);

    /** Tells the value listeners the effective bypass value (1.0 or 0.0). */
    void notifyValueChangedListeners();
    void notifyBypassChangeEnabledListeners();

    void addValueChangedListener(juce::AudioProcessorParameter::Listener* listener);
    void removeValueChangedListener(juce::AudioProcessorParameter::Listener* listener);
    void addBypassChangeEnabledListener(BypassChangeEnabledListener* listener);
    void removeBypassChangeEnabledListener(BypassChangeEnabledListener* listener);

    /** The raw parameter: the processor's engine callbacks read it, and displays listen to it
        for the host's changes, which pass the value listeners by. */
    [[nodiscard]] juce::AudioParameterBool& getParameter() const noexcept { return *bypassParameter; }

private:
    [[nodiscard]] bool isRawValueOn() const;

    juce::AudioParameterBool* bypassParameter = nullptr;
    std::function<bool()> bypassLockPredicate;
    OrderedListenerList<juce::AudioProcessorParameter::Listener> valueChangedListeners;
    OrderedListenerList<BypassChangeEnabledListener> bypassChangeEnabledListeners;

    JUCE_DECLARE_NON_COPYABLE(BypassState)
};

} // namespace zavo
