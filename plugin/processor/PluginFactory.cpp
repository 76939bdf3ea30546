#include "ZavocProcessorWithServer.h"

// The framework's VST3 client creates every plug-in instance through this hook, also the
// short-lived ones it makes to answer a host's queries.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new zavo::ZavocProcessorWithServer();
}
