/*
 * Tests a file logger that wraps a framework FileLogger and caps the bytes it writes. Once the
 * next entry would pass the limit, the logger writes one closing line naming the limit and drops
 * every later entry. The first test measures the room left after the framework's header in UTF-8
 * bytes, so an entry that fits exactly is kept and one short by a single byte is refused. The
 * second test has eight threads log past a 16 KiB limit and checks that every line is whole, that
 * each thread's entries arrive in order, and that the file stops within a couple of entries of the
 * limit.
 */
#include "FileLogger.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace zavo::test;

namespace
{
// Prefix of the one line the logger writes when it reaches its limit; the tests append the limit
// and the rest of the sentence.
const juce::String closingLine = "Logging stopped: this log has reached its size limit of ";

/** A framework file logger on a new file in the test home. */
std::unique_ptr<juce::FileLogger> makeFileLogger(const juce::String& name)
{
    return std::make_unique<juce::FileLogger>(makeTempFolder("logs").getChildFile(name), "Test", 0);
}

/** The lines written after the framework's header. */
juce::StringArray linesAfterHeader(const juce::File& file)
{
    // The framework header's last line starts with this text, so everything from there on holds
    // the rest of that line and then the entries.
    auto lines = juce::StringArray::fromLines(
        file.loadFileAsString().fromFirstOccurrenceOf("Log started: ", false, false));
    lines.remove(0); // the rest of the header's last line
    lines.removeEmptyStrings();
    return lines;
}

std::int64_t utf8Bytes(const juce::String& text)
{
    // Sizes are compared in UTF-8 bytes, the unit the file on disk uses.
    return static_cast<std::int64_t>(text.getNumBytesAsUTF8());
}
} // namespace

TEST(FileLoggerTest, EntriesPastTheLimitAreDroppedAfterOneClosingLine)
{
    // Entries of several bytes per character: the limit counts bytes as written.
    const auto entry = [](int index)
    {
        // An entry with several bytes per character, so the character count and the byte count
        // differ.
        return "Gr\xc3\xb6\xc3\x9f"
               "e " +
               std::to_string(index);
    };
    // Indices 0 to 5 are all one digit, so every entry has this same byte length, newline
    // included.
    const auto entryBytes = static_cast<std::int64_t>(entry(0).size()) + utf8Bytes(juce::newLine);

    // Room after the header: three entries exactly, or a fourth short by one byte.
    for (const auto room : {3 * entryBytes, 4 * entryBytes - 1})
    {
        auto fileLogger = makeFileLogger("capped.txt");
        const auto file = fileLogger->getLogFile();
        // The file already holds the header, so the limit is the header's size plus the room.
        const auto limit = file.getSize() + room;

        zavo::FileLogger logger(std::move(fileLogger), limit);
        // Six entries are logged; the fourth triggers the closing line and the fifth and sixth are
        // dropped without a trace.
        for (int index = 0; index < 6; ++index)
            logger.log(entry(index));

        const auto lines = linesAfterHeader(file);
        ASSERT_EQ(lines.size(), 4) << file.loadFileAsString();
        for (int index = 0; index < 3; ++index)
            EXPECT_EQ(lines[index], juce::String::fromUTF8(entry(index).c_str()));
        EXPECT_EQ(lines[3], closingLine + juce::String(limit) + " bytes; later entries are not written");
        // Header, three entries, then the closing line and its newline: the closing line itself
        // may go past the limit.
        EXPECT_EQ(file.getSize(),
                  limit - room + 3 * entryBytes + utf8Bytes(lines[3]) + utf8Bytes(juce::newLine));
    }
}

TEST(FileLoggerTest, ManyThreadsAtTheLimitWriteWholeEntriesAndOneClosingLine)
{
    auto fileLogger = makeFileLogger("threads.txt");
    const auto file = fileLogger->getLogFile();
    // Eight threads of 300 entries, each over 50 bytes, far exceed 16 KiB, so the limit is always
    // reached.
    constexpr std::int64_t limit = 16 * 1024;
    zavo::FileLogger logger(std::move(fileLogger), limit);

    constexpr int threadCount = 8;
    constexpr int entriesPerThread = 300;
    const std::string padding(40, '.');
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread)
        threads.emplace_back(
            [&, thread]
            {
                for (int index = 0; index < entriesPerThread; ++index)
                    logger.log("thread " + std::to_string(thread) + " entry " + std::to_string(index) + " " +
                               padding);
            });
    for (auto& thread : threads)
        thread.join();

    const auto lines = linesAfterHeader(file);
    ASSERT_GT(lines.size(), 1);
    EXPECT_TRUE(lines[lines.size() - 1].startsWith(closingLine)) << lines[lines.size() - 1];
    std::vector<int> nextIndex(threadCount, 0);
    // The closing line is excluded; every other line must be an entry.
    for (int line = 0; line < lines.size() - 1; ++line)
    {
        // Whole, and in each thread's own order.
        const auto tokens = juce::StringArray::fromTokens(lines[line], " ", "");
        // A whole entry splits into five tokens: the word thread, its number, the word entry, its
        // index and the padding. A torn or merged line gives another count.
        ASSERT_EQ(tokens.size(), 5) << lines[line];
        ASSERT_EQ(tokens[4], juce::String(padding)) << lines[line];
        const auto thread = tokens[1].getIntValue();
        // Each thread's indices must run 0, 1, 2 and so on without gaps, so what a thread got into
        // the file is always a leading run of its entries.
        ASSERT_EQ(tokens[3].getIntValue(), nextIndex[static_cast<size_t>(thread)]++) << lines[line];
    }
    // Only the closing line and its newline may go past the limit.
    EXPECT_LE(file.getSize(), limit + utf8Bytes(lines[lines.size() - 1]) + utf8Bytes(juce::newLine));
    // The lower bound allows up to two entries' worth of unused room, measuring entries by the
    // first line.
    EXPECT_GT(file.getSize(), limit - 2 * (utf8Bytes(lines[0]) + utf8Bytes(juce::newLine)))
        << "the file stopped well before its limit";
}
