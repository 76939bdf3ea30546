#pragma once

#include <juce_core/juce_core.h>

/** The host's name, as its windows, settings folder and messages show it. */
inline const juce::String hostName{"ZavoHost"};

/** The host's version, the project's. */
inline const juce::String hostVersion{ZAVO_HOST_VERSION};
