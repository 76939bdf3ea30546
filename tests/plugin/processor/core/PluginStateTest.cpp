#include "ProcessorTestSupport.h"
#include "StateReader.h"

using namespace zavo::test;

namespace
{
class PluginStateTest : public ProcessorFixture
{
protected:
    juce::MemoryBlock save(PluginProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation(block);
        return block;
    }

    /** Hands the state to the processor and lets the message thread run the restore, and the
        load thread the loads it asks for. */
    void restore(const juce::MemoryBlock& block)
    {
        processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        pumpMessagesFor(20);
        EXPECT_TRUE(waitForLoads(*processor));
    }

    juce::File loadImpulse(size_t slot, const juce::String& name)
    {
        const auto impulse = makeImpulse(32, static_cast<int>(slot) + 1, 0.5f);
        auto file = writeStereoWav(name, impulse, impulse);
        EXPECT_TRUE(loadAndWait(*processor->engines[slot], file));
        return file;
    }

    static juce::ValueTree enginesOf(const juce::MemoryBlock& block)
    {
        return juce::ValueTree::readFromData(block.getData(), block.getSize()).getChildWithName("Engines");
    }
};
} // namespace

TEST_F(PluginStateTest, SavesParametersAndSixSlotPaths)
{
    const auto one = loadImpulse(1, "one.wav");
    const auto four = loadImpulse(4, "four.wav");
    setParameter("MasterTrim", 4.5f);

    const auto block = save(*processor);
    const auto tree = juce::ValueTree::readFromData(block.getData(), block.getSize());
    EXPECT_EQ(tree.getType().toString(), "PARAMETER");
    EXPECT_EQ(tree.getChildWithProperty("id", "MasterTrim").getProperty("value").toString(), "4.5");

    const auto engines = tree.getChildWithName("Engines");
    ASSERT_EQ(engines.getNumChildren(), 6);
    EXPECT_EQ(engines.getParent().indexOf(engines), tree.getNumChildren() - 1) << "Engines comes last";
    for (int slot = 0; slot < 6; ++slot)
    {
        const auto child = engines.getChild(slot);
        EXPECT_EQ(child.getType().toString(), juce::String(slot));
        const auto expected = slot == 1   ? one.getFullPathName()
                              : slot == 4 ? four.getFullPathName()
                                          : juce::String();
        EXPECT_EQ(child.getProperty("LoadedFile").toString(), expected);
    }
}

TEST_F(PluginStateTest, RestoreGivesTheSameParametersFilesAndSound)
{
    processor->prepareToPlay(rate, blockSize);
    loadImpulse(0, "zero.wav");
    loadImpulse(3, "three.wav");
    setParameter("FilterIndex", 3.0f);
    setParameter("Gain_3", -2.5f);
    const auto block = save(*processor);
    const std::vector<std::vector<float>> input{makeNoise(1024, 31), makeNoise(1024, 32)};
    const auto expectedOutput = run(input);

    auto original = std::move(processor);
    processor = std::make_unique<PluginProcessor>();
    processor->prepareToPlay(rate, blockSize);
    restore(block);

    for (size_t slot = 0; slot < 6; ++slot)
        EXPECT_EQ(processor->engines[slot]->getLoadedFile(), original->engines[slot]->getLoadedFile());
    EXPECT_EQ(processor->filterIndexParam->get(), 3);
    EXPECT_EQ(processor->getLatencySamples(), original->getLatencySamples());
    EXPECT_EQ(run(input), expectedOutput);

    // Saving the restored state again keeps a single "Engines" child.
    const auto again = juce::ValueTree::readFromData(save(*processor).getData(), save(*processor).getSize());
    int enginesChildren = 0;
    for (const auto& child : again)
        enginesChildren += child.hasType("Engines") ? 1 : 0;
    EXPECT_EQ(enginesChildren, 1);
}

TEST_F(PluginStateTest, SlotChildrenOutOfSequenceOrMissingFilesAreSkipped)
{
    const auto kept = loadImpulse(2, "kept.wav");
    const auto a = writeStereoWav("a.wav", makeImpulse(16, 1, 0.5f), makeImpulse(16, 1, 0.5f));
    auto tree = juce::ValueTree::readFromData(save(*processor).getData(), save(*processor).getSize());
    auto engines = tree.getChildWithName("Engines");
    engines.removeAllChildren(nullptr);
    for (const auto& [type, path] : std::vector<std::pair<const char*, juce::String>>{
             {"0", a.getFullPathName()},                               // slot 0
             {"2", a.getFullPathName()},                               // expected "1": skipped
             {"1", folder.getChildFile("gone.wav").getFullPathName()}, // slot 1, missing file
             {"2", ""},                                                // slot 2, empty: keeps what it holds
             {"3", "relative/path.wav"},                               // not an absolute path
             {"4", a.getFullPathName()},
             {"5", a.getFullPathName()},
             {"6", a.getFullPathName()}}) // a seventh slot does not exist
    {
        juce::ValueTree child{juce::Identifier(type)};
        child.setProperty("LoadedFile", path, nullptr);
        engines.appendChild(child, nullptr);
    }
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream(block, false);
    tree.writeToStream(stream);
    stream.flush();

    restore(block);

    const juce::File expected[] = {a, {}, kept, {}, a, a};
    for (size_t slot = 0; slot < 6; ++slot)
        EXPECT_EQ(processor->engines[slot]->getLoadedFile(), expected[slot]) << "slot " << slot;
}

