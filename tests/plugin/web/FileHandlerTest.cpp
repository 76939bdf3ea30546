// The upload store on the file system and the upload folder names.
#include "FileHandler.h"
#include "TestSupport.h"
#include "TimestampSource.h"
#include "WebTestSupport.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <set>

using namespace zavo::test;
using zavo::web::FilesystemFileHandler;
using zavo::web::SaveFileError;

namespace
{
// Each test starts with no store and no files beside it, so files left by earlier tests or runs
// cannot change results such as the count of three entries checked below.
class FileHandlerTest : public ::testing::Test
{
protected:
    // Deleting the store's parent, not only the store, also removes siblings such as keep.txt that
    // OnlyUploadFoldersAreEverDeleted puts next to the store.
    void SetUp() override { store.getParentDirectory().deleteRecursively(); }

    /** One file written whole, in pieces as an upload arrives. */
    tl::expected<juce::File, SaveFileError> save(const std::string& folder, const std::string& content,
                                                 const std::string& name)
    {
        // A refused folder or name returns the open error at once, before any content is written.
        auto writer = handler.openFilterFile(folder, name);
        if (!writer)
            return tl::make_unexpected(writer.error());
        // Contents of up to 1000 bytes go in 3-byte pieces, so even "RIFF....WAVE" (12 bytes)
        // arrives in four writes and their joining is tested; larger contents go in 64 KiB pieces,
        // so the 3 MiB file below takes 48 writes.
        const std::size_t piece = content.size() > 1000 ? 64 * 1024 : 3;
        // The loop stops at the first failed write but still calls finish, so a write error
        // reaches the caller through finish's result.
        for (std::size_t at = 0; at < content.size(); at += piece)
            if (!writer->write(content.data() + at, std::min(piece, content.size() - at)))
                break;
        return writer->finish();
    }

    // Members are initialised in declaration order, so store is set before handler is built; saved
    // files are expected directly below this folder.
    const juce::File store = FilesystemFileHandler::storeFolder();
    FilesystemFileHandler handler;
};
} // namespace

TEST_F(FileHandlerTest, TheStoreLiesInTheUserApplicationDataFolder)
{
    // The store is expected at .config/ZavoConvolver/filters below the test home.
    EXPECT_EQ(store, getTestHome().getChildFile(".config/ZavoConvolver/filters"));
}

TEST_F(FileHandlerTest, NamesAreReducedToPlainFileNames)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows{
        {"room.wav", "room.wav"},
        {"../../x.wav", "x.wav"},
        {"/etc/x.wav", "x.wav"},
        {"C:\\filters\\x.wav", "x.wav"},
        {std::string("a\0b\x1f\x7f.wav", 9), "ab.wav"},
        {"Raum \xc3\xbc.cfg", "Raum \xc3\xbc.cfg"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"a/..", std::nullopt},
        {"folder/", std::nullopt},
        {"\x01\x02", std::nullopt},
        {"bad \xff.wav", std::nullopt}, // not UTF-8
        {"\xf0\x9f\x8e\xb5.wav", "\xf0\x9f\x8e\xb5.wav"},
        {"a\xc0\xaf"
         "b.wav",
         std::nullopt},                             // "/" in an overlong form
        {"\xe0\x80\xae\xe0\x80\xae", std::nullopt}, // ".." in overlong forms
        {"\xed\xa0\x80.wav", std::nullopt},         // a surrogate
        {"\xf4\x90\x80\x80.wav", std::nullopt},     // past U+10FFFF
        {"cut \xc3", std::nullopt},
    };
    // The sent name goes with each failure, so the failing row can be told apart.
    for (const auto& [sent, plain] : rows)
        EXPECT_EQ(zavo::web::plainFileName(sent), plain) << sent;
}

