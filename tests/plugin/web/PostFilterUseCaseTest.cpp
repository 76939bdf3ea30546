// The upload route over loopback with a real multipart client, on a convolver whose load
// outcome the test scripts: which file is chosen, what is stored where, the answers, and
// which upload folders stay.
#include "TestSupport.h"
#include "UploadMarker.h"
#include "WebTestSupport.h"

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <csignal>

using namespace zavo::test;
using zavo::web::LoadFilterError;

namespace
{
/** Loads as the fake does, unless the test has scripted a failure: a load that outlives its
    wait goes on until the test ends it (endLateLoad) or drops it, as closing the plug-in would. */
class ScriptedLoadBackend : public FakeConvolverBackend
{
public:
    // With a failure scripted, the fake never loads: a Timeout keeps the load's end callback for
    // later, any other kind calls the callback with the error at once, and both return the error
    // to the caller. With nothing scripted the fake loads as usual.
    LoadOutcome loadFilterFile(int filterId, const juce::File& file, LoadEnded whenEnded = {}) override
    {
        {
            // outcomeMutex guards outcome and lateLoad, which loads read while the test sets or
            // clears them.
            const std::lock_guard lock(outcomeMutex);
            // The callback is kept, not called, so the upload sees only the timeout and learns how
            // the load ended only through endLateLoad or dropLateLoad.
            if (outcome && outcome->kind == LoadFilterError::Kind::Timeout)
                lateLoad = {filterId, file, std::move(whenEnded)};
            else if (outcome && whenEnded)
                whenEnded(tl::make_unexpected(*outcome));
            if (outcome)
                return tl::make_unexpected(*outcome);
        }
        // The lock's scope has ended, so the fake's own load runs without outcomeMutex held.
        return FakeConvolverBackend::loadFilterFile(filterId, file, std::move(whenEnded));
    }

    // The outcome holds for every load until the next call, so tests script it just before an
    // upload and pass nullopt right after.
    void script(std::optional<LoadFilterError> next)
    {
        const std::lock_guard lock(outcomeMutex);
        outcome = std::move(next);
    }

    /** Ends the load that outlived its wait: the slot takes its file, or keeps what it held. */
    void endLateLoad(bool succeeds)
    {
        LateLoad late;
        {
            const std::lock_guard lock(outcomeMutex);
            // The late load is taken and cleared under the lock, so it is ended at most once and
            // its callback runs without the lock held.
            late = std::exchange(lateLoad, {});
        }
        // Fails the test when no timed-out load is waiting, such as on a second call for the same
        // load.
        ASSERT_TRUE(late.whenEnded);
        // On success the fake loads the file into the slot and reports through the kept callback;
        // otherwise the callback gets a LoadFailed error and the slot keeps what it held.
        if (succeeds)
            FakeConvolverBackend::loadFilterFile(late.filterId, late.file, std::move(late.whenEnded));
        else
            late.whenEnded(
                tl::make_unexpected(LoadFilterError{LoadFilterError::Kind::LoadFailed, "refused"}));
    }

    /** Drops the load that outlived its wait without ending it. */
    void dropLateLoad()
    {
        const std::lock_guard lock(outcomeMutex);
        // Resetting destroys the callback without calling it, so the upload is never told how its
        // load ended.
        lateLoad = {};
    }

private:
    // Holds what a timed-out load needs to be ended later: the slot, the file and the callback.
    struct LateLoad
    {
        int filterId = 0;
        juce::File file;
        LoadEnded whenEnded;
    };

    std::mutex outcomeMutex;
    // nullopt lets loads through to the fake.
    std::optional<LoadFilterError> outcome;
    LateLoad lateLoad;
};

// The expected body of a successful upload: fixed bypass fields and the name of the file the slot
// loaded.
std::string created(const std::string& loaded)
{
    return zavo::web::dumpJson(
        nlohmann::json{{"isBypassChangeEnabled", true}, {"isBypassed", false}, {"loadedFilterFile", loaded}});
}

// The expected body of a refused upload, a JSON object holding only the message.
std::string messageBody(const std::string& message)
{
    return zavo::web::dumpJson(nlohmann::json{{"message", message}});
}

class PostFilterUseCaseTest : public ::testing::Test
{
protected:
    // The test programs share one HOME when run as a whole: every test starts with no store.
    void SetUp() override
    {
        // Deleting the store's parent also removes files placed beside the store; the server
        // starts only after the cleanup.
        zavo::web::FilesystemFileHandler::storeFolder().getParentDirectory().deleteRecursively();
        harness.start();
    }

