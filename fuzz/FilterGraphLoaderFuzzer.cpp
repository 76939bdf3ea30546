#include "InternalPluginFormat.h"
#include "LayoutTestFormat.h"
#include "PluginGraph.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace juce
{
// The framework's own step of its message loop: runs one queued message, false when none waits.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** The only format the fuzzed graphs can name. It is called "Internal" and makes the internal
    audio input and output nodes and the layout test plug-ins, all in this process, so that no
    fuzzed description loads a library from disk; and since "Internal" plug-ins without an editor
    never get a window (their window requests go to the application, which the fuzzer has not),
    the loader runs without a display. */
class FuzzFormat : public zavo::test::LayoutTestFormat
{
public:
    FuzzFormat() : zavo::test::LayoutTestFormat("Internal") {}

protected:
    void createPluginInstance(const juce::PluginDescription& description, double rate, int blockSize,
                              PluginCreationCallback callback) override
    {
        juce::String error;
        if (auto node = internal.createInstanceFromDescription(description, rate, blockSize, error))
            callback(std::move(node), {});
        else
            LayoutTestFormat::createPluginInstance(description, rate, blockSize, std::move(callback));
    }

private:
    InternalPluginFormat internal;
};

void runQueuedMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

struct Loader
{
    Loader()
    {
        formats.addFormat(format);
        // Known types let the loader's fallback find plug-ins whose saved file is wrong.
        for (const auto* name :
             {"Stereo Effect", "Synth", "MIDI Filter", "Eight In", "Side Chain", "Flexible"})
            knownTypes.addType(format->describe(name));
        graph = std::make_unique<PluginGraph>(formats, knownTypes);
        runQueuedMessages();
    }

    juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioPluginFormatManager formats;
    FuzzFormat* format = new FuzzFormat();
    juce::KnownPluginList knownTypes;
    std::unique_ptr<PluginGraph> graph;
    juce::TemporaryFile file{".filtergraph"};
};
} // namespace

// Loads arbitrary bytes as a graph file, as the host opens a file a user was sent, and checks
// what the host relies on afterwards: every node has an identifier that a saved file keeps (not
// 0, which means no node, and below 2^31, which the file writes as a negative number), and every
// connection is one the graph considers legal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Loader loader;

    if (!loader.file.getFile().replaceWithData(data, size))
        __builtin_trap();

    const auto result = loader.graph->loadDocument(loader.file.getFile());
    runQueuedMessages();

    if (result.failed() && result.getErrorMessage().isEmpty())
        __builtin_trap();

    auto& graph = loader.graph->processorGraph;
    for (auto* node : graph.getNodes())
        if (node->nodeID.uid == 0 || node->nodeID.uid > 0x7fffffffu)
            __builtin_trap();
    for (const auto& connection : graph.getConnections())
        if (!graph.isConnectionLegal(connection))
            __builtin_trap();
    return 0;
}
