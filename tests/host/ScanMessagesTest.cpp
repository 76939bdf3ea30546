/*
 * Tests the scan wire format. A request is the plug-in format name followed by the file or
 * identifier, each a UTF-8 string ended by one NUL byte. A reply is an XML LIST document of
 * plug-in descriptions. The request table expects decodeRequest to accept two non-empty, valid
 * strings within maxRequestBytes and to refuse truncated, padded, extended, empty or oversized
 * layouts. The reply tests check a round trip through encodeReply, decodeReply and readTypes, the
 * refusal of cut, padded, oversized, non-XML and entity-declaring documents, and that readTypes
 * skips children that are not plug-in descriptions.
 */
#include "ScanMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Copies every byte of the string, embedded NULs included, where a C-string constructor would stop
// at the first NUL.
juce::MemoryBlock bytes(const std::string& text)
{
    return {text.data(), text.size()};
}

// Fills name, format, file, id and manufacturer, so the round trip has to carry more than default
// values.
juce::PluginDescription makeType(const juce::String& name, int uid)
{
    juce::PluginDescription type;
    type.name = name;
    type.pluginFormatName = "LADSPA";
    type.fileOrIdentifier = "/usr/lib/ladspa/pair.so";
    type.uniqueId = uid;
    type.manufacturerName = "Zavo test fixtures";
    return type;
}

/** A request message, and the request read from it (nothing: refused). */
struct RequestRow
{
    const char* description;
    std::string message;
    bool accepted;
    const char* formatName;
    const char* file;
};

// Lengths are given explicitly because the messages contain NUL bytes. For example,
// "VST3\0/p/a.vst3\0" is 4 + 1 + 9 + 1 = 15 bytes. The oversized row puts maxRequestBytes bytes in
// the second string alone.
const RequestRow requestTable[] = {
    {"well formed", std::string("VST3\0/p/a.vst3\0", 15), true, "VST3", "/p/a.vst3"},
    {"UTF-8 path", std::string("LV2\0/p/\xc3\xa9t\xc3\xa9.lv2\0", 17), true, "LV2",
     "/p/\xc3\xa9t\xc3\xa9.lv2"},
    {"empty", std::string(), false, "", ""},
    {"no NUL at all", std::string("VST3/p/a.vst3"), false, "", ""},
    {"truncated after the format", std::string("VST3\0", 5), false, "", ""},
    {"truncated inside the file", std::string("VST3\0/p/a.vs", 12), false, "", ""},
    {"bytes after the second string", std::string("VST3\0/p/a.vst3\0x", 16), false, "", ""},
    {"three strings", std::string("VST3\0/p\0/q\0", 11), false, "", ""},
    {"zero padding of a cut message", std::string("VST3\0/p/a\0\0\0\0", 13), false, "", ""},
    {"empty file name", std::string("VST3\0\0", 6), false, "", ""},
    {"empty format name", std::string("\0/p/a.vst3\0", 11), false, "", ""},
    {"invalid UTF-8", std::string("VST3\0/p/\xff\xfe\0", 10), false, "", ""},
    {"oversized",
     "VST3" + std::string(1, '\0') + std::string(ScanMessages::maxRequestBytes, 'a') + std::string(1, '\0'),
     false, "", ""},
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const RequestRow& row, std::ostream* out)
{
    *out << row.description;
}

class RequestTest : public ::testing::TestWithParam<RequestRow>
{
};
} // namespace

TEST_P(RequestTest, OnlyWellFormedRequestsAreRead)
{
    const auto& row = GetParam();
    const auto request = ScanMessages::decodeRequest(bytes(row.message));
    // Acceptance must match the row first; the strings are compared only for rows that are
    // accepted.
    ASSERT_EQ(request.has_value(), row.accepted);
    if (row.accepted)
    {
        EXPECT_EQ(request->formatName, juce::String::fromUTF8(row.formatName));
        EXPECT_EQ(request->fileOrIdentifier, juce::String::fromUTF8(row.file));
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, RequestTest, ::testing::ValuesIn(requestTable));

TEST(ScanMessagesTest, ARequestIsTheTwoStringsEachEndedByNul)
{
    const auto message =
        ScanMessages::encodeRequest({"VST3", juce::String::fromUTF8("/plug-ins/\xc3\xa9.vst3")});
    // The path takes 17 bytes in UTF-8, so the whole message is 4 + 1 + 17 + 1 = 23 bytes.
    EXPECT_EQ(message, bytes(std::string("VST3\0/plug-ins/\xc3\xa9.vst3\0", 23)));
    const auto back = ScanMessages::decodeRequest(message);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->fileOrIdentifier, juce::String::fromUTF8("/plug-ins/\xc3\xa9.vst3"));
}