    // Posts the parts as multipart/form-data to the slot's route, so slot 4 posts to
    // /api/v1/filter/4/files.
    httplib::Result upload(int slot, const httplib::MultipartFormDataItems& parts)
    {
        return harness.client()->Post(("/api/v1/filter/" + std::to_string(slot) + "/files").c_str(), parts);
    }

    /** The folder a successful upload into slot made: the folder of the slot's file now. */
    std::string folderOfSlot(int slot) const
    {
        // An empty string when the slot holds no file.
        const auto file = backend->loadedFilter(slot);
        return file ? file->getParentDirectory().getFileName().toStdString() : std::string();
    }

    // Declared before harness, so it exists when the harness is built; the test scripts it while
    // the server loads through it.
    std::shared_ptr<ScriptedLoadBackend> backend = std::make_shared<ScriptedLoadBackend>();
    ServerHarness harness{backend};
};
} // namespace

TEST_F(PostFilterUseCaseTest, StoresTheFilterFilesAndLoadsTheFirstConfigurationElseTheFirstFile)
{
    // One upload: the parts sent, the file expected to load and the names expected in the new
    // folder, in the order filesIn lists them.
    struct Row
    {
        const char* what;
        httplib::MultipartFormDataItems parts;
        std::string loaded;
        std::vector<std::string> stored;
    };
    // A .cfg is loaded wherever it comes among the parts, else the first kept file; only a
    // non-empty name with a lower-case .cfg, .wav or .zip ending is kept, and a part named "file"
    // is skipped whatever its name.
    const std::vector<Row> rows{
        {"configuration first",
         {filePart("room_48.cfg", "cfg"), filePart("left.wav", "L"), filePart("right.wav", "R")},
         "room_48.cfg",
         {"left.wav", "right.wav", "room_48.cfg"}},
        {"configuration last",
         {filePart("left.wav", "L"), filePart("right.wav", "R"), filePart("room_48.cfg", "cfg")},
         "room_48.cfg",
         {"left.wav", "right.wav", "room_48.cfg"}},
        {"no configuration",
         {filePart("left.wav", "L"), filePart("ir.zip", "Z")},
         "left.wav",
         {"ir.zip", "left.wav"}},
        {"wrong and upper-case extensions dropped",
         {filePart("IR.WAV", "x"), filePart(".wav", "x"), filePart("notes.txt", "x"), filePart("a.Cfg", "x"),
          filePart("kept.wav", "x")},
         "kept.wav",
         {"kept.wav"}},
        {"other part names ignored",
         {{"file", "x", "other.cfg", "application/octet-stream"}, filePart("mine.wav", "x")},
         "mine.wav",
         {"mine.wav"}},
        {"same name twice",
         {filePart("dup.wav", "first"), filePart("dup.wav", "second")},
         "dup.wav",
         {"dup.wav"}},
    };

    for (const auto& row : rows)
    {
        // Every row posts to slot 4, so each upload replaces the one from the row before.
        const auto result = upload(4, row.parts);
        ASSERT_TRUE(result) << row.what;
        EXPECT_EQ(result->status, 201) << row.what;
        EXPECT_EQ(result->body, created(row.loaded)) << row.what;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << row.what;

        // Each upload replaced the slot's previous one, whose folder went with it.
        const auto folders = uploadFolders();
        // A single folder left shows that the replaced upload's folder was deleted together with
        // its slot entry.
        ASSERT_EQ(folders.size(), 1u) << row.what;
        EXPECT_TRUE(isUploadFolderName(folders[0])) << folders[0];
        EXPECT_EQ(folderOfSlot(4), folders[0]) << row.what;
        EXPECT_EQ(filesIn(folders[0]), row.stored) << row.what;
    }

    // The second of two parts with one name is the one kept.
    EXPECT_EQ(backend->loadedFilter(4)->loadFileAsString(), "second");
}

