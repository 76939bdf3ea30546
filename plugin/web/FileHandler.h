#pragma once

#include <juce_core/juce_core.h>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zavo::web
{

/** Why an uploaded file could not be stored. */
struct SaveFileError
{
    enum class Kind : std::uint8_t
    {
        AppDataDirectoryFailed = 0,
        TargetFileFailed = 1,
        FilterDirectoryFailed = 2,
        WriteFailed = 3 ///< opened, but not all of it reached the disk (disk full, quota, I/O error)
    };
    Kind kind = Kind::TargetFileFailed;
    std::string message;
};

/** One uploaded file being written into its upload folder, piece by piece as it arrives.

    Threading: one thread at a time. */
class FilterFileWriter
{
public:
    /** Writes into target, opened already; targetText names it in messages. */
    FilterFileWriter(juce::File target, std::unique_ptr<juce::FileOutputStream> stream,
                     std::string targetText);

    /** Appends bytes; false once writing has failed (finish says why). */
    bool write(const char* data, std::size_t size);
    /** Bytes written so far. */
    [[nodiscard]] std::uint64_t size() const { return written; }
    /** Flushes and closes: the stored file, or why it is not whole (it must never be loaded
        as if it were). */
    tl::expected<juce::File, SaveFileError> finish();

private:
    juce::File target;
    std::unique_ptr<juce::FileOutputStream> stream;
    std::string targetText;
    std::uint64_t written = 0;
    bool failed = false;
};

/** The store of uploaded filter files: one folder per upload, each file directly inside it.

    Threading: called from several HTTP worker threads at once; each upload writes only into
    its own new folder. */
class FileHandler
{
public:
    virtual ~FileHandler() = default;

    /** Opens one file of the upload folder directoryName (a plain name; the folder is created
        when missing) for writing, emptied, under fileName reduced to a plain name; or why it
        cannot be opened. Never writes outside that folder. */
    virtual tl::expected<FilterFileWriter, SaveFileError> openFilterFile(const std::string& directoryName,
                                                                         const std::string& fileName) = 0;
    /** Deletes the upload folder with everything in it; a missing folder, or a name that is
        not a plain name, deletes nothing. */
    virtual void deleteFilter(const std::string& directoryName) = 0;
    /** The name of the upload folder that file lies directly in, when that folder lies
        directly in the store; empty for a file anywhere else. */
    [[nodiscard]] virtual std::optional<std::string> uploadFolderNameOf(const juce::File& file) const = 0;
};

/** The store in the user's application-data folder: "ZavoConvolver/filters/<upload>/<file>". */
class FilesystemFileHandler : public FileHandler
{
public:
    /** The folder that holds every upload folder (it may not exist yet). */
    [[nodiscard]] static juce::File storeFolder();

    /** Creates the upload folder directoryName (a plain name) with the store when missing: the
        folder, or why it cannot be created. */
    tl::expected<juce::File, SaveFileError> createUploadFolder(const std::string& directoryName);
    tl::expected<FilterFileWriter, SaveFileError> openFilterFile(const std::string& directoryName,
                                                                 const std::string& fileName) override;
    void deleteFilter(const std::string& directoryName) override;
    [[nodiscard]] std::optional<std::string> uploadFolderNameOf(const juce::File& file) const override;
};

/** The last part of a client's file name: the text after its last "/" or "\", without
    control or NUL characters, its bytes as sent. */
std::string lastNamePart(const std::string& sentName);
/** Whether text is well-formed UTF-8: no overlong form (such as C0 AF for "/"), no surrogate
    and nothing beyond U+10FFFF, which the framework would still decode into characters. */
bool isValidUtf8(std::string_view text);
/** The plain file name a client's file name is reduced to: its lastNamePart; empty when
    nothing usable is left (an empty name, "." or "..") or when it is not valid UTF-8. */
std::optional<std::string> plainFileName(const std::string& sentName);

} // namespace zavo::web
