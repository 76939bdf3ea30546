#include "StateReader.h"

#include <cstring>
#include <optional>

namespace
{
// The framework's type markers of a serialised var.
enum VarMarker : juce::uint8
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8
};

constexpr int maxDepth = 64;

/** Follows the framework's reader over the bytes, consuming exactly what it would. */
class StreamWalker
{
public:
    StreamWalker(const juce::uint8* dataToUse, size_t size) : data(dataToUse), remaining(size) {}

    bool tree(int depth)
    {
        const auto typeLength = string();
        if (!typeLength || *typeLength == 0 || depth > maxDepth)
            return false;

        const auto numProperties = count();
        if (!numProperties)
            return false;
        for (int i = 0; i < *numProperties; ++i)
            if (!string() || !var(depth))
                return false;

        const auto numChildren = count();
        if (!numChildren)
            return false;
        for (int i = 0; i < *numChildren; ++i)
            if (!tree(depth + 1))
                return false;
        return true;
    }

private:
    /** A NUL-terminated string; its length without the NUL. */
    std::optional<size_t> string()
    {
        const auto* end = static_cast<const juce::uint8*>(std::memchr(data, 0, remaining));
        if (end == nullptr)
            return std::nullopt;
        const auto length = static_cast<size_t>(end - data);
        skip(length + 1);
        return length;
    }

    std::optional<int> compressedInt()
    {
        if (remaining < 1)
            return std::nullopt;
        const auto sizeByte = *data;
        skip(1);
        if (sizeByte == 0)
            return 0;
        const auto numBytes = static_cast<size_t>(sizeByte & 0x7f);
        if (numBytes > 4 || remaining < numBytes)
            return std::nullopt;
        juce::uint8 bytes[4] = {};
        std::memcpy(bytes, data, numBytes);
        skip(numBytes);
        const auto value = static_cast<int>(juce::ByteOrder::littleEndianInt(bytes));
        return (sizeByte & 0x80) != 0 ? -value : value;
    }

    /** A count of items that each take at least one byte: never more than the bytes left. */
    std::optional<int> count()
    {
        const auto value = compressedInt();
        if (!value || *value < 0 || static_cast<size_t>(*value) > remaining)
            return std::nullopt;
        return value;
    }

    bool var(int depth)
    {
        const auto numBytes = compressedInt();
        if (!numBytes)
            return false;
        if (*numBytes <= 0)
            return true;
        if (remaining < 1 || static_cast<size_t>(*numBytes) - 1 > remaining)
            return false;

        const auto marker = *data;
        skip(1);
        switch (marker)
        {
        case markerInt:
            return take(4);
        case markerInt64:
        case markerDouble:
            return take(8);
        case markerBoolTrue:
        case markerBoolFalse:
            return true;
        case markerArray:
        {
            if (depth > maxDepth)
                return false;
            const auto numItems = count();
            if (!numItems)
                return false;
            for (int i = 0; i < *numItems; ++i)
                if (!var(depth + 1))
                    return false;
            return true;
        }
        case markerString:
        case markerBinary:
        default:
            return take(static_cast<size_t>(*numBytes) - 1);
        }
    }

    bool take(size_t numBytes)
    {
        if (numBytes > remaining)
            return false;
        skip(numBytes);
        return true;
    }

    void skip(size_t numBytes)
    {
        data += numBytes;
        remaining -= numBytes;
    }

    const juce::uint8* data;
    size_t remaining;
};
} // namespace

juce::ValueTree readStateTree(const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};

    StreamWalker walker(static_cast<const juce::uint8*>(data), numBytes);
    if (!walker.tree(0))
        return {};

    juce::MemoryInputStream stream(data, numBytes, false);
    return juce::ValueTree::readFromStream(stream);
}
