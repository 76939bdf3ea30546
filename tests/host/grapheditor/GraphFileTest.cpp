/*
 * Exercises saving and loading of the graph document through table-driven gtest suites on the
 * GraphDocumentTest fixture, whose new graph holds an audio input node 1 and an audio output node
 * 2. Each case builds or writes a graph, saves it with saveAs or saveDocument, and loads it into a
 * fresh document through renewGraph or reopen followed by loadFrom or loadDocument; after loadFrom
 * the queued work is run before anything is checked. The checks compare node identifiers in order,
 * connection lists, the bytes of a first and a second save, the error text of failed loads and
 * saves, and the warnings gathered by the fixture's services.
 */
#include "GraphEditorTestSupport.h"

#include "../BareTestProcessor.h"
#include "../UnscannedPluginFormat.h"

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace zavo::test
{
namespace
{
using Node = juce::AudioProcessorGraph::Node;
using NodeID = juce::AudioProcessorGraph::NodeID;
using Connection = juce::AudioProcessorGraph::Connection;
// Channel index that addresses a node's MIDI port in a connection; the Midi case puts it on both
// ends so the link carries MIDI and no audio.
constexpr int midi = juce::AudioProcessorGraph::midiChannelIndex;

// Used to print both saved files when a byte comparison fails, and to edit a saved file by string
// replacement before it is loaded again.
juce::String readText(const juce::File& file)
{
    return file.loadFileAsString();
}

//==============================================================================
// Round trips: every graph of the table, saved, loaded into a fresh document and saved again,
// gives the same bytes, and the loaded graph has the same nodes, properties and connections.

struct RoundTripCase
{
    // Becomes the test-name suffix through the instantiation's name lambda, so gtest requires it
    // to be unique and made only of letters, digits and underscores.
    std::string name;
    /** Builds the graph on the new document of the fixture (audio input 1, audio output 2). */
    std::function<void(PluginGraph&, const std::function<Node::Ptr(const char*, juce::Point<double>)>&)>
        build;
};

// Wraps addConnection in ASSERT_TRUE, so a refused connection is a fatal failure; ASSERT only
// returns from this helper, which is why the round-trip test checks HasFatalFailure after
// building.
void connect(PluginGraph& graph, const Node::Ptr& source, int sourceChannel, const Node::Ptr& destination,
             int destinationChannel)
{
    ASSERT_TRUE(graph.processorGraph.addConnection(
        {{source->nodeID, sourceChannel}, {destination->nodeID, destinationChannel}}));
}

// Returns null for an identifier the graph does not hold; ids 1 and 2 are the fixture's audio
// input and output.
Node::Ptr nodeOf(PluginGraph& graph, juce::uint32 id)
{
    return graph.processorGraph.getNodeForId(NodeID(id));
}

// Each build lambda receives the graph and an add function that creates the named test plug-in at
// the given position and returns its node.
const RoundTripCase roundTripCases[] = {
    {"Empty", [](PluginGraph& graph, const auto&) { graph.processorGraph.clear(); }},
    {"NewDocument", [](PluginGraph&, const auto&) {}},
    {"Chain",
     [](PluginGraph& graph, const auto& add)
     {
         const auto effect = add("Stereo Effect", {0.5, 0.5});
         const auto mono = add("Mono Effect", {0.25, 0.75});
         dynamic_cast<LayoutTestPlugin&>(*effect->getProcessor()).level->operator=(0.25f);
         // Both input channels feed the stereo effect; its channel 0 passes through the mono
         // effect to output channel 0, and its channel 1 goes straight to output channel 1.
         connect(graph, nodeOf(graph, 1), 0, effect, 0);
         connect(graph, nodeOf(graph, 1), 1, effect, 1);
         connect(graph, effect, 0, mono, 0);
         connect(graph, mono, 0, nodeOf(graph, 2), 0);
         connect(graph, effect, 1, nodeOf(graph, 2), 1);
     }},
    {"FanOut",
     [](PluginGraph& graph, const auto& add)
     {
         // Three stereo effects at x 0.2, 0.5 and 0.8 each take input channel 0 on both inputs; i
         // % 2 sends effects 0 and 2 to output channel 0 and effect 1 to channel 1, so one
         // destination channel has two sources.
         for (int i = 0; i < 3; ++i)
         {
             const auto effect = add("Stereo Effect", {0.2 + 0.3 * i, 0.5});
             connect(graph, nodeOf(graph, 1), 0, effect, 0);
             connect(graph, nodeOf(graph, 1), 0, effect, 1);
             connect(graph, effect, i % 2, nodeOf(graph, 2), i % 2);
         }
     }},
    {"Midi",
     [](PluginGraph& graph, const auto& add)
     {
         const auto filter = add("MIDI Filter", {0.3, 0.3});
         const auto synth = add("Synth", {0.6, 0.6});
         connect(graph, filter, midi, synth, midi);
         connect(graph, synth, 0, nodeOf(graph, 2), 0);
         connect(graph, synth, 1, nodeOf(graph, 2), 1);
     }},
    {"OddLayouts",
     [](PluginGraph& graph, const auto& add)
     {
         // Positions outside 0 to 1 and with many decimal places must be written back exactly, or
         // the second save would differ in bytes.
         const auto sideChain = add("Side Chain", {1.3, -0.2});
         const auto eightIn = add("Eight In", {0.123456789, 0.987654321});
         const auto flexible = add("Flexible", {0.0, 1.0});
         // The flexible plug-in gains two input buses and one output bus, then takes a layout
         // mixing mono, 5.1, a disabled bus and three discrete channels.
         auto& plugin = *flexible->getProcessor();
         ASSERT_TRUE(plugin.addBus(true));
         ASSERT_TRUE(plugin.addBus(true));
         ASSERT_TRUE(plugin.addBus(false));
         auto layout = plugin.getBusesLayout();
         layout.inputBuses.getReference(0) = juce::AudioChannelSet::mono();
         layout.inputBuses.getReference(1) = juce::AudioChannelSet::create5point1();
         layout.inputBuses.getReference(2) = juce::AudioChannelSet::disabled();
         layout.outputBuses.getReference(1) = juce::AudioChannelSet::discreteChannels(3);
         ASSERT_TRUE(plugin.setBusesLayout(layout));
         // A layout change can leave connections to channels that no longer exist; removing them
         // here keeps the saved connection list equal to the one the loader can rebuild.
         graph.processorGraph.removeIllegalConnections();
         // These channel numbers reach past the first bus of each node, so the file must address
         // channels across all buses.
         connect(graph, nodeOf(graph, 1), 0, sideChain, 3);
         connect(graph, sideChain, 1, eightIn, 7);
         connect(graph, eightIn, 0, flexible, 6);
         connect(graph, flexible, 4, nodeOf(graph, 2), 0);
     }},
    {"BusesPastTheHighestIndexReadAreKept",
     [](PluginGraph&, const auto& add)
     {
         // More input buses than a file may name: the reader stops at the last it may, and
         // neither adds nor removes buses past it.
         const auto manyBuses = add("Many Buses", {0.5, 0.5});
         // The plug-in starts with 70 input buses, and the round trip must end with the same
         // count.
         ASSERT_EQ(manyBuses->getProcessor()->getBusCount(true), 70);
     }},
    {"ClosedWindows",
     [](PluginGraph&, const auto& add)
     {
         const auto effect = add("Stereo Effect", {0.5, 0.5});
         // Closed windows with remembered positions, including a negative y, for both the generic
         // and the debug window types, must come back as node properties.
         effect->properties.set(PluginWindow::getOpenProp(PluginWindow::Type::Generic), false);
         effect->properties.set(PluginWindow::getLastXProp(PluginWindow::Type::Generic), 123);
         effect->properties.set(PluginWindow::getLastYProp(PluginWindow::Type::Generic), -45);
         effect->properties.set(PluginWindow::getOpenProp(PluginWindow::Type::Debug), false);
         effect->properties.set(PluginWindow::getLastXProp(PluginWindow::Type::Debug), 7);
         effect->properties.set(PluginWindow::getLastYProp(PluginWindow::Type::Debug), 8);
     }},
};

class GraphRoundTripTest : public GraphDocumentTest, public ::testing::WithParamInterface<RoundTripCase>
{
};

TEST_P(GraphRoundTripTest, SaveLoadSaveGivesTheSameBytesAndTheSameGraph)
{
    // Builds through the fixture's addNode, then stops if any connect call inside the build
    // asserted.
    GetParam().build(*graph, [this](const char* type, juce::Point<double> position)
                     { return addNode(type, position); });
    ASSERT_FALSE(HasFatalFailure());

    const auto first = folder.getChildFile("first.filtergraph");
    const auto second = folder.getChildFile("second.filtergraph");
    ASSERT_TRUE(graph->saveAs(first, false, false, false) == juce::FileBasedDocument::savedOk);

    // Connections and identifiers are captured now, because renewGraph discards this document.
    const auto savedConnections = graph->processorGraph.getConnections();
    juce::Array<juce::uint32> savedIds;
    for (auto* node : graph->processorGraph.getNodes())
        savedIds.add(node->nodeID.uid);

    // A fresh document ensures that everything compared afterwards came from the file.
    renewGraph();
    const auto loaded = graph->loadFrom(first, false, false);
    ASSERT_TRUE(loaded.wasOk()) << loaded.getErrorMessage();
    // Work queued by loading runs before the checks, as in every loadFrom case here.
    runQueuedWork();
    EXPECT_FALSE(graph->hasChangedSinceSaved());
    EXPECT_TRUE(services->warnings.empty());

    juce::Array<juce::uint32> loadedIds;
    for (auto* node : graph->processorGraph.getNodes())
        loadedIds.add(node->nodeID.uid);
    // The arrays are compared in order, so the loader must also keep the node order of the file.
    EXPECT_EQ(loadedIds, savedIds);
    EXPECT_EQ(graph->processorGraph.getConnections(), savedConnections);

    ASSERT_TRUE(graph->saveAs(second, false, false, false) == juce::FileBasedDocument::savedOk);
    // Equal bytes from two saves show the written file depends only on the loaded graph; on
    // failure both files are printed, separated by a dashed line.
    EXPECT_EQ(readBytes(first), readBytes(second)) << readText(first) << "\n----\n" << readText(second);
}

// The lambda supplies each case's name as the suffix, giving names such as
// Graphs/GraphRoundTripTest.SaveLoadSaveGivesTheSameBytesAndTheSameGraph/Chain.
INSTANTIATE_TEST_SUITE_P(Graphs, GraphRoundTripTest, ::testing::ValuesIn(roundTripCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

//==============================================================================
// Names, paths and states with every kind of character the framework's XML writer emits: as it
// is (an apostrophe), as a named entity (quotes, ampersand, angle brackets) or as a character
// reference (non-ASCII, control characters).

/** A plug-in that describes itself exactly as the description it was made from, with stereo in
    and out; its state is whatever bytes it was last given. */
class DescribedPlugin : public WithBareDefaults<juce::AudioPluginInstance>
{
public:
    // One stereo input and one stereo output bus, so channels 0 and 1 exist on both sides for the
    // naming test's connections.
    explicit DescribedPlugin(juce::PluginDescription madeFrom)
        : WithBareDefaults(BusesProperties()
                               .withInput("In", juce::AudioChannelSet::stereo())
                               .withOutput("Out", juce::AudioChannelSet::stereo())),
          description(std::move(madeFrom))
    {
    }

    // Copies the whole description it was made from, so each field set by the test returns
    // unchanged unless the file lost it on the way.
    void fillInPluginDescription(juce::PluginDescription& filled) const override { filled = description; }
    const juce::String getName() const override { return description.name; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    // Hands back the bytes last stored, whether the test set them directly or loading passed them
    // to setStateInformation.
    void getStateInformation(juce::MemoryBlock& destData) override { destData = state; }
    void setStateInformation(const void* data, int sizeInBytes) override
    {
        // Replaces any earlier state with a copy of the given bytes.
        state = juce::MemoryBlock(data, static_cast<size_t>(sizeInBytes));
    }

    // Public so the test can set the state before saving and compare it after reopening.
    juce::MemoryBlock state;

private:
    const juce::PluginDescription description;
};

/** The format "Described": makes a DescribedPlugin from any description. */
class DescribedPluginFormat : public UnscannedPluginFormat
{
public:
    // The format name the test's description gives in pluginFormatName.
    juce::String getName() const override { return "Described"; }

protected:
    // Calls back at once with a new DescribedPlugin and an empty error string; the sample rate and
    // block size are ignored.
    void createPluginInstance(const juce::PluginDescription& description, double, int,
                              PluginCreationCallback callback) override
    {
        callback(std::make_unique<DescribedPlugin>(description), {});
    }
};

struct NamingCase
{
    std::string name;
    juce::String text;
};

// The names become test suffixes; the texts are written into every description field, the state
// and a folder name.
const NamingCase namingCases[] = {
    {"Apostrophe", "Studio's plug-ins"},
    {"DoubleQuotes", "The \"Best\" EQ"},
    {"Ampersand", "Bass & Treble"},
    {"AngleBrackets", "<Left> > <Right>"},
    {"NonAscii", juce::String::fromUTF8("Raumkorrektur f\xc3\xbcr K\xc3\xb6ln \xe2\x80\x93 \xce\xa9 "
                                        "\xe9\x9f\xb3 \xf0\x9d\x84\x9e")},
    {"ControlCharacters", "tab\there, new line\nreturn\r\x01\x1f\x7f end"},
    {"AllAtOnce", juce::String::fromUTF8("O'Brien's \"<&>\" \\ \xc3\xa9\t'")},
};

class GraphNamingTest : public GraphDocumentTest, public ::testing::WithParamInterface<NamingCase>
{
};

TEST_P(GraphNamingTest, AGraphSavedWithTheTextInEveryFieldOpensWholeAndSavesTheSameBytes)
{
    const auto& text = GetParam().text;
    // Registering the format lets both addPlugin and the reload create DescribedPlugin nodes from
    // the description.
    formats.addFormat(new DescribedPluginFormat());

    juce::PluginDescription description;
    // Each field carries the text behind its own prefix, so a value written into the wrong
    // attribute would fail its comparison.
    description.name = description.descriptiveName = "Name " + text;
    description.pluginFormatName = "Described";
    description.category = "Category " + text;
    description.manufacturerName = "Maker " + text;
    description.version = "Version " + text;
    // The text appears both as a folder in the path and as the file name in fileOrIdentifier.
    description.fileOrIdentifier = "/home/" + text + "/plug-ins/" + text + ".so";
    description.uniqueId = description.deprecatedUid = 7;

    // The state holds the text and every byte value.
    juce::MemoryBlock state(text.toRawUTF8(), text.getNumBytesAsUTF8());
    for (int byte = 0; byte < 256; ++byte)
        state.append(&byte, 1);

    // Adding completes through queued work; the graph then holds the input, the output and the new
    // node, which is the last one.
    graph->addPlugin(PluginDescriptionAndPreference(description), {0.5, 0.5});
    runQueuedWork();
    ASSERT_EQ(graph->processorGraph.getNumNodes(), 3);
    const auto node = graph->processorGraph.getNodes().getLast();
    // The state is set on the instance after it is created, so only saving and reloading can carry
    // it to the reopened node.
    dynamic_cast<DescribedPlugin&>(*node->getProcessor()).state = state;
    // Input channel 0 goes to node channel 1 and node channel 0 to output channel 1, so a swapped
    // or reset channel number shows up in the connection comparison.
    connect(*graph, audioInput(), 0, node, 1);
    connect(*graph, node, 0, audioOutput(), 1);
    const auto connections = graph->processorGraph.getConnections();

    // The graph's own folder holds the text too (a file name has no '/').
    const auto graphFolder = folder.getChildFile("Graphs of " + text.replaceCharacter('/', '-'));
    // The save path itself then holds the text, apart from any '/'.
    ASSERT_TRUE(graphFolder.createDirectory().wasOk());
    const auto first = graphFolder.getChildFile("first.filtergraph");
    const auto second = graphFolder.getChildFile("second.filtergraph");
    ASSERT_TRUE(graph->saveAs(first, false, false, false) == juce::FileBasedDocument::savedOk);

    // reopen loads the file into the document; a fatal failure inside it stops the test through
    // the HasFatalFailure check.
    reopen(first);
    ASSERT_FALSE(HasFatalFailure());

    // The node keeps its identifier across the reload, so it is looked up by the saved uid.
    const auto reopened = nodeOf(*graph, node->nodeID.uid);
    ASSERT_NE(reopened, nullptr);
    juce::PluginDescription reopenedDescription;
    dynamic_cast<DescribedPlugin&>(*reopened->getProcessor()).fillInPluginDescription(reopenedDescription);
    EXPECT_EQ(reopenedDescription.name, description.name);
    EXPECT_EQ(reopenedDescription.descriptiveName, description.descriptiveName);
    EXPECT_EQ(reopenedDescription.category, description.category);
    EXPECT_EQ(reopenedDescription.manufacturerName, description.manufacturerName);
    EXPECT_EQ(reopenedDescription.version, description.version);
    EXPECT_EQ(reopenedDescription.fileOrIdentifier, description.fileOrIdentifier);
    // MemoryBlock equality compares size and bytes, covering the text and all 256 byte values.
    EXPECT_EQ(dynamic_cast<DescribedPlugin&>(*reopened->getProcessor()).state, state);
    EXPECT_EQ(graph->processorGraph.getConnections(), connections);

    ASSERT_TRUE(graph->saveAs(second, false, false, false) == juce::FileBasedDocument::savedOk);
    EXPECT_EQ(readBytes(first), readBytes(second)) << readText(first) << "\n----\n" << readText(second);
}

INSTANTIATE_TEST_SUITE_P(Texts, GraphNamingTest, ::testing::ValuesIn(namingCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

//==============================================================================
class GraphFileTest : public GraphDocumentTest
{
};

TEST_F(GraphFileTest, ANewDocumentIsSavedAsTwoInternalNodesWithoutConnections)
{
    const auto file = folder.getChildFile("new.filtergraph");
    // saveDocument returns a Result, unlike saveAs, whose result is compared with
    // FileBasedDocument::savedOk.
    ASSERT_TRUE(graph->saveDocument(file).wasOk());

    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "FILTERGRAPH");
    EXPECT_EQ(xml->getNumAttributes(), 0);
    ASSERT_EQ(xml->getNumChildElements(), 2);

    // The two nodes of a new document sit at x 0.5 and y 0.1 and 0.9, with uids 1 and 2.
    const double ys[] = {0.1, 0.9};
    for (int i = 0; i < 2; ++i)
    {
        const auto* filter = xml->getChildElement(i);
        EXPECT_EQ(filter->getTagName(), "FILTER");
        EXPECT_EQ(filter->getIntAttribute("uid"), i + 1);
        // x is compared as text, so it must be written as "0.5" exactly; y is compared as a
        // double.
        EXPECT_EQ(filter->getStringAttribute("x"), "0.5");
        EXPECT_DOUBLE_EQ(filter->getDoubleAttribute("y"), ys[i]);
        EXPECT_EQ(filter->getStringAttribute("useARA"), "0");
        // Exactly four attributes, uid, x, y and useARA, so any added attribute fails here.
        EXPECT_EQ(filter->getNumAttributes(), 4);
        ASSERT_NE(filter->getChildByName("PLUGIN"), nullptr);
        EXPECT_EQ(filter->getChildByName("PLUGIN")->getStringAttribute("format"), "Internal");
        EXPECT_NE(filter->getChildByName("STATE"), nullptr);
        const auto* layout = filter->getChildByName("LAYOUT");
        ASSERT_NE(layout, nullptr);
        EXPECT_NE(layout->getChildByName("INPUTS"), nullptr);
        EXPECT_NE(layout->getChildByName("OUTPUTS"), nullptr);
    }

    // The framework's text format: its XML declaration and CR LF line ends.
    EXPECT_TRUE(readText(file).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
}

TEST_F(GraphFileTest, AFileWithoutChildrenGivesAnEmptyGraphThatCountsAsUnchanged)
{
    const auto file = folder.getChildFile("empty.filtergraph");
    // A root with no children is a valid file and yields no nodes at all, not even audio input and
    // output.
    ASSERT_TRUE(file.replaceWithText("<FILTERGRAPH/>"));
    ASSERT_TRUE(graph->loadFrom(file, false, false).wasOk());
    runQueuedWork();
    EXPECT_EQ(graph->processorGraph.getNumNodes(), 0);
    // Loading sets the document's file and counts as unchanged, though the graph differs from a
    // new document.
    EXPECT_FALSE(graph->hasChangedSinceSaved());
    EXPECT_EQ(graph->getFile(), file);
}

TEST_F(GraphFileTest, APluginThatMovedIsFoundAgainThroughTheScannedList)
{
    const auto effect = addNode("Stereo Effect");
    const auto file = folder.getChildFile("moved.filtergraph");
    ASSERT_TRUE(graph->saveDocument(file).wasOk());
    // Only the file attribute is rewritten, so the saved node points at a place with no plug-in
    // while its name and format stay as saved.
    ASSERT_TRUE(file.replaceWithText(readText(file).replace("file=\"Stereo Effect\"", "file=\"Old Place\"")));

    // The scanned description in knownTypes is what lets the loader find the plug-in again by name
    // and format.
    knownTypes.addType(testFormat->describe("Stereo Effect"));
    renewGraph();
    ASSERT_TRUE(graph->loadDocument(file).wasOk());
    // The node returns with its saved identifier and the real plug-in, and the fallback raises no
    // warning.
    ASSERT_NE(nodeOf(*graph, effect->nodeID.uid), nullptr);
    EXPECT_EQ(nodeOf(*graph, effect->nodeID.uid)->getProcessor()->getName(), "Stereo Effect");
    EXPECT_TRUE(services->warnings.empty());
}

TEST_F(GraphFileTest, NodesWhosePluginIsMissingAreLeftOutAndNamedInOneWarning)
{
    const auto effect = addNode("Stereo Effect");
    const auto synth = addNode("Synth");
    // Each missing node has a connection to the output; those connections must go along with the
    // nodes.
    connect(*graph, effect, 0, audioOutput(), 0);
    connect(*graph, synth, 0, audioOutput(), 1);
    const auto file = folder.getChildFile("missing.filtergraph");
    ASSERT_TRUE(graph->saveDocument(file).wasOk());
    ASSERT_TRUE(file.replaceWithText(readText(file)
                                         .replace("file=\"Stereo Effect\"", "file=\"Vanished One\"")
                                         .replace("file=\"Synth\"", "file=\"Vanished Two\"")));

    renewGraph();
    ASSERT_TRUE(graph->loadFrom(file, false, false).wasOk());
    runQueuedWork();
    // Only the input and output nodes remain, and with the missing nodes gone no connection has
    // both ends.
    EXPECT_EQ(graph->processorGraph.getNumNodes(), 2);
    EXPECT_TRUE(graph->processorGraph.getConnections().empty());

    // Both missing plug-ins share one warning, each named with its format in parentheses, together
    // with the file's full path.
    ASSERT_EQ(services->warnings.size(), 1u);
    const auto& message = services->warnings.front().second;
    EXPECT_TRUE(message.contains("Stereo Effect (Test) could not be found")) << message;
    EXPECT_TRUE(message.contains("Synth (Test) could not be found")) << message;
    EXPECT_TRUE(message.contains(file.getFullPathName())) << message;
}

//==============================================================================
// Failures: the file on disk and the open graph stay as they were, and the result says why.

struct LoadFailureCase
{
    std::string name;
    /** Makes the file to load; returns it. */
    std::function<juce::File(const juce::File& folder)> make;
    // Prefix the error message must start with; any text after it is not checked.
    const char* expected;
};

// Always writes bad.filtergraph in the folder, replacing any earlier one; the write's result is
// not checked.
juce::File writeFile(const juce::File& folder, const juce::String& text)
{
    const auto file = folder.getChildFile("bad.filtergraph");
    file.replaceWithText(text);
    return file;
}

// Opens depth FILTER elements after one FILTERGRAPH and closes none; with 200000 the expected
// message is about depth, not broken XML, so depth wins over the missing end tags.
juce::String nested(int depth)
{
    std::string text("<FILTERGRAPH>");
    for (int i = 0; i < depth; ++i)
        text += "<FILTER>";
    return text;
}

// The prefixes split the cases into files that could not be read and contents that are not a valid
// graph; DocumentType defines an entity that expands to a FILTER element, and the load must refuse
// the declaration rather than expand it.
const LoadFailureCase loadFailureCases[] = {
    {"WrongRoot", [](const auto& folder) { return writeFile(folder, "<GRAPH><FILTER uid=\"1\"/></GRAPH>"); },
     "Not a valid graph file: its root element is \"GRAPH\", not \"FILTERGRAPH\""},
    {"BrokenXml", [](const auto& folder) { return writeFile(folder, "<FILTERGRAPH><FILTER uid=\"1\">"); },
     "Not a valid graph file: the XML is broken"},
    {"NotXml", [](const auto& folder) { return writeFile(folder, "just some words"); },
     "Not a valid graph file: the XML is broken"},
    {"EmptyFile", [](const auto& folder) { return writeFile(folder, ""); },
     "Not a valid graph file: the XML is broken"},
    {"NotUtf8",
     [](const auto& folder)
     {
         const auto file = folder.getChildFile("bad.filtergraph");
         // sizeof counts the literal's terminating zero, hence the minus one; the expected message
         // says these bytes make the file not UTF-8.
         const char bytes[] = "<FILTERGRAPH><FILTER uid=\"1\">\xff\xff</FILTER></FILTERGRAPH>";
         file.replaceWithData(bytes, sizeof(bytes) - 1);
         return file;
     },
     "Not a valid graph file: it is not UTF-8 text"},
    {"Missing", [](const auto& folder) { return folder.getChildFile("gone.filtergraph"); },
     "Couldn't read the file: there is no such file"},
    {"Folder",
     [](const auto& folder)
     {
         const auto sub = folder.getChildFile("sub.filtergraph");
         sub.createDirectory();
         return sub;
     },
     "Couldn't read the file: it is a folder"},
    {"Fifo",
     [](const auto& folder)
     {
         const auto pipe = folder.getChildFile("pipe.filtergraph");
         // EXPECT rather than ASSERT, because ASSERT returns void and cannot be used in a lambda
         // that returns a juce::File; mkfifo returns 0 on success, and 0600 gives read and write
         // to the owner only.
         EXPECT_EQ(mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
         return pipe;
     },
     "Couldn't read the file: it is a FIFO, not a regular file"},
    {"DocumentType",
     [](const auto& folder)
     { return writeFile(folder, "<!DOCTYPE x [<!ENTITY a \"<FILTER/>\">]><FILTERGRAPH>&a;</FILTERGRAPH>"); },
     "Not a valid graph file: it holds a declaration"},
    {"DeepNesting", [](const auto& folder) { return writeFile(folder, nested(200000)); },
     "Not a valid graph file: its elements nest more than 16 levels deep"},
    {"Huge",
     [](const auto& folder)
     {
         const auto file = writeFile(folder, "<FILTERGRAPH/>");
         // resize_file pads with zero bytes up to 200 MiB, so the file starts with a valid empty
         // root yet goes past the size the expected message refers to.
         std::filesystem::resize_file(file.getFullPathName().toStdString(), 200 * 1024 * 1024);
         return file;
     },
     "Not a valid graph file: it is larger than any graph"},
};

class GraphLoadFailureTest : public GraphDocumentTest, public ::testing::WithParamInterface<LoadFailureCase>
{
};

TEST_P(GraphLoadFailureTest, FailsSayingWhyAndChangesNothing)
{
    // A saved graph with one effect and one connection is the state every failure must leave
    // untouched, including the document's file, previous.filtergraph.
    const auto effect = addNode("Stereo Effect");
    connect(*graph, effect, 0, audioOutput(), 0);
    const auto previous = folder.getChildFile("previous.filtergraph");
    ASSERT_TRUE(graph->saveAs(previous, false, false, false) == juce::FileBasedDocument::savedOk);
    const auto nodes = graph->processorGraph.getNodes();
    const auto connections = graph->processorGraph.getConnections();

    const auto file = GetParam().make(folder);
    // Bytes are read before loading so the test can show the load did not write to the file.
    const auto before = readBytes(file);
    const auto result = graph->loadDocument(file);

    ASSERT_TRUE(result.failed());
    EXPECT_TRUE(result.getErrorMessage().startsWith(GetParam().expected)) << result.getErrorMessage();
    EXPECT_EQ(graph->processorGraph.getNodes(), nodes);
    EXPECT_EQ(graph->processorGraph.getConnections(), connections);
    EXPECT_EQ(graph->getFile(), previous);
    EXPECT_FALSE(graph->hasChangedSinceSaved());
    EXPECT_EQ(readBytes(file), before);
    EXPECT_TRUE(services->warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, GraphLoadFailureTest, ::testing::ValuesIn(loadFailureCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST_F(GraphFileTest, AnUnwritableTargetFailsSayingWhyAndKeepsWhatWasThere)
{
    addNode("Stereo Effect");

    // A path inside a folder that does not exist: the save fails and creates neither the folder
    // nor the file.
    const auto missingFolder = folder.getChildFile("no such folder").getChildFile("graph.filtergraph");
    const auto intoMissing = graph->saveDocument(missingFolder);
    ASSERT_TRUE(intoMissing.failed());
    EXPECT_TRUE(intoMissing.getErrorMessage().startsWith("Couldn't write to the file: "))
        << intoMissing.getErrorMessage();
    EXPECT_FALSE(missingFolder.exists());

    // A folder already at the target path: the save must fail with this exact message and leave
    // the folder's contents as they were.
    const auto aFolder = folder.getChildFile("taken.filtergraph");
    ASSERT_TRUE(aFolder.createDirectory().wasOk());
    ASSERT_TRUE(aFolder.getChildFile("inside.txt").replaceWithText("kept"));
    const auto overFolder = graph->saveDocument(aFolder);
    ASSERT_TRUE(overFolder.failed());
    EXPECT_EQ(overFolder.getErrorMessage(), "Couldn't write to the file: it is a folder");
    EXPECT_EQ(aFolder.getChildFile("inside.txt").loadFileAsString(), "kept");

    // Nothing was left behind beside the targets.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 0)
        << folder.findChildFiles(juce::File::findFiles, false)[0].getFullPathName();
}

//==============================================================================
// Bad input inside a well-formed graph file: the load succeeds, keeps what it can and names what
// it left out.

struct BadInputCase
{
    std::string name;
    /** The elements inside FILTERGRAPH. */
    juce::String body;
    /** The node identifiers the graph holds afterwards. */
    std::vector<juce::uint32> nodes;
    /** A text the one warning must hold; empty when there must be none. */
    juce::String warning;
    /** Checks on the loaded graph. */
    std::function<void(PluginGraph&)> check;
};

// Writes one FILTER with a fixed position and a PLUGIN whose name and file are both the type;
// inner follows PLUGIN and format defaults to "Test". For example, filter(3, "Synth") gives
// uid="3" with name and file "Synth".
juce::String filter(int uid, const juce::String& type, const juce::String& inner = {},
                    const juce::String& format = "Test")
{
    return "<FILTER uid=\"" + juce::String(uid) + "\" x=\"0.5\" y=\"0.5\" useARA=\"0\"><PLUGIN name=\"" +
           type + "\" format=\"" + format + "\" file=\"" + type + "\"/>" + inner + "</FILTER>";
}

// The reference dynamic_cast throws std::bad_cast when the processor is not a LayoutTestPlugin,
// which then fails the test.
LayoutTestPlugin& pluginOf(PluginGraph& graph, juce::uint32 id)
{
    return dynamic_cast<LayoutTestPlugin&>(*graph.processorGraph.getNodeForId(NodeID(id))->getProcessor());
}

// State text is a byte count, a dot and the encoded characters; a negative count, a too large one
// or one that overflows leaves restoredState empty with one warning, while "3.!!!!" keeps its
// count of 3 bytes and gives none.
const BadInputCase badInputCases[] = {
    {"NegativeStateCount",
     filter(3, "Stereo Effect", "<STATE>-5.abc</STATE>"),
     {3},
     "The saved state of",
     [](PluginGraph& graph) { EXPECT_TRUE(pluginOf(graph, 3).restoredState.isEmpty()); }},
    {"HugeStateCount",
     filter(3, "Stereo Effect", "<STATE>2000000000.abcdef</STATE>"),
     {3},
     "The saved state of",
     [](PluginGraph& graph) { EXPECT_TRUE(pluginOf(graph, 3).restoredState.isEmpty()); }},
    {"OverflowingStateCount",
     filter(3, "Stereo Effect", "<STATE>99999999999999999999.ab</STATE>"),
     {3},
     "The saved state of",
     [](PluginGraph& graph) { EXPECT_TRUE(pluginOf(graph, 3).restoredState.isEmpty()); }},
    {"GarbledStateCharacters",
     filter(3, "Stereo Effect", "<STATE>3.!!!!</STATE>"),
     {3},
     {},
     [](PluginGraph& graph) { EXPECT_EQ(pluginOf(graph, 3).restoredState.getSize(), 3u); }},
    {"HugeBusIndex",
     filter(
         3, "Flexible",
         "<LAYOUT><INPUTS><BUS index=\"2000000000\" layout=\"L R\"/><BUS index=\"0\" layout=\"L "
         "R\"/></INPUTS>"
         "<OUTPUTS><BUS index=\"-7\" layout=\"L R\"/><BUS index=\"0\" layout=\"L R\"/></OUTPUTS></LAYOUT>"),
     {3},
     {},
     [](PluginGraph& graph)
     {
         // Index 2000000000 on inputs and -7 on outputs are passed over without a warning while
         // the index 0 entries apply, so one bus remains on each side.
         EXPECT_EQ(pluginOf(graph, 3).getBusCount(true), 1);
         EXPECT_EQ(pluginOf(graph, 3).getBusCount(false), 1);
     }},
    {"AbsurdChannelLayout",
     filter(3, "Flexible",
            "<LAYOUT><INPUTS><BUS index=\"0\" layout=\"2000000000\"/></INPUTS>"
            "<OUTPUTS><BUS index=\"0\" layout=\"L R C 300\"/></OUTPUTS></LAYOUT>"),
     {3},
     {},
     [](PluginGraph& graph)
     {
         // Neither a bare number nor a layout ending in "300" is applied; both buses stay stereo
         // and no warning is raised.
         EXPECT_EQ(pluginOf(graph, 3).getChannelLayoutOfBus(true, 0), juce::AudioChannelSet::stereo());
         EXPECT_EQ(pluginOf(graph, 3).getChannelLayoutOfBus(false, 0), juce::AudioChannelSet::stereo());
     }},
    {"ExtraBusesAreAddedAndRemoved",
     filter(3, "Flexible", "<LAYOUT><INPUTS><BUS index=\"2\" layout=\"L R C\"/></INPUTS><OUTPUTS/></LAYOUT>"),
     {3},
     {},
     [](PluginGraph& graph)
     {
         // BUS index 2 makes the reader add buses up to three inputs, with bus 2 set to L R C, and
         // an empty OUTPUTS removes every output bus.
         EXPECT_EQ(pluginOf(graph, 3).getBusCount(true), 3);
         EXPECT_EQ(pluginOf(graph, 3).getChannelLayoutOfBus(true, 2), juce::AudioChannelSet::createLCR());
         EXPECT_EQ(pluginOf(graph, 3).getBusCount(false), 0);
     }},
    {"DuplicateIds",
     filter(3, "Stereo Effect") + filter(3, "Mono Effect"),
     {3},
     "another node has its identifier 3",
     [](PluginGraph& graph) { EXPECT_EQ(pluginOf(graph, 3).getName(), "Stereo Effect"); }},
    {"ExtremeIds",
     filter(-1, "Stereo Effect") + filter(2147483647, "Stereo Effect") + filter(5, "Mono Effect"),
     {5},
     "is out of range",
     nullptr},
    {"ConnectionsToMissingNodesAndChannels",
     filter(3, "Stereo Effect") + filter(4, "Synth") +
         "<CONNECTION srcFilter=\"3\" srcChannel=\"0\" dstFilter=\"99\" dstChannel=\"0\"/>"
         "<CONNECTION srcFilter=\"3\" srcChannel=\"7\" dstFilter=\"4\" dstChannel=\"0\"/>"
         "<CONNECTION srcFilter=\"3\" srcChannel=\"0\" dstFilter=\"4\" dstChannel=\"4096\"/>"
         "<CONNECTION srcFilter=\"3\" srcChannel=\"-1\" dstFilter=\"3\" dstChannel=\"0\"/>"
         "<CONNECTION srcFilter=\"-3\" srcChannel=\"0\" dstFilter=\"3\" dstChannel=\"0\"/>"
         "<CONNECTION srcFilter=\"4\" srcChannel=\"1\" dstFilter=\"3\" dstChannel=\"1\"/>"
         "<CONNECTION srcFilter=\"4\" srcChannel=\"1\" dstFilter=\"3\" dstChannel=\"1\"/>",
     {3, 4},
     {},
     [](PluginGraph& graph)
     {
         // Only 4:1 to 3:1 remains: nodes 99 and -3 do not exist, source channels 7 and -1 and
         // destination channel 4096 are refused, and the repeated connection appears once, all
         // without a warning.
         const std::vector<Connection> expected{{{NodeID(4), 1}, {NodeID(3), 1}}};
         EXPECT_EQ(graph.processorGraph.getConnections(), expected);
     }},
    {"NoDescription", "<FILTER uid=\"3\"/>", {}, "(a plug-in without a name) could not be found", nullptr},
};

// The table also covers duplicate ids, where the first FILTER is kept; ids -1 and 2147483647, both
// dropped as out of range; and a FILTER with no PLUGIN, which adds no node.
class GraphBadInputTest : public GraphDocumentTest, public ::testing::WithParamInterface<BadInputCase>
{
};

TEST_P(GraphBadInputTest, KeepsWhatItCanAndSaysWhatItLeftOut)
{
    // The body sits in a bare FILTERGRAPH, so no input or output node exists and ids list only
    // nodes from the body.
    const auto file = writeFile(folder, "<FILTERGRAPH>" + GetParam().body + "</FILTERGRAPH>");
    // Bad values inside well-formed XML must still give a successful load.
    const auto result = graph->loadFrom(file, false, false);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    runQueuedWork();

    std::vector<juce::uint32> ids;
    for (auto* node : graph->processorGraph.getNodes())
        ids.push_back(node->nodeID.uid);
    EXPECT_EQ(ids, GetParam().nodes);

    // An empty warning text in the case means no warning at all; otherwise there must be exactly
    // one, holding that text.
    if (GetParam().warning.isEmpty())
    {
        EXPECT_TRUE(services->warnings.empty()) << services->warnings.front().second;
    }
    else
    {
        ASSERT_EQ(services->warnings.size(), 1u);
        EXPECT_TRUE(services->warnings.front().second.contains(GetParam().warning))
            << services->warnings.front().second;
    }

    // check is null where the ids and the warning already say enough.
    if (GetParam().check)
        GetParam().check(*graph);
}

INSTANTIATE_TEST_SUITE_P(Files, GraphBadInputTest, ::testing::ValuesIn(badInputCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

} // namespace
} // namespace zavo::test
