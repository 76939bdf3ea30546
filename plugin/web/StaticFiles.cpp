#include "StaticFiles.h"

#include <map>

namespace zavo::web
{

namespace
{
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
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "text/plain";
    return getMimeForExtension(juce::String::fromUTF8(path.substr(dot).c_str()));
}

std::optional<juce::MemoryBlock> readPageFile(const PageArchive& archive, const juce::String& path)
{
    if (archive.data == nullptr || archive.size == 0)
        return std::nullopt;

    juce::MemoryInputStream archiveStream(archive.data, archive.size, false);
    juce::ZipFile zip(archiveStream);
    const auto searched = "public/" + path;
    for (int index = 0; index < zip.getNumEntries(); ++index)
    {
        const auto* entry = zip.getEntry(index);
        if (!entry->filename.endsWith(searched))
            continue;

        const std::unique_ptr<juce::InputStream> entryStream(zip.createStreamForEntry(index));
        juce::MemoryBlock content;
        if (entryStream == nullptr || entryStream->readIntoMemoryBlock(content) == 0)
            return std::nullopt;
        return content;
    }
    return std::nullopt;
}

} // namespace zavo::web
