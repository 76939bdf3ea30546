#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Reads a value tree from the framework's binary stream form, as hosts hand back saved state.

    The framework's own reader trusts the counts and sizes in the stream: a corrupt or hostile
    state claiming two billion children or a two-gigabyte blob makes it allocate that much
    before it notices the bytes are missing. The stream is therefore walked first, without
    allocating, and read only when every count and size fits in the bytes that are there.
    Returns an invalid tree for empty, truncated or corrupt data. */
juce::ValueTree readStateTree(const void* data, size_t numBytes);
