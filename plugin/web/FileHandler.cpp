/*
 * Stores uploaded filter files on disk, one folder per upload, under the user's application-data
 * store. Every name a client sent is reduced to one plain component by lastNamePart, isValidUtf8
 * and plainFileName before getChildFile sees it. openFilterFile creates the upload folder through
 * createUploadFolder, checks where the target lands, and hands an opened, emptied stream to a
 * FilterFileWriter. The caller then calls write as pieces arrive and finish once, which flushes
 * and closes the stream. deleteFilter and uploadFolderNameOf act only on folders that lie directly
 * in storeFolder.
 */
#include "FileHandler.h"

namespace zavo::web
{

namespace
{
// Buffer size given to each FileOutputStream opened for an upload.
constexpr int writeBufferBytes = 16384;

juce::File fromUtf8(const juce::File& folder, const std::string& name)
{
    // The explicit byte count makes the conversion take exactly the name's bytes, not stop at a
    // terminator.
    return folder.getChildFile(juce::String::fromUTF8(name.data(), static_cast<int>(name.size())));
}

/** A name that getChildFile cannot turn into another folder than the one it is given. */
bool isPlainName(const std::string& name)
{
    // True only when reduction changed nothing: "a/b" reduces to "b" and "..", "" or invalid UTF-8
    // give an empty optional, so all of these are false.
    return plainFileName(name) == name;
}
} // namespace

std::string lastNamePart(const std::string& sentName)
{
    const auto lastSeparator = sentName.find_last_of("/\\");
    // With no separator the whole name is kept; "dir\\x.wav" and "dir/x.wav" both give "x.wav".
    const auto lastPart = lastSeparator == std::string::npos ? sentName : sentName.substr(lastSeparator + 1);

    std::string name;
    // Bytes at or above 0x80 pass, so UTF-8 text survives; a name such as "a<TAB>b.cfg" becomes
    // "ab.cfg".
    for (const auto character : lastPart)
        if (static_cast<unsigned char>(character) >= 0x20 && character != 0x7f)
            name += character;
    return name;
}

bool isValidUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[at]);
        // Continuation bytes 80 to BF, the overlong leads C0 and C1, and leads from F5 up all get
        // length 0 and are rejected.
        const std::size_t length = lead < 0x80                    ? 1
                                   : lead >= 0xc2 && lead <= 0xdf ? 2
                                   : lead >= 0xe0 && lead <= 0xef ? 3
                                   : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                                  : 0;
        // The second test rejects a sequence cut off by the end of the text, such as a lone E2.
        if (length == 0 || text.size() - at < length)
            return false;
        for (std::size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80)
                return false;
        // Lead bytes C0 and C1 and these second-byte ranges rule out overlong forms, surrogates
        // and code points past U+10FFFF.
        const auto second = length > 1 ? static_cast<unsigned char>(text[at + 1]) : 0;
        // For example, ED A0 80 (a surrogate) fails on "second > 0x9f", while E2 82 AC passes
        // every test and advances at by 3.
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
            (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
            return false;
        at += length;
    }
    return true;
}

std::optional<std::string> plainFileName(const std::string& sentName)
{
    auto name = lastNamePart(sentName);
    // A name that reduces to "." or ".." would name the folder itself or its parent, so it is
    // refused like an empty one.
    if (name.empty() || name == "." || name == ".." || !isValidUtf8(name))
        return std::nullopt;
    return name;
}

juce::File FilesystemFileHandler::storeFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("ZavoConvolver")
        .getChildFile("filters");
}

FilterFileWriter::FilterFileWriter(juce::File file, std::unique_ptr<juce::FileOutputStream> output,
                                   std::string text)
    : target(std::move(file)), stream(std::move(output)), targetText(std::move(text))
{
}

bool FilterFileWriter::write(const char* data, std::size_t size)
{
    failed = failed || !stream->write(data, size) || stream->getStatus().failed();
    if (!failed)
        written += size;
    return !failed;
}

