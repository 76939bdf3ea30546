// The page files answered from an archive over loopback, and the Content-Type table.
#include "StaticFiles.h"

#include "ContentDecoder.h"
#include "WebTestSupport.h"

#include <array>

using namespace zavo::test;
using zavo::web::getMimeTypeForFilepath;

namespace
{
/** An archive laid out as the page's build packs it: everything under "public/", folders
    included as empty entries, all dated as the build dates them (ZIP dates start in 1980). */
juce::MemoryBlock makePageArchive(const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    // One fixed timestamp inside the range a ZIP entry can record, given to every entry alike.
    const juce::Time packed(2000, 0, 1, 0, 0);
    juce::ZipFile::Builder builder;
    // The true argument makes each stream copy its entry's bytes, and the builder takes and
    // deletes each stream. Level 9 is the strongest compression. Empty content gives a zero-length
    // entry, which is how the folder names ending in "/" are stored.
    for (const auto& [name, content] : entries)
        builder.addEntry(new juce::MemoryInputStream(content.toRawUTF8(), content.getNumBytesAsUTF8(), true),
                         9, name, packed);
    juce::MemoryOutputStream archive;
    builder.writeToStream(archive, nullptr);
    return archive.getMemoryBlock();
}
} // namespace

TEST(StaticFilesTest, PageFilesAreFoundByTheEndOfTheirEntryNames)
{
    // Every name carries a prefix before "public/", and the rows below expect each file to be
    // found by the part after "public/": "/public/index.html" must not match.
    const auto archive = makePageArchive({
        {"../Source/WebEditor/public/", ""},
        {"../Source/WebEditor/public/assets/", ""},
        {"../Source/WebEditor/public/assets/index-1a2b.css", "body{}"},
        {"../Source/WebEditor/public/assets/index-1a2b.js", "run();"},
        {"../Source/WebEditor/public/assets/img/.gitignore", "*\n"},
        {"../Source/WebEditor/public/fonts/Face.otf", "OTTO"},
        {"../Source/WebEditor/public/fonts/Face-Regular.ttf", "true"},
        {"../Source/WebEditor/public/favicon.ico", "ico"},
        {"../Source/WebEditor/public/site.webmanifest", "{}"},
        {"../Source/WebEditor/public/index.html", "<html></html>"},
        {"../Source/WebEditor/public/empty.txt", ""},
    });
    // No audio backend, not the standalone app, no stop callback. The archive's bytes are handed
    // over by pointer and size, and archive is declared before harness so those bytes live as long
    // as the server.
    ServerHarness harness(std::make_shared<FakeConvolverBackend>(), nullptr, false, {},
                          {archive.getData(), archive.getSize()});
    harness.start();

    // An empty contentType means the row does not check that header.
    struct Row
    {
        std::string path;
        int status;
        std::string body;
        std::string contentType;
    };
    // "/" must answer with index.html, and a query string must not change the match. Folder
    // entries, empty entries, names differing only in case and paths that no entry ends with all
    // get 404 with an empty body. The last row shows the API still answers beside the page files:
    // the fake's slot 0 holds no file, so it reports null.
    const std::vector<Row> rows{
        {"/", 200, "<html></html>", "text/html"},
        {"/index.html", 200, "<html></html>", "text/html"},
        {"/index.html?from=bookmark", 200, "<html></html>", "text/html"},
        {"/assets/index-1a2b.css", 200, "body{}", "text/css"},
        {"/assets/index-1a2b.js", 200, "run();", "text/javascript"},
        {"/favicon.ico", 200, "ico", "image/vnd.microsoft.icon"},
        {"/site.webmanifest", 200, "{}", "application/json"},
        {"/fonts/Face.otf", 200, "OTTO", "font/otf"},
        {"/fonts/Face-Regular.ttf", 200, "true", "font/ttf"},
        {"/assets/img/.gitignore", 200, "*\n", "text/plain"},
        {"/assets/", 404, "", ""},    // a folder entry
        {"/assets", 404, "", ""},     // no entry ends so
        {"/empty.txt", 404, "", ""},  // an empty entry
        {"/INDEX.HTML", 404, "", ""}, // names compare case-sensitively
        {"/public/index.html", 404, "", ""},
        {"/missing.png", 404, "", ""},
        {"/apiary.png", 404, "", ""}, // an API path, whatever follows
        {"/api/v1/filter/0/files", 200, R"({"loadedFilterFile":null})", "application/json"},
    };

    auto client = harness.client();
    for (const auto& row : rows)
    {
        const auto result = client->Get(row.path.c_str());
        // A failed connection leaves no answer to check, so this row ends the test rather than
        // going on.
        ASSERT_TRUE(result) << row.path;
        EXPECT_EQ(result->status, row.status) << row.path;
        EXPECT_EQ(result->body, row.body) << row.path;
        if (!row.contentType.empty())
        {
            EXPECT_EQ(result->get_header_value("Content-Type"), row.contentType) << row.path;
        }
        // Every answer, the 404s included, must carry the allowed origin.
        EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), allowedOrigin) << row.path;
    }
    // The access log names the file without its leading slash. It is written after the answer goes
    // out, so the check waits for it.
    EXPECT_TRUE(harness.log->waitFor("Requested filepath: assets/index-1a2b.js"));
}