TEST(ScanMessagesTest, AReplyIsAListDocumentWithTheFrameworksFormat)
{
    juce::OwnedArray<juce::PluginDescription> types;
    types.add(new juce::PluginDescription(makeType("Gain", 4711)));
    types.add(new juce::PluginDescription(makeType("Silence", 4712)));

    const auto message = ScanMessages::encodeReply(types);
    const auto text = message.toString();
    // The reply text begins with the XML declaration, two CRLFs and the LIST root, and it holds no
    // NUL byte.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<LIST>")) << text;
    EXPECT_FALSE(text.containsChar('\0'));

    const auto reply = ScanMessages::decodeReply(message);
    ASSERT_NE(reply, nullptr);
    juce::OwnedArray<juce::PluginDescription> read;
    ScanMessages::readTypes(*reply, read);
    ASSERT_EQ(read.size(), 2);
    EXPECT_TRUE(read[0]->isDuplicateOf(*types[0]));
    EXPECT_TRUE(read[1]->isDuplicateOf(*types[1]));

    // An empty list still encodes to a LIST root with no children, and that decodes as a valid
    // reply.
    const auto empty = ScanMessages::decodeReply(ScanMessages::encodeReply({}));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getTagName(), "LIST");
    EXPECT_EQ(empty->getNumChildElements(), 0);
}

TEST(ScanMessagesTest, RepliesThatCannotBeTrustedAreRefused)
{
    juce::OwnedArray<juce::PluginDescription> types;
    types.add(new juce::PluginDescription(makeType("Gain", 4711)));
    const auto good = ScanMessages::encodeReply(types).toString().toStdString();

    // Every message here must be refused whole, with null and not a partial tree. This includes
    // the well-formed document whose DOCTYPE declares an entity.
    const std::pair<const char*, std::string> refused[] = {
        {"empty", std::string()},
        {"cut and padded with zeros", good.substr(0, good.size() / 2) + std::string(good.size() / 2, '\0')},
        {"cut short", good.substr(0, good.size() - 10)},
        {"cut inside the root's start tag", "<LIST"},
        {"cut after a child", good.substr(0, good.find("/>") + 2)},
        {"not XML", "just some words"},
        {"invalid UTF-8", "<LIST name=\"\xff\"/>"},
        {"document type with entities",
         "<?xml version=\"1.0\"?><!DOCTYPE LIST [<!ENTITY e \"x\">]><LIST>&e;</LIST>"},
        {"oversized", "<LIST>" + std::string(ScanMessages::maxReplyBytes, ' ') + "</LIST>"},
    };
    for (const auto& [description, message] : refused)
        EXPECT_EQ(ScanMessages::decodeReply(bytes(message)), nullptr) << description;
}

TEST(ScanMessagesTest, ChildrenThatAreNoPluginDescriptionsAreSkipped)
{
    // The root is named ANY, not LIST, and the reply is still accepted. Of its three children,
    // readTypes reads only the PLUGIN.
    const auto reply =
        ScanMessages::decodeReply(bytes("<ANY><PLUGIN name=\"Gain\" format=\"LADSPA\" file=\"/p/pair.so\" "
                                        "uniqueId=\"1267\"/><NOTE/><INSTRUMENT name=\"x\"/></ANY>"));
    ASSERT_NE(reply, nullptr);
    juce::OwnedArray<juce::PluginDescription> read;
    ScanMessages::readTypes(*reply, read);
    ASSERT_EQ(read.size(), 1) << "any root name is taken; the NOTE and the INSTRUMENT are not types";
    EXPECT_EQ(read[0]->name, "Gain");
}
