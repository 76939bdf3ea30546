#include "StateReader.h"

#include <cstddef>
#include <cstdint>

// Reads arbitrary bytes as a saved state, as a host may hand any bytes to the plug-in. Run it
// with a small -malloc_limit_mb: a state that makes the reader allocate far more than its own
// size is the fault this reader exists to prevent.
//
// What the restore relies on besides: a state that is read can be written and read again, as
// the next save and restore of the project do.
namespace
{
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

juce::MemoryBlock written(const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream(block, false);
    tree.writeToStream(stream);
    stream.flush();
    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto tree = readStateTree(data, size);
    if (!tree.isValid())
        return 0;

    const auto saved = written(tree);
    const auto again = readStateTree(saved.getData(), saved.getSize());
    check(again.isValid());
    return 0;
}