TEST_F(PostFilterUseCaseTest, FileNamesAreReducedToPlainNamesInsideTheNewFolder)
{
    const auto outside = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getNonexistentChildFile("zavo-upload-outside", ".wav");
    struct Row
    {
        std::string sent;
        std::string stored;
        std::string logged;
    };
    // Each row holds the name sent, the name stored and the name as logged: the log keeps the full
    // sent name with control bytes written as \xNN, while the stored name drops the path and those
    // bytes.
    const std::vector<Row> rows{
        {"../../x.wav", "x.wav", "../../x.wav"},
        {outside.getFullPathName().toStdString(), outside.getFileName().toStdString(),
         outside.getFullPathName().toStdString()},
        {"..\\..\\win.wav", "win.wav", "..\\..\\win.wav"},
        {"a\tb\x01\x7f.wav", "ab.wav", "a\\x09b\\x01\\x7f.wav"},
    };

    for (const auto& row : rows)
    {
        const auto result = upload(2, {filePart(row.sent, "content")});
        ASSERT_TRUE(result) << row.sent;
        EXPECT_EQ(result->status, 201) << row.sent;
        EXPECT_EQ(result->body, created(row.stored)) << row.sent;
        const auto folders = uploadFolders();
        ASSERT_EQ(folders.size(), 1u) << row.sent;
        EXPECT_EQ(filesIn(folders[0]), std::vector<std::string>{row.stored}) << row.sent;
        // "content" is 7 bytes long, hence file length 7 in the logged line.
        EXPECT_TRUE(harness.log->contains("file length: 7\nfile name: " + row.logged + "\n")) << row.sent;
    }

    // None of the names led a write outside the new folder: not to the temp path, beside the store
    // or into the home.
    EXPECT_FALSE(outside.exists());
    EXPECT_FALSE(zavo::web::FilesystemFileHandler::storeFolder().getSiblingFile("x.wav").exists());
    EXPECT_FALSE(getTestHome().getChildFile("x.wav").exists());
}

TEST_F(PostFilterUseCaseTest, RequestsWithoutAFilterFileAreRefusedAndStoreNothing)
{
    // No request holds a keepable file: a form field only, wrong or upper-case extensions, an
    // empty stem, names that reduce to nothing, or a .wav under the part name "file".
    const std::vector<httplib::MultipartFormDataItems> requests{
        {{"note", "a form field, not a file", "", ""}},
        {filePart("IR.WAV", "x")},
        {filePart(".wav", "x"), filePart("x.txt", "x")},
        {filePart("folder/", "x"), filePart("../..", "x"), filePart("/", "x")},
        {{"file", "x", "x.wav", "application/octet-stream"}},
    };
    for (const auto& parts : requests)
    {
        const auto result = upload(0, parts);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400);
        EXPECT_EQ(result->body,
                  messageBody("no filter files with valid extension (.cfg;.wav;.zip) uploaded"));
    }
    // Refused requests leave no upload folder behind and the slot empty.
    EXPECT_TRUE(uploadFolders().empty());
    EXPECT_FALSE(backend->loadedFilter(0));
}

