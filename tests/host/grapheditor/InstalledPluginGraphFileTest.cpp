// Graph files with plug-ins of the LADSPA and LV2 formats, hosted by the framework as the host
// hosts them: the tests' own LADSPA library of two plug-ins, and the LV2 example amplifier that
// Debian's lv2-examples installs. A running LADSPA instance stamps its description with the
// time, so these graphs are compared by what they hold, not byte by byte.

#include "GraphEditorTestSupport.h"
#include "PluginStateFile.h"

#include <optional>
#include <string>
#include <vector>

namespace zavo::test
{
namespace
{
using Node = juce::AudioProcessorGraph::Node;
using NodeID = juce::AudioProcessorGraph::NodeID;

// The fixture comes from the ZAVO_SCAN_FIXTURES folder, and each test copies it into its own
// folder, so the path that a graph saves is one the test chooses.
const juce::File ladspaFixture = juce::File(ZAVO_SCAN_FIXTURES).getChildFile("ladspa/pair.so");
// An LV2 type is scanned by this identifier rather than by a file path; an empty scan result means
// the plug-in is not installed.
constexpr const char* lv2Amplifier = "http://lv2plug.in/plugins/eg-amp";

// Adds scanning, node creation and lookup by uid to GraphDocumentTest, on top of the LADSPA and
// LV2 formats that the constructor registers.
class InstalledPluginGraphFileTest : public GraphDocumentTest
{
protected:
    InstalledPluginGraphFileTest()
    {
        // Both formats are added before any test body scans or opens a graph.
        formats.addFormat(ladspa);
        formats.addFormat(lv2);
    }

    /** Scans file (or an identifier) with format into the known list; the types found. */
    juce::OwnedArray<juce::PluginDescription> scan(juce::AudioPluginFormat& format, const juce::String& file)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        // Passing true means a path that is already listed is not scanned again, and found then
        // receives its listed types; the moved-library case clears knownTypes before scanning the
        // new path.
        knownTypes.scanAndAddFile(file, true, found, format);
        return found;
    }

    /** Adds a node of type and waits for it; nullptr when none came. */
    Node::Ptr add(const juce::PluginDescription& type, juce::Point<double> position)
    {
        // Creation only finishes in queued work, so the node count is compared after
        // runQueuedWork; a failed creation leaves the count at before and gives nullptr.
        const auto before = graph->processorGraph.getNumNodes();
        graph->addPlugin(PluginDescriptionAndPreference(type), position);
        runQueuedWork();
        if (graph->processorGraph.getNumNodes() != before + 1)
            return nullptr;
        // The node just added is taken as the last one in the graph's node list.
        return graph->processorGraph.getNodes().getLast();
    }

    // Looks a node up by its raw uid, so a reopened graph can be searched for the uid a node had
    // before saving; gives nullptr when there is none.
    [[nodiscard]] Node::Ptr nodeOf(juce::uint32 id) const
    {
        return graph->processorGraph.getNodeForId(NodeID(id));
    }

