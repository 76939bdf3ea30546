#include "StateReader.h"

#include <cstring>
#include <limits>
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

/** Whether bytes are well-formed UTF-8: every sequence complete, in its shortest form, and a
    code point of Unicode. The framework reads and writes other bytes differently. */
bool isWellFormedUtf8(const juce::uint8* bytes, size_t length)
{
    for (size_t i = 0; i < length;)
    {
        const auto lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        const size_t extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
        if (extra == 0 || lead > 0xf4 || length - i <= extra)
            return false;
        juce::uint32 codePoint = lead & (0x3fu >> extra);
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3fu);
        }
        constexpr juce::uint32 smallest[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[extra] || codePoint > 0x10ffff ||
            (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

/** Follows the framework's reader over the bytes, consuming exactly what it would. */
class StreamWalker
{
public:
    StreamWalker(const juce::uint8* dataToUse, size_t size) : data(dataToUse), remaining(size) {}

    bool tree(int depth)
    {
        const auto typeLength = name();
        if (!typeLength || *typeLength == 0 || depth > maxDepth)
            return false;

        const auto numProperties = count();
        if (!numProperties)
            return false;
        for (int i = 0; i < *numProperties; ++i)
        {
            // The framework reads no value after an empty name: from there on it would read
            // other bytes than those walked here, counts among them.
            const auto nameLength = name();
            if (!nameLength || *nameLength == 0 || !var(depth))
                return false;
        }

        const auto numChildren = count();
        if (!numChildren)
            return false;
        for (int i = 0; i < *numChildren; ++i)
            if (!tree(depth + 1))
                return false;
        return true;
    }

private:
    /** A type or property name: a NUL-terminated string; its length without the NUL. The
        framework writes a name that is not well-formed UTF-8 as other bytes than it read (its
        terminating NUL may go), so that the next save would be unreadable: such names are
        refused. The names of a saved state are plain identifiers. */
    std::optional<size_t> name()
    {
        const auto* end = static_cast<const juce::uint8*>(std::memchr(data, 0, remaining));
        if (end == nullptr)
            return std::nullopt;
        const auto length = static_cast<size_t>(end - data);
        if (!isWellFormedUtf8(data, length))
            return std::nullopt;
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
        if ((sizeByte & 0x80) == 0)
            return value;
        // The framework negates the least int too, which overflows; it never writes one.
        if (value == std::numeric_limits<int>::min())
            return std::nullopt;
        return -value;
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
