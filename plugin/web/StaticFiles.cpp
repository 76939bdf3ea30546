/*
 * Reads the page archive's entries once into shared, unchanging strings and answers lookups by the
 * end of their entry names. The Content-Type comes from the requested path's extension. For the
 * types the HTTP library would compress itself, find() hands out a Brotli or gzip copy instead,
 * built on first demand under a per-file once_flag so that concurrent lookups compress each file
 * at most once and then share the result. When compression fails, the uncompressed body is
 * answered.
 */
#include "StaticFiles.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

namespace zavo::web
{

namespace
{
// Keys are lower case and getMimeForExtension lowers the extension before looking it up, so ".PNG"
// finds "image/png"; the static local is built once, on first call.
const std::map<juce::String, std::string>& mimeMap()
{
    static const std::map<juce::String, std::string> map{
        {".htm", "text/html"},
        {".html", "text/html"},
        {".txt", "text/plain"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".css", "text/css"},
        {".map", "application/json"},
        {".js", "text/javascript"},
        {".woff2", "font/woff2"},
        {".gz", "application/gzip"},
        {".otf", "font/otf"},
        // The page's fonts are TrueType files.
        {".ttf", "font/ttf"},
        {".webmanifest", "application/json"},
    };
    return map;
}

/** The Content-Types whose answers the HTTP library compresses. */
bool isCompressedByTheLibrary(const std::string& mimeType)
{
    static const std::set<std::string> others{"image/svg+xml",        "application/javascript",
                                              "application/json",     "application/xml",
                                              "application/protobuf", "application/xhtml+xml"};
    // rfind at position 0 is a prefix test: "text/css" passes, "text/event-stream" is excluded by
    // name, and other types pass only if listed.
    return (mimeType.rfind("text/", 0) == 0 && mimeType != "text/event-stream") || others.count(mimeType) > 0;
}

/** At the settings the HTTP library uses; nothing when compression fails. */
std::shared_ptr<const std::string> compressWithBrotli(const std::string& content)
{
    // Sized to the encoder's worst case so that one call always has room; size goes in as the
    // capacity and comes back as the bytes written, which the resize below keeps.
    std::string compressed(BrotliEncoderMaxCompressedSize(content.size()), '\0');
    auto size = compressed.size();
    if (BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE,
                              content.size(), reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                              reinterpret_cast<std::uint8_t*>(compressed.data())) == BROTLI_FALSE)
        return nullptr;
    compressed.resize(size);
    return std::make_shared<const std::string>(std::move(compressed));
}

std::shared_ptr<const std::string> compressWithGzip(const std::string& content)
{
    z_stream stream{};
    // 15 + 16: the largest window, with the gzip wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return nullptr;
    // deflateBound bounds the whole input, so a single deflate with Z_FINISH can end the stream;
    // any result other than Z_STREAM_END means it did not, and nothing is returned.
    std::string compressed(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    const auto result = deflate(&stream, Z_FINISH);
    // total_out is read before deflateEnd frees the stream, and deflateEnd runs on both outcomes
    // once init succeeded.
    compressed.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return nullptr;
    return std::make_shared<const std::string>(std::move(compressed));
}

std::string getMimeForExtension(const juce::String& extension)
{
    const auto& map = mimeMap();
    const auto found = map.find(extension.toLowerCase());
    return found != map.end() ? found->second : "text/plain";
}
} // namespace

std::string getMimeTypeForFilepath(const std::string& path)
{
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    // A dot before the last slash belongs to a folder, so "a.b/readme" gives "text/plain", while
    // "js/app.JS" looks up ".JS" and gives "text/javascript".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "text/plain";
    return getMimeForExtension(juce::String::fromUTF8(path.substr(dot).c_str()));
}

PageFiles::PageFiles(const PageArchive& archive)
{
    // Leaves the list empty, so every find() answers nothing.
    if (archive.data == nullptr || archive.size == 0)
        return;

    juce::MemoryInputStream archiveStream(archive.data, archive.size, false);
    juce::ZipFile zip(archiveStream);
    for (int index = 0; index < zip.getNumEntries(); ++index)
    {
        const std::unique_ptr<juce::InputStream> entryStream(zip.createStreamForEntry(index));
        juce::MemoryBlock content;
        // Zero bytes read covers folder entries and empty files alike; both are skipped, so find()
        // never answers an empty body.
        if (entryStream == nullptr || entryStream->readIntoMemoryBlock(content) == 0)
            continue; // a folder, or nothing to deliver
        // Each File is held by pointer because its once_flags cannot be moved or copied, which a
        // vector of values would need.
        auto file = std::make_unique<File>();
        file->entryName = zip.getEntry(index)->filename;
        file->content = std::make_shared<const std::string>(static_cast<const char*>(content.getData()),
                                                            content.getSize());
        files.push_back(std::move(file));
    }
}

std::optional<PageFiles::Answer> PageFiles::find(const juce::String& path,
                                                 const std::string& acceptEncoding) const
{
    // A suffix test: "index.html" matches an entry "dist/public/index.html", and the first such
    // entry in archive order wins.
    const auto searched = "public/" + path;
    const auto found =
        std::find_if(files.begin(), files.end(),
                     [&searched](const auto& file) { return file->entryName.endsWith(searched); });
    if (found == files.end())
        return std::nullopt;

    const auto& file = **found;
    Answer answer{file.content, getMimeTypeForFilepath(path.toStdString()), {}};
    if (!isCompressedByTheLibrary(answer.mimeType))
        return answer;
    // "br" is preferred whenever the header contains it; if Brotli then fails, gzip is not tried
    // and the body goes out uncompressed.
    if (acceptEncoding.find("br") != std::string::npos)
    {
        // Concurrent callers wait until the first compression ends; a failed one leaves nullptr
        // and is never retried for this file.
        std::call_once(file.brotliOnce, [&file] { file.brotli = compressWithBrotli(*file.content); });
        if (file.brotli != nullptr)
            return Answer{file.brotli, answer.mimeType, "br"};
    }
    else if (acceptEncoding.find("gzip") != std::string::npos)
    {
        std::call_once(file.gzipOnce, [&file] { file.gzip = compressWithGzip(*file.content); });
        if (file.gzip != nullptr)
            return Answer{file.gzip, answer.mimeType, "gzip"};
    }
    return answer;
}

} // namespace zavo::web