TEST(StaticFilesTest, PageFilesAreCompressedForTheEncodingsTheClientAccepts)
{
    // Long enough for compression to pay, and the same bytes every time it is asked for.
    juce::String script;
    for (int line = 0; line < 2000; ++line)
        script << "render(" << line << ");\n";
    const auto archive =
        makePageArchive({{"public/assets/index.js", script}, {"public/fonts/Face.ttf", script}});
    ServerHarness harness(std::make_shared<FakeConvolverBackend>(), nullptr, false, {},
                          {archive.getData(), archive.getSize()});
    harness.start();

    struct Row
    {
        const char* path;
        const char* acceptEncoding;
        const char* contentEncoding;
    };
    const Row rows[] = {
        {"/assets/index.js", "gzip, deflate, br", "br"},
        {"/assets/index.js", "gzip, deflate", "gzip"},
        {"/assets/index.js", "", ""},
        {"/assets/index.js", "identity", ""},
        {"/fonts/Face.ttf", "gzip, deflate, br", ""}, // fonts are not compressed, as the library does
    };
    auto client = harness.client();
    // With decompression off, the client hands back the encoded bytes as sent, so Content-Length
    // and the size ratio below can be checked.
    client->set_decompress(false);
    // Each row is asked twice, so the second request for the same file and encoding must pass
    // every check the first did.
    for (const auto& row : rows)
        for (int ask = 0; ask < 2; ++ask)
        {
            SCOPED_TRACE(std::string(row.path) + " for \"" + row.acceptEncoding + "\", ask " +
                         std::to_string(ask));
            httplib::Headers headers;
            // The "" row sends no Accept-Encoding header at all, while the "identity" row sends
            // one that names no compression; both must come back unencoded.
            if (*row.acceptEncoding != '\0')
                headers.emplace("Accept-Encoding", row.acceptEncoding);
            const auto result = client->Get(row.path, headers);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, 200);
            // A missing header reads as "", which is what the unencoded rows expect.
            EXPECT_EQ(result->get_header_value("Content-Encoding"), row.contentEncoding);
            EXPECT_EQ(result->get_header_value("Vary"), "Accept-Encoding");
            // Content-Length must count the bytes actually sent, which for a compressed answer is
            // the encoded size.
            EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(result->body.size()));

            std::string body = result->body;
            zavo::web::BodyAllowance uncounted;
            // The body is decoded only when a decoder comes back for the answer's coding;
            // otherwise it is compared as it arrived.
            if (const auto decoder = zavo::web::ContentDecoder::forCoding(
                    zavo::web::ContentDecoder::codingOf(row.contentEncoding), uncounted))
            {
                body.clear();
                std::string_view encoded = result->body;
                std::array<char, 64 * 1024> decoded;
                // Each step reads step.taken bytes of input and writes step.produced bytes into
                // the 64 KiB buffer. A step that does neither before the stream's end means the
                // input ran out early.
                while (!decoder->ended())
                {
                    const auto step = decoder->decode(encoded, decoded.data(), decoded.size());
                    ASSERT_EQ(step.outcome, zavo::web::ContentDecoder::Outcome::ok);
                    ASSERT_TRUE(step.taken > 0 || step.produced > 0) << "the answer is cut short";
                    encoded.remove_prefix(step.taken);
                    body.append(decoded.data(), step.produced);
                }
                // The script is 2000 short lines, about 28 KB, so its encoded form must come in
                // under about 7 KB.
                EXPECT_LT(result->body.size(), body.size() / 4);
            }
            EXPECT_EQ(body, script.toStdString());

            // HEAD with the same Accept-Encoding must report the same length as the GET, and it
            // must send no body.
            const auto head = client->Head(row.path, headers);
            ASSERT_TRUE(head);
            EXPECT_EQ(head->get_header_value("Content-Length"), result->get_header_value("Content-Length"));
            EXPECT_EQ(head->body, "");
        }
}

TEST(StaticFilesTest, WithoutAnArchiveEveryPageFileIsMissing)
{
    // No page archive is given, so the server holds no page files.
    ServerHarness harness(std::make_shared<FakeConvolverBackend>());
    harness.start();
    for (const auto* path : {"/", "/index.html", "/assets/index.js"})
    {
        const auto result = harness.client()->Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
        EXPECT_EQ(result->body, "") << path;
    }
}

TEST(StaticFilesTest, ContentTypesFollowTheExtensionIgnoringCase)
{
    // The type follows the text after the last dot of the file name, with case ignored. Unknown or
    // missing extensions give text/plain, so "a.wasm" and "README" do. "a.js.map" gives JSON
    // because only "map" counts. In "v1.2/README" the last dot comes before the final "/", so
    // there is no extension. The dot-only name ".gitignore" also gives text/plain.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"a.htm", "text/html"},
        {"a.html", "text/html"},
        {"a.txt", "text/plain"},
        {"a.jpg", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.svg", "image/svg+xml"},
        {"a.ico", "image/vnd.microsoft.icon"},
        {"a.json", "application/json"},
        {"a.png", "image/png"},
        {"a.css", "text/css"},
        {"a.js.map", "application/json"},
        {"assets/a.js", "text/javascript"},
        {"a.woff2", "font/woff2"},
        {"a.tar.gz", "application/gzip"},
        {"fonts/a.otf", "font/otf"},
        {"fonts/a.ttf", "font/ttf"},
        {"fonts/A.TTF", "font/ttf"},
        {"site.webmanifest", "application/json"},
        {"INDEX.HTML", "text/html"},
        {"a.Png", "image/png"},
        {"a.wasm", "text/plain"},
        {"README", "text/plain"},
        {"v1.2/README", "text/plain"}, // the dot lies in a folder name
        {".gitignore", "text/plain"},
    };
    for (const auto& [path, type] : rows)
        EXPECT_EQ(getMimeTypeForFilepath(path), type) << path;
}
