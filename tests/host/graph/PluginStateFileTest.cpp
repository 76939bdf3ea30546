/*
 * Checks saving a plug-in's state to a file and loading it back, and the error text of each
 * failure. Save writes the state bytes as they are and leaves an existing target unchanged when it
 * fails. Load leaves the plug-in's parameters untouched when it fails. Error messages begin with
 * the action, plug-in name and full path, and end with a reason where a row gives one.
 */
#include "GraphTestSupport.h"

#include "PluginStateFile.h"

using namespace zavo::test;

namespace
{
class PluginStateFileTest : public ::testing::Test
{
protected:
    // Gain 0.25 gives a known state to save and a value that no failed load may change.
    PluginStateFileTest() { plugin.gain->setValue(0.25f); }

    TestPlugin plugin{"Effect"};
    juce::File folder = makeTempFolder("states");
};
} // namespace

TEST_F(PluginStateFileTest, TheFileHoldsTheRawStateAndGivesItBack)
{
    const auto file = folder.getChildFile("effect.state");
    // Longer text is in place first, so the check below shows the file was replaced, not partly
    // overwritten.
    file.replaceWithText("an older, longer state");

    const auto saved = pluginStateFile::save(plugin, file);
    ASSERT_TRUE(saved.wasOk()) << saved.getErrorMessage();
    // The test plug-in's state is its gain written as text, here "0.25".
    EXPECT_EQ(file.loadFileAsString(), "0.25");
    // Only the target exists in the folder afterwards, so the save leaves nothing beside it.
    EXPECT_EQ(
        folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);

    TestPlugin other{"Effect"};
    const auto loaded = pluginStateFile::load(other, file);
    ASSERT_TRUE(loaded.wasOk()) << loaded.getErrorMessage();
    EXPECT_FLOAT_EQ(other.gain->getValue(), 0.25f);
}

TEST_F(PluginStateFileTest, AFailedSaveSaysWhyAndLeavesTheFileAsItWas)
{
    const auto existing = folder.getChildFile("existing.state");
    existing.replaceWithText("kept");
    const auto emptyFolder = folder.getChildFile("empty folder");
    emptyFolder.createDirectory();

    TestPlugin stateless{"Stateless"};
    struct Row
    {
        const char* name;
        juce::AudioProcessor& processor;
        juce::File target;
        const char* reason;
    };
    // An empty reason checks only the prefix, since endsWith("") holds for any message. The rows
    // cover a missing folder, a place under /proc, a folder as target, and a plug-in with no
    // state.
    const Row rows[] = {
        {"missing folder", plugin, folder.getChildFile("no such folder/x.state"), ""},
        {"unwritable place", plugin, juce::File("/proc/zavo-test.state"), ""},
        {"target is a folder", plugin, emptyFolder, "it is a folder"},
        {"no state", stateless, existing, "the plug-in gave no state; the file was left as it was"},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The target's text before the save, or empty when it is not a file, to compare after the
        // failure.
        const auto before = row.target.existsAsFile() ? row.target.loadFileAsString() : juce::String();
        const auto result = pluginStateFile::save(row.processor, row.target);
        ASSERT_TRUE(result.failed());
        EXPECT_TRUE(result.getErrorMessage().startsWith("Couldn't save the state of " +
                                                        row.processor.getName() + " to " +
                                                        row.target.getFullPathName() + ": "))
            << result.getErrorMessage();
        EXPECT_TRUE(result.getErrorMessage().endsWith(row.reason)) << result.getErrorMessage();
        EXPECT_EQ(row.target.existsAsFile() ? row.target.loadFileAsString() : juce::String(), before);
    }
    // The folder used as a target is still a folder after the failed save.
    EXPECT_TRUE(emptyFolder.isDirectory());
}

TEST_F(PluginStateFileTest, AFailedLoadSaysWhyAndLeavesThePluginAlone)
{
    const auto empty = folder.getChildFile("empty.state");
    empty.create();

    struct Row
    {
        const char* name;
        juce::File source;
        const char* reason;
    };
    // Each source fails for its own reason: no file, a folder, or the zero-length file created
    // above.
    const Row rows[] = {
        {"missing", folder.getChildFile("missing.state"), "there is no such file"},
        {"folder", folder, "it is a folder"},
        {"empty", empty, "the file is empty"},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto result = pluginStateFile::load(plugin, row.source);
        ASSERT_TRUE(result.failed());
        EXPECT_TRUE(result.getErrorMessage().startsWith("Couldn't load the state of Effect from " +
                                                        row.source.getFullPathName() + ": "))
            << result.getErrorMessage();
        EXPECT_TRUE(result.getErrorMessage().endsWith(row.reason)) << result.getErrorMessage();
        // The gain is still 0.25 after every failed load.
        EXPECT_FLOAT_EQ(plugin.gain->getValue(), 0.25f);
    }
}
