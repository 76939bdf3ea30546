// The ZavoHost program with the built ZavoConvolver in its graph, as a user runs them together.

#include "HostSupport.h"
#include "HostTestSupport.h"

using namespace zavo::test;
using namespace zavo::host;

namespace
{
/** A graph file holding one node of type, given state as the host saved it. */
juce::String graphWithOneNode(const juce::PluginDescription& type, const juce::MemoryBlock& state)
{
    juce::XmlElement graph("FILTERGRAPH");
    auto* filter = graph.createNewChildElement("FILTER");
    filter->setAttribute("uid", 2);
    filter->setAttribute("x", 0.5);
    filter->setAttribute("y", 0.5);
    filter->addChildElement(type.createXml().release());
    filter->createNewChildElement("STATE")->addTextElement(state.toBase64Encoding());
    return graph.toString();
}

/** Whether the processor log that the plug-in writes in home holds text. */
bool processorLogHolds(const juce::File& home, const juce::String& text)
{
    for (const auto& entry :
         juce::RangedDirectoryIterator(home.getChildFile(".config/Zavoc_Logger"), false, "Zavoc_log*.txt"))
        if (entry.getFile().loadFileAsString().contains(text))
            return true;
    return false;
}
} // namespace

TEST(ConvolverHostProcess, QuitsWhenTheConvolversSavedStateNamesAFifo)
{
    ZAVO_SKIP_WITHOUT_DISPLAY();
    const auto folder = makeTempFolder("fifo-graph");
    const auto fifo = folder.getChildFile("pipe.wav");
    ASSERT_TRUE(makeFifo(fifo));

    // A graph from someone else: its ZavoConvolver node's state names a FIFO in slot 0.
    const auto types = scanBundle();
    ASSERT_EQ(types.size(), 1);
    juce::MemoryBlock state;
    {
        juce::String error;
        const auto instance = createInstance(*types[0], error);
        ASSERT_NE(instance, nullptr) << error;
        state = withComponentState(*instance, toBytes(withFileInFirstSlot(getPluginState(*instance), fifo)));
    }
    const auto graph = folder.getChildFile("fifo.filtergraph");
    ASSERT_TRUE(graph.replaceWithText(graphWithOneNode(*types[0], state)));

    const auto home = folder.getChildFile("home");
    HostProcess host({graph.getFullPathName().toStdString()}, home, folder);
    ASSERT_TRUE(host.waitForWindow().has_value()) << host.errorOutput();
    // The plug-in has taken the state: its load of slot 0 has ended, refused.
    EXPECT_TRUE(pumpMessagesUntil([&home] { return processorLogHolds(home, "FIR filter latency"); }, 10000));

    host.interrupt();
    EXPECT_EQ(host.waitForExit(), std::optional<int>(0)) << host.errorOutput();
}