// Call once, after the last write: the stream is released here, which closes the file before its
// File is returned.
tl::expected<juce::File, SaveFileError> FilterFileWriter::finish()
{
    // A file cut short must never be loaded as if it were whole, so every step is checked.
    stream->flush();
    const auto status = stream->getStatus();
    stream.reset();
    if (failed || status.failed())
        return tl::make_unexpected(SaveFileError{
            SaveFileError::Kind::WriteFailed,
            "Failed to write target file: " + targetText +
                (status.failed() ? " (" + status.getErrorMessage().toStdString() + ")" : std::string())});
    return target;
}

tl::expected<juce::File, SaveFileError>
FilesystemFileHandler::createUploadFolder(const std::string& directoryName)
{
    using Kind = SaveFileError::Kind;

    // The store is created first, so it exists even when the upload name is then refused.
    const auto store = storeFolder();
    if (const auto created = store.createDirectory(); created.failed())
        return tl::make_unexpected(
            SaveFileError{Kind::AppDataDirectoryFailed,
                          "Error creating app data directory: " + created.getErrorMessage().toStdString()});

    // Checked before any join, so a name such as ".." or "a/b" never reaches getChildFile.
    if (!isPlainName(directoryName))
        return tl::make_unexpected(SaveFileError{
            Kind::FilterDirectoryFailed,
            "Error creating filter directory: not a plain folder name (" + directoryName + ")"});
    const auto folder = fromUtf8(store, directoryName);
    if (const auto created = folder.createDirectory(); created.failed())
        return tl::make_unexpected(
            SaveFileError{Kind::FilterDirectoryFailed,
                          "Error creating filter directory: " + created.getErrorMessage().toStdString() +
                              " (" + folder.getFileName().toStdString() + ")"});
    return folder;
}

tl::expected<FilterFileWriter, SaveFileError>
FilesystemFileHandler::openFilterFile(const std::string& directoryName, const std::string& fileName)
{
    using Kind = SaveFileError::Kind;

    const auto created = createUploadFolder(directoryName);
    if (!created)
        return tl::make_unexpected(created.error());
    const auto& folder = *created;
    const auto name = plainFileName(fileName);
    const auto target = name ? fromUtf8(folder, *name) : juce::File();
    // When reduction failed, the message shows the name as the client sent it.
    auto targetText = folder.getFileName().toStdString() + "/" + (name ? *name : fileName);
    // A second check after the join: the file must land directly in the upload folder.
    if (!name || target.getParentDirectory() != folder)
        return tl::make_unexpected(
            SaveFileError{Kind::TargetFileFailed, "Failed to open target file for writing: " + targetText});

    auto stream = std::make_unique<juce::FileOutputStream>(target, writeBufferBytes);
    // setPosition(0) and truncate empty any existing file of that name, so a shorter upload leaves
    // no tail of older bytes.
    if (!stream->openedOk() || !stream->setPosition(0) || stream->truncate().failed())
        return tl::make_unexpected(
            SaveFileError{Kind::TargetFileFailed, "Failed to open target file for writing: " + targetText});
    return FilterFileWriter(target, std::move(stream), std::move(targetText));
}

void FilesystemFileHandler::deleteFilter(const std::string& directoryName)
{
    // Only ever a folder directly in the store: a name such as ".." would reach far more.
    if (!isPlainName(directoryName))
        return;
    const auto folder = fromUtf8(storeFolder(), directoryName);
    // A link is removed itself, not the folder it points to; deleteRecursively(false) does not
    // follow links inside.
    if (folder.isSymbolicLink())
        folder.deleteFile();
    else if (folder.isDirectory())
        folder.deleteRecursively(false);
}

std::optional<std::string> FilesystemFileHandler::uploadFolderNameOf(const juce::File& file) const
{
    const auto folder = file.getParentDirectory();
    // For example, store/abc/x.wav gives "abc"; store/x.wav and store/a/b/x.wav give an empty
    // optional.
    if (folder.getParentDirectory() != storeFolder())
        return std::nullopt;
    return folder.getFileName().toStdString();
}

} // namespace zavo::web
