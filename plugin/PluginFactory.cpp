#include "PluginEditor.h"
#include "ZavocProcessorWithServer.h"

namespace
{
/** The plug-in as hosts see it: the processor with its web server, and its editor window. The
    processor library knows nothing of the editor; the two meet only here. */
class ZavoConvolverPlugin final : public zavo::ZavocProcessorWithServer
{
public:
    juce::AudioProcessorEditor* createEditor() override { return new PluginEditor(*this); }
    bool hasEditor() const override { return true; }
};
} // namespace

// The framework's VST3 client creates every plug-in instance through this hook, also the
// short-lived ones it makes to answer a host's queries.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZavoConvolverPlugin();
}
