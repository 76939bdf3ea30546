#pragma once

#include <juce_core/juce_core.h>
#include <tl/expected.hpp>

#include <string>

namespace zavo::web
{

/** The mark of an upload folder that no slot has taken yet: a file in the folder, locked by
    the process that writes the upload for as long as the mark is there. The system releases
    the lock when that process ends, however it ends; so a folder whose mark nobody holds was
    left by a process that ended before a slot took its file (a host killed during an upload or
    its load). No saved project can name such a folder, and it may go.

    Threading: one thread at a time; isAbandoned from any thread. */
class UploadMarker
{
public:
    /** The mark's file name: no uploaded file is ever stored under it, since every one ends in
        ".cfg", ".wav" or ".zip". */
    static constexpr const char* fileName = ".upload-not-taken";

    /** Marks folder, which exists; or why it cannot be marked. */
    static tl::expected<UploadMarker, std::string> place(const juce::File& folder);
    /** Whether folder is marked and no process holds its mark. */
    [[nodiscard]] static bool isAbandoned(const juce::File& folder);

    UploadMarker(UploadMarker&& other) noexcept;
    UploadMarker& operator=(UploadMarker&& other) noexcept;
    UploadMarker(const UploadMarker&) = delete;
    UploadMarker& operator=(const UploadMarker&) = delete;
    /** Lets go of the mark, which stays in its folder. */
    ~UploadMarker();

    /** A slot took the folder's file: the mark goes. */
    void remove();

private:
    UploadMarker(int lockedDescriptor, juce::File markFile);
    void release();

    int descriptor = -1;
    juce::File file;
};

} // namespace zavo::web
