/*
 * Gives the Bypass parameter its effective meaning. A lock predicate, called on each query, forces
 * bypass off and blocks changes while it is true, and the raw parameter keeps the last stored
 * wish. Value listeners always hear the effective value. The lock's own changes reach the separate
 * list only when notifyBypassChangeEnabledListeners is called.
 */
#include "BypassState.h"

#include "Params.h"

namespace zavo
{

BypassState::BypassState(juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                         std::function<bool()> lockPredicate)
    : bypassLockPredicate(std::move(lockPredicate))
{
    // The parameter uses ID version 1 and defaults to off.
    auto parameter = std::make_unique<juce::AudioParameterBool>(juce::ParameterID{Params::Bypass, 1},
                                                                Params::Bypass, false);
    bypassParameter = parameter.get();
    layout.add(std::move(parameter));
}

BypassState::~BypassState()
{
    valueChangedListeners.clear();
    bypassChangeEnabledListeners.clear();
}

bool BypassState::isRawValueOn() const
{
    return bypassParameter->get();
}

bool BypassState::isBypassed() const
{
    // The lock wins over the raw value: raw on while locked reads as false.
    return !bypassLockPredicate() && isRawValueOn();
}

bool BypassState::isBypassChangeEnabled() const
{
    return !bypassLockPredicate();
}

void BypassState::setBypass(bool shouldBeBypassed)
{
    // While locked, neither the raw value changes nor are the listeners told.
    if (bypassLockPredicate())
        return;

    // Writing only on a change keeps the host from hearing a value it already has, but the
    // listeners are told either way.
    if (shouldBeBypassed != isRawValueOn())
        bypassParameter->setValueNotifyingHost(shouldBeBypassed ? 1.0f : 0.0f);

    notifyValueChangedListeners();
}

void BypassState::notifyValueChangedListeners()
{
    const auto index = bypassParameter->getParameterIndex();
    // The effective value is sent, so raw on with the lock held sends 0.0.
    const auto value = isBypassed() ? 1.0f : 0.0f;
    valueChangedListeners.call([index, value](auto& listener)
                               { listener.parameterValueChanged(index, value); });
}

void BypassState::notifyBypassChangeEnabledListeners()
{
    bypassChangeEnabledListeners.call([](auto& listener) { listener.onBypassChangeEnabledChanged(); });
}

void BypassState::addValueChangedListener(juce::AudioProcessorParameter::Listener* listener)
{
    valueChangedListeners.add(listener);
}

void BypassState::removeValueChangedListener(juce::AudioProcessorParameter::Listener* listener)
{
    valueChangedListeners.remove(listener);
}

void BypassState::addBypassChangeEnabledListener(BypassChangeEnabledListener* listener)
{
    bypassChangeEnabledListeners.add(listener);
}

void BypassState::removeBypassChangeEnabledListener(BypassChangeEnabledListener* listener)
{
    bypassChangeEnabledListeners.remove(listener);
}

} // namespace zavo
