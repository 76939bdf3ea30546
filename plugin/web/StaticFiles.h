#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zavo::web
{

/** The browser page's files as one ZIP archive, not owned: the bytes must outlive the server
    (the plug-in embeds them in its binary). Empty: the server has no page to deliver. */
struct PageArchive
{
    const void* data = nullptr;
    std::size_t size = 0;
};

/** The Content-Type for a path, by its extension ignoring case; "text/plain" for unknown
    extensions and for a path without one. */
std::string getMimeTypeForFilepath(const std::string& path);

/** The browser page's files, read from the archive once, each answered as the HTTP library would
    answer it, compressed for clients that accept it, but compressed only once. The library
    compresses every answer anew, at Brotli's slowest setting: the page's script alone took the
    host's CPU for more than half a second on every page load.

    Threading: construct on one thread; find() from any number of threads at once. */
class PageFiles
{
public:
    /** An answer: its bytes, their Content-Type, and their Content-Encoding ("" for none). */
    struct Answer
    {
        std::shared_ptr<const std::string> body;
        std::string mimeType;
        std::string contentEncoding;
    };

    /** Reads every file of the archive (not owned; only read here). */
    explicit PageFiles(const PageArchive& archive);

    /** The file of the first archive entry whose name ends with "public/" + path (compared
        case-sensitively), or nothing when there is none or it is empty (a folder entry). The
        path is only compared with entry names, never used as a file-system path. Compressed
        with Brotli when acceptEncoding names "br", else with gzip when it names "gzip", when its
        Content-Type is one the HTTP library compresses (text, JSON, JavaScript, SVG, XML). */
    [[nodiscard]] std::optional<Answer> find(const juce::String& path,
                                             const std::string& acceptEncoding) const;

private:
    struct File
    {
        juce::String entryName;
        std::shared_ptr<const std::string> content;
        mutable std::once_flag brotliOnce;
        mutable std::once_flag gzipOnce;
        mutable std::shared_ptr<const std::string> brotli;
        mutable std::shared_ptr<const std::string> gzip;
    };

    std::vector<std::unique_ptr<File>> files;
};

} // namespace zavo::web
