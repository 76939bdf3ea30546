#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** Identifiers of the plug-in's parameters. The per-slot ones are a prefix followed by the
    slot digit "0" to "5". */
namespace Params
{
inline constexpr const char* Bypass = "Bypass";
inline constexpr const char* FilterIndex = "FilterIndex";
inline constexpr const char* MasterTrim = "MasterTrim";
inline constexpr const char* TransitionBand = "TransitionBand";
inline constexpr const char* StopBand = "StopBand";
inline constexpr const char* LatencyUnits = "LatencyUnits";
inline constexpr const char* PerformanceUnit = "PerformanceUnit";

inline constexpr const char* UseAutoGainPrefix = "UseAutoGain_";
inline constexpr const char* GainPrefix = "Gain_";
inline constexpr const char* ReqTransBandPrefix = "ReqTransBand_";
inline constexpr const char* ReqAttenPrefix = "ReqAtten_";
inline constexpr const char* ReqPhasePrefix = "ReqPhase_";

inline constexpr size_t numSlots = 6;

/** The identifier of a per-slot parameter, e.g. slotParameterId(GainPrefix, 3) is "Gain_3". */
inline juce::String slotParameterId(const char* prefix, size_t slot)
{
    return juce::String(prefix) + juce::String(static_cast<int>(slot));
}
} // namespace Params