    // The tests scan through these pointers to choose a format; the constructor hands both to
    // formats.
    juce::LADSPAPluginFormat* ladspa = new juce::LADSPAPluginFormat();
    juce::LV2PluginFormat* lv2 = new juce::LV2PluginFormat();
};

/** Where the library lies when the graph is saved, and where when it is opened again. */
struct LadspaCase
{
    // Becomes the test instance name through the INSTANTIATE lambda, so it is written without
    // spaces or punctuation.
    std::string name;
    // Folder under the test folder that the library is copied into before saving; "Studio's
    // plug-ins" puts an apostrophe into the saved path.
    const char* savedFrom;
    /** Empty: where it was. */
    const char* openedFrom;
};

// The first case reopens the library where it was saved; the second moves it and rescans it before
// reopening.
const LadspaCase ladspaCases[] = {
    {"InAFolderWithAnApostrophe", "Studio's plug-ins", ""},
    {"MovedAndScannedAgain", "old place", "new place"},
};

class LadspaGraphFileTest : public InstalledPluginGraphFileTest,
                            public ::testing::WithParamInterface<LadspaCase>
{
};

TEST_P(LadspaGraphFileTest, BothPluginsOfTheLibraryComeBackWithTheirStatesAndCables)
{
    ASSERT_TRUE(ladspaFixture.existsAsFile()) << ladspaFixture.getFullPathName();
    // The saved graph records this path, so savedFrom decides what the file holds.
    const auto library = folder.getChildFile(GetParam().savedFrom).getChildFile("pair.so");
    ASSERT_TRUE(library.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(ladspaFixture.copyFileTo(library));

    const auto types = scan(*ladspa, library.getFullPathName());
    // The library gives exactly two types, gain first and silence second, as the name checks below
    // confirm.
    ASSERT_EQ(types.size(), 2);
    const auto gain = add(*types[0], {0.3, 0.5});
    const auto silence = add(*types[1], {0.7, 0.5});
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(silence, nullptr);
    ASSERT_EQ(gain->getProcessor()->getName(), "zavo_gain");
    ASSERT_EQ(silence->getProcessor()->getName(), "zavo_silence");

    // The state of each is its "Level".
    gain->getProcessor()->getParameters()[0]->setValue(0.25f);
    // Each plug-in gets a value that differs from the other's, so a swapped or reset state would
    // show up.
    silence->getProcessor()->getParameters()[0]->setValue(0.75f);
    ASSERT_TRUE(graph->processorGraph.addConnection({{audioInput()->nodeID, 0}, {gain->nodeID, 0}}));
    ASSERT_TRUE(graph->processorGraph.addConnection({{gain->nodeID, 0}, {silence->nodeID, 0}}));
    // The cable ends on output channel 1, not 0, so the comparison at the end also checks that
    // channel indices are restored.
    ASSERT_TRUE(graph->processorGraph.addConnection({{silence->nodeID, 0}, {audioOutput()->nodeID, 1}}));
    // Snapshot taken before saving; after reopening the whole connection list must equal it.
    const auto connections = graph->processorGraph.getConnections();

    const auto file = folder.getChildFile("Studio's room.filtergraph");
    // The graph file's own name also holds an apostrophe.
    ASSERT_TRUE(graph->saveAs(file, false, false, false) == juce::FileBasedDocument::savedOk);

    // An empty openedFrom means the library stays where it was saved.
    if (juce::String(GetParam().openedFrom).isNotEmpty())
    {
        const auto moved = folder.getChildFile(GetParam().openedFrom).getChildFile("pair.so");
        ASSERT_TRUE(moved.getParentDirectory().createDirectory().wasOk());
        // After the move the saved path no longer exists, so reopening succeeds only if the
        // plug-ins are found at the rescanned place.
        ASSERT_TRUE(library.moveFileTo(moved));
        // Clearing the list drops the entries for the old path, leaving only those from the new
        // scan.
        knownTypes.clear();
        ASSERT_EQ(scan(*ladspa, moved.getFullPathName()).size(), 2);
    }

    reopen(file);
    // ASSERTs inside reopen only leave that helper, so the test checks here whether one of them
    // failed.
    ASSERT_FALSE(HasFatalFailure());

    // Four nodes: the two plug-ins plus the audio input and output nodes.
    ASSERT_EQ(graph->processorGraph.getNumNodes(), 4);
    // The nodes are found by the uids they had before saving, so a reopened node must keep its id.
    const auto reopenedGain = nodeOf(gain->nodeID.uid);
    const auto reopenedSilence = nodeOf(silence->nodeID.uid);
    ASSERT_NE(reopenedGain, nullptr);
    ASSERT_NE(reopenedSilence, nullptr);
    EXPECT_EQ(reopenedGain->getProcessor()->getName(), "zavo_gain");
    EXPECT_EQ(reopenedSilence->getProcessor()->getName(), "zavo_silence");
    EXPECT_FLOAT_EQ(reopenedGain->getProcessor()->getParameters()[0]->getValue(), 0.25f);
    EXPECT_FLOAT_EQ(reopenedSilence->getProcessor()->getParameters()[0]->getValue(), 0.75f);
    // Covers all three cables, including the channel-1 end on the output.
    EXPECT_EQ(graph->processorGraph.getConnections(), connections);
}

INSTANTIATE_TEST_SUITE_P(Libraries, LadspaGraphFileTest, ::testing::ValuesIn(ladspaCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST_F(InstalledPluginGraphFileTest, ALadspaPluginMissingFromItsLibraryIsLeftOutNotSwappedForAnother)
{
    // The saved UniqueID (0 here, 1 or 2 in a real library) equals the index of another plug-in
    // of the library, which the format would create in its place.
    const auto library = folder.getChildFile("plug-ins").getChildFile("pair.so");
    ASSERT_TRUE(library.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(ladspaFixture.copyFileTo(library));
    const auto types = scan(*ladspa, library.getFullPathName());
    ASSERT_EQ(types.size(), 2);
    // Only the silence type, types[1], is put into the graph.
    ASSERT_NE(add(*types[1], {0.5, 0.5}), nullptr);

    const auto file = folder.getChildFile("room.filtergraph");
    ASSERT_TRUE(graph->saveDocument(file).wasOk());
    const auto saved = file.loadFileAsString();
    // The uniqueId is written in hexadecimal, so the test confirms the text it is about to edit is
    // there.
    ASSERT_TRUE(saved.contains("\"1268\"")) << "UniqueID 4712 in hexadecimal: " << saved;
    // The node now names a plug-in the library lacks, and its id "0" matches an index of a plug-in
    // the library does have.
    ASSERT_TRUE(file.replaceWithText(
        saved.replace("name=\"zavo_silence\"", "name=\"zavo_gone\"").replace("\"1268\"", "\"0\"")));

    // A fresh graph, so that no node from before the load can be counted.
    renewGraph();
    ASSERT_TRUE(graph->loadFrom(file, false, false).wasOk());
    runQueuedWork();
    // Only the audio input and output remain; the missing plug-in is neither created nor replaced
    // by the other one.
    EXPECT_EQ(graph->processorGraph.getNumNodes(), 2);
    ASSERT_EQ(services->warnings.size(), 1u);
    EXPECT_TRUE(services->warnings.front().second.contains("zavo_gone (LADSPA) could not be found"))
        << services->warnings.front().second;
}

// The framework's LADSPA instance reads 4 bytes for each parameter from any state it is given,
// however short; the fixture's plug-ins have one, "Level". A longer state is safe: the instance
// reads its first values and ignores the rest.

/** A state's bytes, and the "Level" it gives: none when it must be refused. */
struct LadspaStateCase
{
    // Instance name of the case.
    std::string name;
    // Floats whose bytes start the state.
    std::vector<float> levels;
    // Number of bytes the state is cut or padded to.
    size_t size;
    // Level expected after loading; nullopt means the state must be refused.
    std::optional<float> level;
};

// Empty holds 0 bytes, Short holds 2 of the 4 bytes of 0.75f, and OverLong holds 8 bytes whose
// first float is 0.75, which is accepted.
std::vector<LadspaStateCase> ladspaStateCases()
{
    return {
        {"Empty", {}, 0, std::nullopt},
        {"Short", {0.75f}, 2, std::nullopt},
        {"OverLong", {0.75f, 0.5f}, 2 * sizeof(float), 0.75f},
    };
}

juce::MemoryBlock stateBytes(const LadspaStateCase& state)
{
    juce::MemoryBlock bytes(state.levels.data(), state.levels.size() * sizeof(float));
    // Truncates or zero-pads to size: Short keeps 2 of the 4 bytes, and OverLong keeps both floats
    // at 8 bytes.
    bytes.setSize(state.size, true);
    return bytes;
}

class LadspaStateTest : public InstalledPluginGraphFileTest
{
protected:
    /** A node of the fixture's first plug-in, with its "Level" set to 0.25. */
    Node::Ptr addGain()
    {
        const auto library = folder.getChildFile("plug-ins").getChildFile("pair.so");
        // Any failed step returns nullptr, so the caller's ASSERT_NE reports it.
        if (!library.getParentDirectory().createDirectory().wasOk() || !ladspaFixture.copyFileTo(library))
            return nullptr;
        const auto types = scan(*ladspa, library.getFullPathName());
        // types[0] is the gain type, as the library's order showed earlier.
        auto node = types.isEmpty() ? nullptr : add(*types[0], {0.5, 0.5});
        if (node != nullptr)
            level(*node).setValue(0.25f);
        return node;
    }

    // The fixture's plug-ins have exactly one parameter, so index 0 is "Level".
    static juce::AudioProcessorParameter& level(const Node& node)
    {
        return *node.getProcessor()->getParameters()[0];
    }

    // Builds the expected reason; the fixed 4 and 1 match the fixture's single parameter, so for
    // size 2 it reads "the state holds 2 bytes, fewer than the 4 ...".
    static juce::String misfit(size_t size)
    {
        return "the state holds " + juce::String(static_cast<juce::int64>(size)) +
               " bytes, fewer than the 4 a LADSPA plug-in of 1 parameter takes";
    }
};

class LadspaGraphStateTest : public LadspaStateTest, public ::testing::WithParamInterface<LadspaStateCase>
{
};

TEST_P(LadspaGraphStateTest, AGraphStateThatDoesNotFitLeavesTheNodeAtItsDefaultsAndIsNamed)
{
    const auto gain = addGain();
    ASSERT_NE(gain, nullptr);
    const auto defaultLevel = level(*gain).getDefaultValue();
    // If the default were 0.25, falling back to the defaults could not be told apart from
    // restoring the saved state.
    ASSERT_NE(defaultLevel, 0.25f);

    const auto file = folder.getChildFile("room.filtergraph");
    ASSERT_TRUE(graph->saveDocument(file).wasOk());
    const float savedLevel = 0.25f;
    // The saved state is the 4 bytes of 0.25f, base64 encoded; the check below finds it between
    // tags before swapping in the case's bytes.
    const auto savedState = juce::MemoryBlock(&savedLevel, sizeof(savedLevel)).toBase64Encoding();
    const auto saved = file.loadFileAsString();
    ASSERT_TRUE(saved.contains(">" + savedState + "<")) << saved;
    ASSERT_TRUE(file.replaceWithText(saved.replace(savedState, stateBytes(GetParam()).toBase64Encoding())));

    renewGraph();
    ASSERT_TRUE(graph->loadFrom(file, false, false).wasOk());
    runQueuedWork();
    const auto reopened = graph->processorGraph.getNodeForId(gain->nodeID);
    ASSERT_NE(reopened, nullptr);
    // Accepted states raise no warning and set the level they carry.
    if (GetParam().level.has_value())
    {
        EXPECT_TRUE(services->warnings.empty()) << services->warnings.front().second;
        EXPECT_FLOAT_EQ(level(*reopened).getValue(), *GetParam().level);
        return;
    }
    // A refused state leaves the node at its default Level.
    EXPECT_FLOAT_EQ(level(*reopened).getValue(), defaultLevel);
    ASSERT_EQ(services->warnings.size(), 1u);
    const auto& message = services->warnings.front().second;
    EXPECT_TRUE(message.contains("The saved state of zavo_gain (LADSPA) does not fit the plug-in: " +
                                 misfit(GetParam().size) + "; the plug-in starts from its defaults."))
        << message;
    // The node was kept, so the warning must not say that a save leaves it out.
    EXPECT_EQ(message, "Opened " + file.getFullPathName() +
                           ", but:\n\nThe saved state of zavo_gain (LADSPA) does not fit the plug-in: " +
                           misfit(GetParam().size) +
                           "; the plug-in starts from its defaults.\n\nThese plug-ins are in the graph with "
                           "their default settings; saving the graph now stores those in place of the saved "
                           "states.");

    // As it says: saved now, the node is there with its defaults.
    juce::MemoryBlock defaults;
    // The reopened instance's current state is captured, so the resaved STATE must equal these
    // defaults rather than the refused bytes.
    reopened->getProcessor()->getStateInformation(defaults);
    ASSERT_TRUE(graph->saveDocument(file).wasOk());
    const auto resaved = juce::parseXML(file);
    ASSERT_NE(resaved, nullptr);
    // Finds the FILTER element for the gain node among the root's children by its uid attribute.
    const auto* filter = resaved->getChildByAttribute("uid", juce::String(gain->nodeID.uid));
    ASSERT_NE(filter, nullptr) << file.loadFileAsString();
    ASSERT_NE(filter->getChildByName("STATE"), nullptr);
    EXPECT_EQ(filter->getChildByName("STATE")->getAllSubText(), defaults.toBase64Encoding());
}

INSTANTIATE_TEST_SUITE_P(States, LadspaGraphStateTest, ::testing::ValuesIn(ladspaStateCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST_F(LadspaStateTest, TheWarningSaysWhatWasLeftOutAndWhatKeptItsDefaults)
{
    const auto gain = addGain();
    ASSERT_NE(gain, nullptr);
    const auto file = folder.getChildFile("room.filtergraph");
    ASSERT_TRUE(graph->saveDocument(file).wasOk());

    // The gain's state cut to 2 bytes, and a node of a plug-in the library does not have.
    const float savedLevel = 0.25f;
    const auto savedState = juce::MemoryBlock(&savedLevel, sizeof(savedLevel)).toBase64Encoding();
    // The first 2 bytes of the 4-byte float, which matches misfit(2) below.
    const auto shortState = juce::MemoryBlock(&savedLevel, 2).toBase64Encoding();
    const auto library = folder.getChildFile("plug-ins").getChildFile("pair.so").getFullPathName();
    // A hand-written node with uid 40 that points at the real library but names a plug-in it
    // lacks.
    const auto gone = "<FILTER uid=\"40\" x=\"0.5\" y=\"0.5\" useARA=\"0\"><PLUGIN name=\"zavo_gone\" "
                      "format=\"LADSPA\" file=\"" +
                      library + "\" uniqueId=\"0\"/></FILTER>";
    const auto saved = file.loadFileAsString();
    ASSERT_TRUE(saved.contains(">" + savedState + "<")) << saved;
    ASSERT_TRUE(file.replaceWithText(
        saved.replace(savedState, shortState).replace("</FILTERGRAPH>", gone + "</FILTERGRAPH>")));

    renewGraph();
    ASSERT_TRUE(graph->loadFrom(file, false, false).wasOk());
    runQueuedWork();
    // The gain node is kept at its defaults, while node 40 is left out.
    EXPECT_NE(graph->processorGraph.getNodeForId(gain->nodeID), nullptr);
    EXPECT_EQ(graph->processorGraph.getNodeForId(NodeID(40)), nullptr);
    // Both problems go into one warning, with the left-out node listed before the refused state.
    ASSERT_EQ(services->warnings.size(), 1u);
    EXPECT_EQ(
        services->warnings.front().second,
        "Opened " + file.getFullPathName() +
            ", but:\n\nzavo_gone (LADSPA) could not be found; it was left out with its settings and "
            "connections.\n\nSaving the graph now stores it without them.\n\nThe saved state of "
            "zavo_gain (LADSPA) does not fit the plug-in: " +
            misfit(2) +
            "; the plug-in starts from its defaults.\n\nThese plug-ins are in the graph with their default "
            "settings; saving the graph now stores those in place of the saved states.");
}

TEST_F(LadspaStateTest, AStateFileThatDoesNotFitFailsAndLeavesThePluginAlone)
{
    const auto gain = addGain();
    ASSERT_NE(gain, nullptr);
    const auto file = folder.getChildFile("gain.state");

    for (const auto& row : ladspaStateCases())
    {
        // An empty file is refused as empty, whatever the plug-in.
        if (row.size == 0)
            continue;
        SCOPED_TRACE(row.name);
        // Level is reset to 0.25 before each row, so a refused load shows as an unchanged 0.25 and
        // an accepted one as the row's level.
        level(*gain).setValue(0.25f);
        // Exactly row.size bytes are written, which can be fewer than the floats hold.
        ASSERT_TRUE(file.replaceWithData(stateBytes(row).getData(), row.size));

        const auto loaded = pluginStateFile::load(*gain->getProcessor(), file);
        if (row.level.has_value())
        {
            EXPECT_TRUE(loaded.wasOk()) << loaded.getErrorMessage();
            EXPECT_FLOAT_EQ(level(*gain).getValue(), *row.level);
            continue;
        }
        ASSERT_TRUE(loaded.failed());
        EXPECT_EQ(loaded.getErrorMessage(), "Couldn't load the state of zavo_gain from " +
                                                file.getFullPathName() + ": " + misfit(row.size));
        // A failed load must not touch the running plug-in.
        EXPECT_FLOAT_EQ(level(*gain).getValue(), 0.25f);
    }
}

// Finds the parameter by its name, read with up to 100 characters, rather than by index; gives
// nullptr when there is none.
juce::AudioProcessorParameter* findGain(juce::AudioProcessor& amplifier)
{
    for (auto* parameter : amplifier.getParameters())
        if (parameter->getName(100) == "Gain")
            return parameter;
    return nullptr;
}

TEST_F(InstalledPluginGraphFileTest, TheLv2ExampleAmplifierComesBackWithItsGain)
{
    // LV2 types are scanned by their URI.
    const auto types = scan(*lv2, lv2Amplifier);
    ASSERT_EQ(types.size(), 1) << lv2Amplifier
                               << " is not installed: scripts/install-deps.sh installs lv2-examples";

    const auto amplifier = add(*types[0], {0.5, 0.5});
    ASSERT_NE(amplifier, nullptr);
    auto& processor = *amplifier->getProcessor();
    auto* gain = findGain(processor);
    ASSERT_NE(gain, nullptr);

    // The framework hands an LV2 plug-in a parameter value with the next block it plays, as the
    // running graph does; only then is the value part of the plug-in's state.
    processor.prepareToPlay(48000.0, 64);
    // 0.8 is a normalised value, checked below to differ from the default.
    gain->setValue(0.8f);
    // The value read back, not 0.8 itself, is what the reopened gain is compared with.
    const auto setGain = gain->getValue();
    ASSERT_NE(setGain, gain->getDefaultValue());
    // One cleared block of the size given to prepareToPlay, with enough channels for both the
    // inputs and the outputs.
    juce::AudioBuffer<float> block(
        juce::jmax(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), 64);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock(block, midi);

    ASSERT_TRUE(graph->processorGraph.addConnection({{audioInput()->nodeID, 0}, {amplifier->nodeID, 0}}));
    // The snapshot that follows is compared with the reopened graph's connections.
    ASSERT_TRUE(graph->processorGraph.addConnection({{amplifier->nodeID, 0}, {audioOutput()->nodeID, 0}}));
    const auto connections = graph->processorGraph.getConnections();

    const auto file = folder.getChildFile("amplified.filtergraph");
    ASSERT_TRUE(graph->saveAs(file, false, false, false) == juce::FileBasedDocument::savedOk);
    reopen(file);
    ASSERT_FALSE(HasFatalFailure());

    // The node must keep its uid across saving and reopening.
    const auto reopened = nodeOf(amplifier->nodeID.uid);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->getProcessor()->getName(), processor.getName());
    auto* reopenedGain = findGain(*reopened->getProcessor());
    ASSERT_NE(reopenedGain, nullptr);
    EXPECT_FLOAT_EQ(reopenedGain->getValue(), setGain);
    EXPECT_EQ(graph->processorGraph.getConnections(), connections);
}

} // namespace
} // namespace zavo::test
