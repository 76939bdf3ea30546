#include "CFGFileParser.h"

#include <cstddef>
#include <cstdint>

// Feeds arbitrary bytes to the configuration reader, as the loader does, and checks what the
// loader relies on: reading never fails, and a configuration without a problem has only
// channels and delays within the limits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (static_cast<juce::int64>(size) > zavo::configurationLimits::maxTextBytes)
        return 0; // the loader refuses such files before reading them

    const auto config = zavo::parseConfiguration(zavo::configurationText(juce::MemoryBlock(data, size)));
    if (zavo::findConfigurationProblem(config, "fuzz.cfg").isNotEmpty())
        return 0;

    if (config.paths.size() > zavo::configurationLimits::maxPaths)
        __builtin_trap();
    for (const auto& path : config.paths)
        for (const auto* entries : {&path.inputs, &path.outputs})
            for (const auto& entry : *entries)
                if (entry.channel < 0 || entry.channel >= zavo::configurationLimits::maxChannels)
                    __builtin_trap();
    for (const auto* delays : {&config.inputDelays, &config.outputDelays})
        for (const double delay : *delays)
            if (!(delay >= 0.0 && delay <= zavo::configurationLimits::maxDelayMs))
                __builtin_trap();
    return 0;
}
