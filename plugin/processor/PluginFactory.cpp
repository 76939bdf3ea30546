#include "PluginProcessor.h"

// The framework's VST3 client creates every plug-in instance through this hook. The web server
// is not part of the plug-in yet, so the factory builds the processor alone.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginProcessor();
}