TEST_F(PluginStateTest, CorruptOrForeignStateIsIgnored)
{
    const auto loaded = loadImpulse(0, "loaded.wav");
    setParameter("MasterTrim", 2.0f);
    const auto good = save(*processor);

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;
    cases.emplace_back("empty", juce::MemoryBlock());
    for (size_t cut : {size_t{1}, size_t{7}, good.getSize() / 2, good.getSize() - 1})
        cases.emplace_back("truncated at " + std::to_string(cut), juce::MemoryBlock(good.getData(), cut));
    {
        juce::MemoryBlock text;
        text.append("<?xml version=\"1.0\"?><PARAMETER/>", 33);
        cases.emplace_back("XML from another plug-in", text);
    }
    {
        // A tree claiming two billion children, and one whose property claims a 2 GB blob.
        juce::MemoryOutputStream children;
        children.writeString("PARAMETER");
        children.writeCompressedInt(0);
        children.writeCompressedInt(0x7fffffff);
        cases.emplace_back("huge child count", children.getMemoryBlock());

        juce::MemoryOutputStream blob;
        blob.writeString("PARAMETER");
        blob.writeCompressedInt(1);
        blob.writeString("x");
        blob.writeCompressedInt(0x7ffffff0);
        blob.writeByte(8);
        cases.emplace_back("huge binary property", blob.getMemoryBlock());
    }
    {
        // The framework reads no value after an empty property name, so that it would read the
        // value's bytes as counts and trees: here the value true as a child count of 2.
        juce::MemoryOutputStream emptyName;
        emptyName.writeString("PARAMETER");
        emptyName.writeCompressedInt(1);
        emptyName.writeString("");
        emptyName.writeCompressedInt(1);
        emptyName.writeByte(2); // true
        emptyName.writeCompressedInt(0);
        cases.emplace_back("empty property name", emptyName.getMemoryBlock());

        // Names that are not well-formed UTF-8, which the framework writes back as bytes that
        // no reader takes: a lone continuation byte, an overlong form.
        const char badType[] = "\x80\x02\0\0\0";
        cases.emplace_back("type name not UTF-8", juce::MemoryBlock(badType, sizeof(badType) - 1));
        juce::MemoryOutputStream badName;
        badName.writeString("PARAMETER");
        badName.writeCompressedInt(1);
        badName.write("\xc0\x81", 3); // with its NUL
        badName.writeCompressedInt(1);
        badName.writeByte(2);
        badName.writeCompressedInt(0);
        cases.emplace_back("property name not UTF-8", badName.getMemoryBlock());

        // A count of the least int, which the framework cannot negate.
        juce::MemoryOutputStream leastInt;
        leastInt.writeString("PARAMETER");
        const char leastIntBytes[] = {'\x84', 0, 0, 0, '\x80'};
        leastInt.write(leastIntBytes, sizeof(leastIntBytes));
        cases.emplace_back("count of the least int", leastInt.getMemoryBlock());
    }
    {
        juce::MemoryBlock noise(4096);
        juce::Random random(77);
        random.fillBitsRandomly(noise.getData(), noise.getSize());
        cases.emplace_back("random bytes", noise);
    }

    for (const auto& [name, block] : cases)
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(readStateTree(block.getData(), block.getSize()).isValid());
        restore(block);
        EXPECT_EQ(processor->engines[0]->getLoadedFile(), loaded);
    }
    EXPECT_EQ(processor->masterTrimParam->get(), 2.0f);
}

TEST_F(PluginStateTest, ARestoreQueuedForADeletedProcessorDoesNothing)
{
    // A host deletes an instance and creates the next one, which the allocator often puts at the
    // same address. Built in one place on purpose here, the next instance is where a restore
    // that kept the deleted one's plain address would land.
    struct alignas(PluginProcessor) Place
    {
        std::byte bytes[sizeof(PluginProcessor)];
    };
    const auto place = std::make_unique<Place>();

    auto* deleted = new (place.get()) PluginProcessor();
    const auto file = writeStereoWav("saved.wav", makeImpulse(32, 3, 0.5f), makeImpulse(32, 3, 0.5f));
    EXPECT_TRUE(loadAndWait(*deleted->engines[2], file));
    auto* trim = deleted->masterTrimParam;
    trim->setValueNotifyingHost(trim->convertTo0to1(4.5f));
    const auto block = save(*deleted);
    deleted->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    deleted->~PluginProcessor();

    auto* next = new (place.get()) PluginProcessor();
    pumpMessagesFor(20);
    EXPECT_EQ(next->engines[2]->getLoadedFile().getFullPathName().toStdString(), "")
        << "the deleted instance's filter";
    EXPECT_EQ(next->masterTrimParam->get(), 0.0f) << "the deleted instance's trim";
    next->~PluginProcessor();
}