TEST_F(PostFilterUseCaseTest, MalformedOrUnstorableUploadsAreRefusedWithAMessageAndStoreNothing)
{
    // part builds one section for the boundary "zavo", with an empty line between its headers and
    // its content.
    const auto part = [](const std::string& headers, const std::string& content)
    { return "--zavo\r\n" + headers + "\r\n" + content + "\r\n"; };
    const auto file = [](const std::string& name)
    { return "Content-Disposition: form-data; name=\"files[]\"; filename=\"" + name + "\"\r\n"; };
    const std::string end = "--zavo--\r\n";
    // 251 bytes plus ".wav" make 255, the longest name taken; "n" + longest below makes 256.
    const std::string longest = std::string(251, 'n') + ".wav";
    ASSERT_EQ(longest.size(), 255u);
    struct Row
    {
        const char* what;
        std::string contentType;
        std::string body;
        int status;
        std::string message;
    };
    // The bodies are sent as written, including forms a client library would not produce; rows
    // that put a good file first show that the whole upload is refused, not only the bad part.
    const std::vector<Row> rows{
        {"a file name over 255 bytes, after a good file", "multipart/form-data; boundary=zavo",
         part(file("good.wav"), "x") + part(file("n" + longest), "x") + end, 400,
         "file name longer than 255 bytes"},
        {"a part header line the form cannot read", "multipart/form-data; boundary=zavo",
         part(file("a.wav") + "X-Long: " + std::string(9000, 'l') + "\r\n", "x") + end, 400,
         "malformed multipart/form-data body"},
        {"a body that ends inside a file", "multipart/form-data; boundary=zavo",
         "--zavo\r\n" + file("a.wav") + "\r\ncontent, and then nothing", 400,
         "malformed multipart/form-data body"},
        {"no boundary", "multipart/form-data", part(file("a.wav"), "x") + end, 400,
         "malformed multipart/form-data body"},
        // C0 AF is "/" written in two bytes: read as such, it would lead into a folder.
        {"an overlong \"/\" in a file name", "multipart/form-data; boundary=zavo",
         part(file("a\xc0\xaf"
                   "b.wav"),
              "x") +
             end,
         400, "file name is not valid UTF-8"},
        {"a file name that is not UTF-8, after a good file", "multipart/form-data; boundary=zavo",
         part(file("good.wav"), "x") + part(file("caf\xe9.wav"), "x") + end, 400,
         "file name is not valid UTF-8"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A raw connection sends the request bytes exactly as given, with Content-Length set from
        // the body.
        RawSocket connection;
        ASSERT_TRUE(connection.connect(harness.server.port()));
        ASSERT_TRUE(connection.send(
            "POST /api/v1/filter/0/files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + row.contentType +
            "\r\nContent-Length: " + std::to_string(row.body.size()) + "\r\n\r\n" + row.body));
        // The status line, up to the first CRLF, must be 400 Bad Request for each row.
        const auto answer = connection.readAnswer(3000);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")),
                  "HTTP/1.1 " + std::to_string(row.status) + " Bad Request");
        // The answer's body starts after the first empty line.
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), messageBody(row.message)) << answer;
        EXPECT_TRUE(uploadFolders().empty());
        EXPECT_FALSE(backend->loadedFilter(0));
    }

    // The longest name the file system stores is taken.
    const auto result = upload(0, {filePart(longest, "x")});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 201);
    // The 255-byte name is stored and loaded.
    EXPECT_EQ(result->body, created(longest));
}

TEST_F(PostFilterUseCaseTest, EachLoadOutcomeKeepsOrRemovesTheNewFolderButNeverThePreviousOne)
{
    // The slot's first upload gives it a file whose folder no failed load may touch.
    ASSERT_EQ(upload(1, {filePart("before.wav", "x")})->status, 201);
    const auto previous = folderOfSlot(1);

    using Kind = LoadFilterError::Kind;
    struct Row
    {
        Kind kind;
        const char* backendMessage;
        int status;
        const char* message;
        bool newFolderKept;
    };
    // Only LoadFailed and Replaced pass the backend's message through; ResultUnknown and Timeout
    // answer with the server's own message, and only after a Timeout is the new folder kept.
    const std::vector<Row> rows{
        {Kind::LoadFailed, "Failed loading: wav file three.wav is multichannel.", 400,
         "Failed loading: wav file three.wav is multichannel.", false},
        {Kind::ResultUnknown, "File loading failed: please, contact the vendor with the issue", 500,
         "File loading result unknown; please, refresh the page", false},
        // A newer load into the slot came first: the slot never holds this upload.
        {Kind::Replaced, "Not loaded: three.wav - a newer load into this slot came first", 409,
         "Not loaded: three.wav - a newer load into this slot came first", false},
        // The load still runs after the wait and may install the file.
        {Kind::Timeout, "", 500, "Time to load the filter was exceeded", true},
    };

    for (const auto& row : rows)
    {
        const auto before = uploadFolders();
        // The error is scripted for this one upload and cleared right after it.
        backend->script(LoadFilterError{row.kind, row.backendMessage});
        const auto result = upload(1, {filePart("three.wav", "x")});
        backend->script(std::nullopt);

        ASSERT_TRUE(result) << row.message;
        EXPECT_EQ(result->status, row.status) << row.message;
        EXPECT_EQ(result->body, messageBody(row.message)) << row.message;
        // The folder count grows by one only when the row keeps the new folder.
        EXPECT_EQ(uploadFolders().size(), before.size() + (row.newFolderKept ? 1u : 0u)) << row.message;
        EXPECT_EQ(folderOfSlot(1), previous) << row.message;
        EXPECT_EQ(filesIn(previous), std::vector<std::string>{"before.wav"}) << row.message;
    }
}

