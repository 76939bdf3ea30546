#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>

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

/** The content of the first archive entry whose name ends with "public/" + path (compared
    case-sensitively); empty when there is none, or when it is empty (a folder entry). The
    path is only compared with entry names, never used as a file-system path. Any thread: the
    archive is opened anew for every call. */
std::optional<juce::MemoryBlock> readPageFile(const PageArchive& archive, const juce::String& path);

} // namespace zavo::web
