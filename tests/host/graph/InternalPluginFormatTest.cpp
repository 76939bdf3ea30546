/*
 * Checks the format that supplies the graph's built-in audio input and output nodes. It must
 * describe exactly two types and build an I/O processor whose kind follows the requested name,
 * compared without regard to case. It must also take no part in plug-in scanning. Creation goes
 * through a format manager holding only this format, the way a graph load asks for a node by
 * description, so each test sees the instance and error text that path returns.
 */
#include "InternalPluginFormat.h"

#include <gtest/gtest.h>

namespace
{
using IOProcessor = juce::AudioProcessorGraph::AudioGraphIOProcessor;

// Pairs the instance with the error string the format manager fills in, so one call can be checked
// for both.
struct Created
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

/** Asks the format manager for the named type synchronously, as a graph load does. */
Created create(juce::AudioPluginFormatManager& formats, const juce::String& name)
{
    juce::PluginDescription description;
    description.name = name;
    description.pluginFormatName = "Internal";

    Created created;
    // The sample rate and block size are fixed here; OnlyTheNameCounts shows creation also
    // succeeds with zero for both.
    created.instance = formats.createPluginInstance(description, 44100.0, 512, created.error);
    return created;
}

class InternalPluginFormatTest : public ::testing::Test
{
protected:
    // The manager takes ownership of the format passed to addFormat.
    InternalPluginFormatTest() { formats.addFormat(new InternalPluginFormat()); }

    juce::AudioPluginFormatManager formats;
};

struct NameRow
{
    const char* requested;
    /** The node kind expected, or -1 for no instance. */
    int expectedKind;
};

// Rows cover exact names, case variants, names of other node kinds this format does not make, an
// empty name, and a trailing space. The last row fails, so matching ignores case but not
// whitespace.
const NameRow nameTable[] = {
    {"Audio Input", IOProcessor::audioInputNode},
    {"Audio Output", IOProcessor::audioOutputNode},
    {"audio output", IOProcessor::audioOutputNode},
    {"AUDIO INPUT", IOProcessor::audioInputNode},
    {"MIDI Input", -1},
    {"MIDI Output", -1},
    {"", -1},
    {"Audio Input ", -1},
};
} // namespace

TEST_F(InternalPluginFormatTest, DescribesTheAudioInputAndOutputNodesInThatOrder)
{
    const InternalPluginFormat format;
    const auto& types = format.getNodeTypes();
    // Exactly two types, input first; the loop below relies on that order.
    ASSERT_EQ(types.size(), 2u);

    const char* names[] = {"Audio Input", "Audio Output"};
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(types[i].name, names[i]);
        EXPECT_EQ(types[i].pluginFormatName, "Internal");
        EXPECT_EQ(types[i].category, "I/O devices");
        EXPECT_EQ(types[i].manufacturerName, "JUCE");
        EXPECT_EQ(types[i].version, "1.0");
        EXPECT_FALSE(types[i].isInstrument);
        // Both ids are the String hash of the name, so each type's id follows from its name alone.
        EXPECT_EQ(types[i].uniqueId, juce::String(names[i]).hashCode());
        EXPECT_EQ(types[i].deprecatedUid, juce::String(names[i]).hashCode());
    }
}

TEST_F(InternalPluginFormatTest, MakesTheNodeWhoseNameMatchesIgnoringCase)
{
    for (const auto& row : nameTable)
    {
        SCOPED_TRACE(juce::String("\"") + row.requested + "\"");
        const auto created = create(formats, row.requested);
        // A negative kind expects no instance and the fixed error text; any other row expects an
        // AudioGraphIOProcessor of that kind and an empty error.
        if (row.expectedKind < 0)
        {
            EXPECT_EQ(created.instance, nullptr);
            EXPECT_EQ(created.error, "Invalid internal plugin name");
            continue;
        }
        auto* node = dynamic_cast<IOProcessor*>(created.instance.get());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(static_cast<int>(node->getType()), row.expectedKind);
        EXPECT_EQ(created.error, "");
    }
}

TEST_F(InternalPluginFormatTest, OnlyTheNameCounts)
{
    juce::PluginDescription description;
    description.name = "Audio Output";
    description.pluginFormatName = "Internal";
    // A file path and unique id that match nothing here do not stop creation, since only the name
    // is matched.
    description.fileOrIdentifier = "/somewhere/else.vst3";
    description.uniqueId = 1234;

    juce::String error;
    EXPECT_NE(formats.createPluginInstance(description, 0.0, 0, error), nullptr) << error;
}

TEST_F(InternalPluginFormatTest, EveryRequestGivesANewProcessor)
{
    const auto first = create(formats, "Audio Input");
    const auto second = create(formats, "Audio Input");
    ASSERT_NE(first.instance, nullptr);
    ASSERT_NE(second.instance, nullptr);
    // Two requests with the same name return two distinct objects.
    EXPECT_NE(first.instance.get(), second.instance.get());
}

TEST_F(InternalPluginFormatTest, ContributesNothingToAScanAndNeverAsksForARescan)
{
    InternalPluginFormat format;
    EXPECT_FALSE(format.canScanForPlugins());
    // Not scannable, yet trivial to scan. Search paths and default locations are empty, and
    // findAllTypesForFile finds nothing even for a built-in name, so a scan adds no entries for
    // this format.
    EXPECT_TRUE(format.isTrivialToScan());
    EXPECT_TRUE(format.searchPathsForPlugins(juce::FileSearchPath("/usr/lib"), true, true).isEmpty());
    EXPECT_EQ(format.getDefaultLocationsToSearch().getNumPaths(), 0);

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, "Audio Input");
    EXPECT_TRUE(found.isEmpty());

    for (const auto& type : format.getNodeTypes())
    {
        EXPECT_FALSE(format.pluginNeedsRescanning(type));
        EXPECT_TRUE(format.doesPluginStillExist(type));
    }
    // The identifier maps back unchanged as the name.
    EXPECT_EQ(format.getNameOfPluginFromIdentifier("Audio Input"), "Audio Input");
}