TEST_F(PostFilterUseCaseTest, ATimedOutUploadIsSettledWhenItsLoadEnds)
{
    // A folder counts as marked while it holds the UploadMarker file.
    const auto marked = [](const std::string& folder)
    {
        const auto files = filesIn(folder);
        return std::find(files.begin(), files.end(), zavo::web::UploadMarker::fileName) != files.end();
    };
    const struct
    {
        const char* name;
        std::function<void(ScriptedLoadBackend&)> end;
        bool slotTakesIt;
    } endings[] = {
        {"the slot takes the file", [](ScriptedLoadBackend& bank) { bank.endLateLoad(true); }, true},
        {"the slot refuses the file", [](ScriptedLoadBackend& bank) { bank.endLateLoad(false); }, false},
        // As when the plug-in closes while the load waits for its turn.
        {"the load is dropped unrun", [](ScriptedLoadBackend& bank) { bank.dropLateLoad(); }, false},
    };
    for (const auto& ending : endings)
    {
        SCOPED_TRACE(ending.name);
        // Each pass starts with a successful upload into slot 3; since the previous pass left one
        // folder, that folder is replaced.
        ASSERT_EQ(upload(3, {filePart("before.wav", "x")})->status, 201);
        const auto previous = folderOfSlot(3);
        EXPECT_FALSE(marked(previous));

        backend->script(LoadFilterError{LoadFilterError::Kind::Timeout, ""});
        ASSERT_EQ(upload(3, {filePart("late.wav", "x")})->status, 500);
        backend->script(std::nullopt);
        const auto folders = uploadFolders();
        // Two folders exist: the slot's current one and the one of the timed-out upload.
        ASSERT_EQ(folders.size(), 2u);
        // The order uploadFolders lists them in is not relied on; the timed-out folder is the one
        // that is not previous.
        const auto timedOut = folders[0] == previous ? folders[1] : folders[0];
        EXPECT_TRUE(marked(timedOut)) << "no slot has taken it yet";

        // After the ending, only the folder the slot plays from is left: the new one if it took
        // the file, else previous.
        ending.end(*backend);
        if (ending.slotTakesIt)
        {
            EXPECT_EQ(uploadFolders(), std::vector<std::string>{timedOut});
            EXPECT_EQ(filesIn(timedOut), std::vector<std::string>{"late.wav"});
        }
        else
            EXPECT_EQ(uploadFolders(), std::vector<std::string>{previous});
        EXPECT_EQ(folderOfSlot(3), ending.slotTakesIt ? timedOut : previous);
    }
}

TEST_F(PostFilterUseCaseTest, AFolderStaysWhileTheConvolverOfAnotherServerInTheProcessPlaysFromIt)
{
    const auto store = zavo::web::FilesystemFileHandler::storeFolder();
    ASSERT_EQ(upload(0, {filePart("shared.wav", "x")})->status, 201);
    const auto shared = folderOfSlot(0);

    // A duplicated track: another instance's convolver plays the same uploaded file. Its server
    // need not listen (the port may be taken) for its slots to count.
    const auto other = std::make_shared<FakeConvolverBackend>();
    // Slot 2 of the other backend holds the same file as slot 0 here.
    other->setFile(2, backend->loadedFilter(0));
    // Only built, never started; while it exists, its backend's slots keep their folders.
    auto otherServer = std::make_unique<ServerHarness>(other);

    // Replacing slot 0's upload would otherwise delete the shared folder.
    ASSERT_EQ(upload(0, {filePart("next.wav", "x")})->status, 201);
    const auto next = folderOfSlot(0);
    EXPECT_TRUE(store.getChildFile(shared).isDirectory()) << "the other convolver still plays from it";

    // Once its server is gone, the other convolver counts no more, whatever it still holds.
    other->setFile(2, backend->loadedFilter(0));
    // Destroying the harness ends the other server, so its slots no longer keep folders.
    otherServer.reset();
    ASSERT_EQ(upload(0, {filePart("last.wav", "x")})->status, 201);
    EXPECT_FALSE(store.getChildFile(next).exists());
    EXPECT_FALSE(store.getChildFile(shared).exists()) << "nothing plays from the slot's earlier upload now";
    EXPECT_EQ(uploadFolders(), std::vector<std::string>{folderOfSlot(0)});
}