TEST_F(FileHandlerTest, FilesLandDirectlyInTheirUploadFolderAndNowhereElse)
{
    // The folder name is used as given, while the file name is reduced, so "../../x.wav" lands as
    // upload-1/x.wav.
    const auto saved = save("upload-1", "RIFF....WAVE", "../../x.wav");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, store.getChildFile("upload-1/x.wav"));
    EXPECT_EQ(saved->loadFileAsString(), "RIFF....WAVE");
    // Opened again, the file is written anew.
    ASSERT_TRUE(save("upload-1", "RIFF", "x.wav"));
    // The path returned by the first save now reads "RIFF": the second save truncated that same
    // file instead of appending to it.
    EXPECT_EQ(saved->loadFileAsString(), "RIFF");
    // A file lying directly in an upload folder maps back to that folder's name.
    EXPECT_EQ(handler.uploadFolderNameOf(*saved), std::optional<std::string>("upload-1"));

    // Folder names that would lead out of the store are refused, and nothing is written.
    for (const std::string folder : {"..", ".", "", "a/b", "../upload-2"})
    {
        // Each of these folder names is empty, names the store or its parent, or holds a
        // separator, so the open fails at the folder step.
        const auto refused = handler.openFilterFile(folder, "x.wav");
        ASSERT_FALSE(refused) << folder;
        // FilterDirectoryFailed marks the folder step; a bad file name in a good folder fails
        // later, with TargetFileFailed, as the next checks show.
        EXPECT_EQ(refused.error().kind, SaveFileError::Kind::FilterDirectoryFailed) << folder;
    }
    const auto noName = handler.openFilterFile("upload-1", "..");
    ASSERT_FALSE(noName);
    EXPECT_EQ(noName.error().kind, SaveFileError::Kind::TargetFileFailed);
    // The message names the folder and the name as sent, "..", not a reduced form of it.
    EXPECT_EQ(noName.error().message, "Failed to open target file for writing: upload-1/..");

    // The search runs recursively from the store's parent, so exactly three entries mean that no
    // refused open left a folder or file anywhere.
    EXPECT_EQ(store.getParentDirectory().findChildFiles(juce::File::findFilesAndDirectories, true).size(), 3)
        << "filters, upload-1 and x.wav only";
}

TEST_F(FileHandlerTest, AFileCutShortIsReportedNeverReturned)
{
    // As on a full disk: the file stops growing while it is written.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored above, so a write past RLIMIT_FSIZE fails with an error instead of ending
    // the test process; the current limits are kept so they can be restored.
    rlimit fileSize{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &fileSize), 0);
    rlimit small = fileSize;
    // 1 << 20 is 1 MiB, a third of the 3 << 20 bytes written below, so a write fails partway
    // through.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto saved = save("upload-1", std::string(3 << 20, 'x'), "big.wav");
    // The limit is restored before any assertion, since a failed ASSERT leaves the test at once
    // and would keep the whole process limited.
    setrlimit(RLIMIT_FSIZE, &fileSize);

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, SaveFileError::Kind::WriteFailed);
    // rfind with position 0 returns 0 only when the message starts with this text; whatever detail
    // follows it is left open.
    EXPECT_EQ(saved.error().message.rfind("Failed to write target file: upload-1/big.wav", 0), 0u)
        << saved.error().message;
}

TEST_F(FileHandlerTest, OnlyUploadFoldersAreEverDeleted)
{
    ASSERT_TRUE(save("upload-1", "x", "x.wav"));
    // keep.txt lies beside the store, not in it, so no deletion through the handler may remove it.
    const auto sibling = store.getSiblingFile("keep.txt");
    ASSERT_TRUE(sibling.replaceWithText("keep"));

    // None of these names is an existing upload folder, so none of them may delete anything,
    // whether it climbs out of the store, names the store itself or is missing.
    for (const std::string name : {"..", ".", "", "../ZavoConvolver", "missing"})
        handler.deleteFilter(name);
    EXPECT_TRUE(store.getChildFile("upload-1/x.wav").existsAsFile());
    EXPECT_TRUE(sibling.existsAsFile());

    handler.deleteFilter("upload-1");
    EXPECT_FALSE(store.getChildFile("upload-1").exists());
    // Deleting an upload folder leaves the store folder itself in place.
    EXPECT_TRUE(store.isDirectory());

    // Files not lying directly in an upload folder of the store belong to someone else.
    EXPECT_FALSE(handler.uploadFolderNameOf(sibling));
    EXPECT_FALSE(handler.uploadFolderNameOf(store.getChildFile("loose.wav")));
    EXPECT_FALSE(handler.uploadFolderNameOf(store.getChildFile("a/b/c.wav")));
    // A path of the same shape, but under the test home rather than the store, is not an upload
    // file either.
    EXPECT_FALSE(handler.uploadFolderNameOf(getTestHome().getChildFile("filters/a/c.wav")));
}

// The 100 names are made in a quick loop, so they must differ even when made within the same clock
// reading, and each must pass isUploadFolderName.
TEST(TimestampSourceTest, NamesCarryTheTimeAndAreUnique)
{
    zavo::web::SystemClockTimestampSource source;
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i)
    {
        const auto name = source.create();
        EXPECT_TRUE(isUploadFolderName(name)) << name;
        names.insert(name);
    }
    // A set of 100 entries shows that no two of the 100 names were equal.
    EXPECT_EQ(names.size(), 100u);
    // A name starts with the current year in four digits, as %Y formats it.
    const auto year = juce::Time::getCurrentTime().formatted("%Y").toStdString();
    EXPECT_EQ(source.create().substr(0, 4), year);
}
