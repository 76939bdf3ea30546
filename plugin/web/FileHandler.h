#pragma once

#include <juce_core/juce_core.h>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>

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

/** The store of uploaded filter files: one folder per upload, each file directly inside it.

    Threading: called from several HTTP worker threads at once; each upload writes only into
    its own new folder. */
class FileHandler
{
public:
    struct SaveFilterFileArgs
    {
        std::string directoryName; ///< the upload folder's name, a plain name
        std::string content;       ///< the file's bytes
        std::string fileName;      ///< the name to store it under; reduced to a plain name
    };

    virtual ~FileHandler() = default;

    /** Stores one file in the upload folder (created when missing); the stored file, or why
        it is not there. Never writes outside that folder. */
    virtual tl::expected<juce::File, SaveFileError> saveFilterFile(SaveFilterFileArgs args) = 0;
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

    tl::expected<juce::File, SaveFileError> saveFilterFile(SaveFilterFileArgs args) override;
    void deleteFilter(const std::string& directoryName) override;
    [[nodiscard]] std::optional<std::string> uploadFolderNameOf(const juce::File& file) const override;
};

/** The plain file name a client's file name is reduced to: the text after its last "/" or
    "\", without control or NUL characters; empty when nothing usable is left (an empty name,
    "." or "..") or when the name is not valid UTF-8. */
std::optional<std::string> plainFileName(const std::string& sentName);

} // namespace zavo::web