TEST_F(PostFilterUseCaseTest, UploadsOverTheSizeLimitAreRefusedAndStoreNothing)
{
    // One byte over the limit, announced only in Content-Length.
    const auto tooLong = zavo::web::Server::uploadBodyLimit + 1;
    RawSocket connection;
    ASSERT_TRUE(connection.connect(harness.server.port()));
    ASSERT_TRUE(connection.send("POST /api/v1/filter/0/files HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: multipart/form-data; boundary=zavo\r\nContent-Length: " +
                                std::to_string(tooLong) + "\r\n\r\n"));
    // Only four body bytes follow, so the answer cannot wait for the rest.
    ASSERT_TRUE(connection.send(
        "--zavo\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"big.wav\"\r\n\r\nxxxx"));
    // Refused from its announced length, without waiting for the body.
    EXPECT_EQ(connection.readAnswer(3000).rfind("HTTP/1.1 413 ", 0), 0u);
    // After the 413 the server closes the connection instead of reading the remaining body.
    EXPECT_TRUE(connection.peerClosed(3000));

    EXPECT_TRUE(uploadFolders().empty());
    // The store folder itself is never created.
    EXPECT_FALSE(zavo::web::FilesystemFileHandler::storeFolder().exists());
    EXPECT_FALSE(backend->loadedFilter(0));
}

TEST_F(PostFilterUseCaseTest, AFailedStoreIsReportedAndLeavesNoFolder)
{
    const auto store = zavo::web::FilesystemFileHandler::storeFolder();
    struct Row
    {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> restore;
        std::string messageStart;
        bool storeErrorLogged;
    };
    // The current limits are kept for the restore step of the second row.
    rlimit fileSize{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &fileSize), 0);
    // The first row puts a file where the store folder must go; the second caps file size while
    // the request body is held on the disk.
    const std::vector<Row> rows{
        {"a file stands where the store should be",
         [&]
         {
             ASSERT_TRUE(store.getParentDirectory().createDirectory());
             ASSERT_TRUE(store.replaceWithText("in the way"));
         },
         [&] { store.deleteFile(); }, "failed to copy file: Error creating app data directory: ", true},
        // As on a full disk: the body, held on the disk while it arrives, is cut short.
        {"the disk takes only part of the body",
         [&]
         {
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit small = fileSize;
             // 1 MiB against the 3 MiB big.wav below, so holding the body fails partway.
             small.rlim_cur = 1 << 20;
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         [&] { setrlimit(RLIMIT_FSIZE, &fileSize); }, "Could not hold the request body: ", false},
    };

    for (const auto& row : rows)
    {
        row.arrange();
        // small.wav comes first, so a failure on the later file must also remove what was stored
        // before it.
        const auto result =
            upload(0, {filePart("small.wav", "x"), filePart("big.wav", std::string(3 << 20, 'x'))});
        // Restored before any assertion, so a failed ASSERT cannot leave the store blocked or the
        // size limit on.
        row.restore();

        ASSERT_TRUE(result) << row.what;
        EXPECT_EQ(result->status, 500) << row.what;
        const auto message = nlohmann::json::parse(result->body).at("message").get<std::string>();
        EXPECT_EQ(message.rfind(row.messageStart, 0), 0u) << message;
        if (row.storeErrorLogged)
        {
            // The log holds the store error without the "failed to copy file: " prefix the answer
            // adds.
            EXPECT_TRUE(harness.log->contains(message.substr(std::string("failed to copy file: ").size())))
                << row.what;
        }
        // Neither failure leaves an upload folder or a loaded file.
        EXPECT_TRUE(uploadFolders().empty()) << row.what;
        EXPECT_FALSE(backend->loadedFilter(0)) << row.what;
    }
}
