// Uploads into the plug-in as it is assembled: its server holder, the real processor and the
// backend adapter, over loopback with a real multipart client. Requests go out from a worker
// thread while the test's main thread runs the message loop, where the loads run.
#include "ProcessorTestSupport.h"
#include "WebTestSupport.h"
#include "ZavocProcessorWithServer.h"

#include <future>
#include <new>
#include <thread>

using namespace zavo::test;

namespace
{
const std::string multichannelMessage =
    "Failed loading: wav file three.wav is multichannel. For multichannel operation use a .cfg file";

std::string created(const std::string& loaded, bool bypassChangeEnabled = true)
{
    return zavo::web::dumpJson(nlohmann::json{
        {"isBypassChangeEnabled", bypassChangeEnabled}, {"isBypassed", false}, {"loadedFilterFile", loaded}});
}

/** Sleeps on the message thread once, inside the next load's report, before the adapter's
    own listener hears of it: the load outlives the adapter's wait. */
struct SlowListener : ConvolutionEngine::Listener
{
    void fileLoaded(const CFGFile&) override { sleepOnce(); }
    void fileLoadFailed(juce::String) override { sleepOnce(); }
    void fileCleared(unsigned long) override {}

    void sleepOnce()
    {
        if (!slept.exchange(true))
            std::this_thread::sleep_for(
                std::chrono::milliseconds(zavo::ProcessorConvolverBackend::loadTimeoutMs + 500));
    }

    std::atomic<bool> slept{false};
};

class ProcessorUploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store.getParentDirectory().deleteRecursively();
        plugin = std::make_unique<zavo::ZavocProcessorWithServer>(zavo::ServerHolder::Args{nullptr, 0});
        plugin->setRateAndBufferSizeDetails(48000.0, 256);
        plugin->prepareToPlay(48000.0, 256);
        ASSERT_NE(plugin->getServerHolder().getServer(), nullptr);
    }

    void TearDown() override { plugin.reset(); }

    /** Posts on a worker while this thread runs the message loop. */
    httplib::Result upload(int slot, const httplib::MultipartFormDataItems& parts)
    {
        const auto port = plugin->getServerHolder().getServer()->port();
        auto future = std::async(
            std::launch::async,
            [port, slot, parts]
            {
                httplib::Client client("127.0.0.1", port);
                client.set_read_timeout(20);
                return client.Post(("/api/v1/filter/" + std::to_string(slot) + "/files").c_str(), parts);
            });
        EXPECT_TRUE(pumpMessagesUntil(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
        return future.get();
    }

    /** The slot's filter file, read on the message thread. */
    std::optional<juce::File> slotFile(int slot) const
    {
        const auto& engine = *plugin->engines[static_cast<size_t>(slot)];
        return engine.hasFileLoaded() ? std::optional<juce::File>(engine.getCFGFile().file) : std::nullopt;
    }

    std::string folderOfSlot(int slot) const
    {
        const auto file = slotFile(slot);
        return file && file->getParentDirectory().getParentDirectory() == store
                   ? file->getParentDirectory().getFileName().toStdString()
                   : std::string();
    }

    /** The bytes of a 32-bit float ".wav" at 48 kHz with one decaying impulse per channel. */
    std::string wav(int channels, double rate = 48000.0) const
    {
        std::vector<std::vector<float>> data;
        for (int channel = 0; channel < channels; ++channel)
            data.push_back(makeImpulse(64, 2 + channel, 0.5f));
        const auto file = scratch.getNonexistentChildFile("impulse", ".wav");
        writeWav(file, makeBuffer(data), rate);
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        return {static_cast<const char*>(bytes.getData()), bytes.getSize()};
    }

    /** A ".zip" bundle with one stereo entry per rate. */
    std::string bundle(const std::vector<double>& rates) const
    {
        juce::ZipFile::Builder builder;
        for (const auto rate : rates)
        {
            const auto entry = scratch.getChildFile("ir_" + juce::String(juce::roundToInt(rate)) + ".wav");
            const auto content = wav(2, rate);
            entry.replaceWithData(content.data(), content.size());
            builder.addFile(entry, 9, entry.getFileName());
        }
        juce::MemoryOutputStream out;
        builder.writeToStream(out, nullptr);
        return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
    }

    const juce::File store = zavo::web::FilesystemFileHandler::storeFolder();
    const juce::File scratch = makeTempFolder("scratch");
    std::unique_ptr<zavo::ZavocProcessorWithServer> plugin;
};
} // namespace

TEST_F(ProcessorUploadTest, EveryKindOfFilterFileLoadsFromItsNewFolder)
{
    const auto twoPaths = std::string("0 2 2\n0 0\n0 0\nleft.wav\n0\n0\n0\nright.wav\n0\n1\n1\n");
    const auto threePaths = twoPaths + "left.wav\n0\n0\n1\n";
    struct Row
    {
        const char* what;
        httplib::MultipartFormDataItems parts;
        std::string loaded;
        bool bypassChangeEnabled;
    };
    const std::vector<Row> rows{
        {"a stereo impulse", {filePart("room.wav", wav(2))}, "room.wav", true},
        {"a configuration first",
         {filePart("room_48.cfg", twoPaths), filePart("left.wav", wav(1)), filePart("right.wav", wav(1))},
         "room_48.cfg",
         true},
        {"a configuration last",
         {filePart("left.wav", wav(1)), filePart("right.wav", wav(1)), filePart("room_48.cfg", threePaths)},
         "room_48.cfg",
         false}, // more than two paths lock bypass
        {"a bundle", {filePart("bundle.zip", bundle({44100.0, 48000.0}))}, "bundle.zip", true},
        {"an impulse before a bundle",
         {filePart("first.wav", wav(2)), filePart("bundle.zip", bundle({48000.0}))},
         "first.wav",
         true},
    };

    for (const auto& row : rows)
    {
        const auto result = upload(0, row.parts);
        ASSERT_TRUE(result) << row.what;
        EXPECT_EQ(result->status, 201) << row.what << ": " << result->body;
        EXPECT_EQ(result->body, created(row.loaded, row.bypassChangeEnabled)) << row.what;

        // The slot holds the file from the new folder, and the previous upload's folder is gone.
        const auto folders = uploadFolders();
        ASSERT_EQ(folders.size(), 1u) << row.what;
        EXPECT_TRUE(isUploadFolderName(folders[0])) << folders[0];
        EXPECT_EQ(folderOfSlot(0), folders[0]) << row.what;
        EXPECT_EQ(slotFile(0)->getFileName().toStdString(), row.loaded) << row.what;
        EXPECT_EQ(filesIn(folders[0]).size(), row.parts.size()) << row.what;
    }
}

TEST_F(ProcessorUploadTest, ARefusedFileLeavesTheSlotAndItsFolderAsTheyWere)
{
    ASSERT_EQ(upload(1, {filePart("good.wav", wav(2))})->status, 201);
    const auto previous = folderOfSlot(1);
    ASSERT_FALSE(previous.empty());

    // An impulse in the store itself, next to the upload folders: outside every one of them.
    const auto outside = store.getChildFile("outside.wav");
    const auto outsideBytes = wav(2);
    ASSERT_TRUE(outside.replaceWithData(outsideBytes.data(), outsideBytes.size()));
    const auto escapes = [](const std::string& path) { return "0 2 2\n0 0\n0 0\n" + path + "\n0\n0\n0\n"; };
    plugin->formatManager.registerFormat(new ThrowingFormat([] { throw std::bad_alloc(); }), false);

    struct Row
    {
        httplib::MultipartFormDataItems parts;
        std::string message;
    };
    const std::vector<Row> rows{
        {{filePart("three.wav", wav(3))}, multichannelMessage},
        // Folder parts of a relative name are dropped: it names a file beside the ".cfg".
        {{filePart("escape.cfg", escapes("../outside.wav"))},
         "Failed loading: file outside.wav does not exist or filename spelled incorrectly - check your .cfg"},
        // A name at the root stays absolute; the plug-in confines uploaded configurations.
        {{filePart("escape.cfg", escapes("/outside.wav"))},
         "Failed loading: file outside.wav lies outside the folder of the .cfg - check your .cfg"},
        // What a reader throws on the message thread is a refused file too.
        {{filePart("huge.wav", std::string(ThrowingFormat::marker) + " and then nonsense")},
         "Failed loading: huge.wav needs more memory than is available"},
    };
    for (const auto& row : rows)
    {
        const auto result = upload(1, row.parts);
        ASSERT_TRUE(result) << row.message;
        EXPECT_EQ(result->status, 400) << row.message;
        EXPECT_EQ(result->body, zavo::web::dumpJson(nlohmann::json{{"message", row.message}}));
        EXPECT_EQ(uploadFolders(), std::vector<std::string>{previous}) << row.message;
        EXPECT_EQ(folderOfSlot(1), previous) << row.message;
    }
}

TEST_F(ProcessorUploadTest, ThePreviousFolderGoesOnlyWhenNoSlotUsesAFileInIt)
{
    ASSERT_EQ(upload(3, {filePart("shared.wav", wav(2))})->status, 201);
    const auto shared = folderOfSlot(3);
    plugin->engines[4]->loadFile(*slotFile(3));
    ASSERT_EQ(folderOfSlot(4), shared);

    // A file chosen from elsewhere is never the store's to delete.
    const auto elsewhere = scratch.getChildFile("mine.wav");
    const auto mine = wav(2);
    ASSERT_TRUE(elsewhere.replaceWithData(mine.data(), mine.size()));
    plugin->engines[5]->loadFile(elsewhere);

    ASSERT_EQ(upload(3, {filePart("next.wav", wav(2))})->status, 201);
    EXPECT_TRUE(store.getChildFile(shared).isDirectory()) << "slot 4 still uses it";

    ASSERT_EQ(upload(4, {filePart("other.wav", wav(2))})->status, 201);
    EXPECT_FALSE(store.getChildFile(shared).exists());

    ASSERT_EQ(upload(5, {filePart("upload.wav", wav(2))})->status, 201);
    EXPECT_TRUE(elsewhere.existsAsFile());
    EXPECT_EQ(uploadFolders().size(), 3u);
}

TEST_F(ProcessorUploadTest, ThePreviousFolderStaysWhileAnotherInstancePlaysFromIt)
{
    ASSERT_EQ(upload(1, {filePart("shared.wav", wav(2))})->status, 201);
    const auto shared = folderOfSlot(1);

    // A duplicated track: a second instance in the same host holds the same uploaded file.
    PluginProcessor duplicate;
    duplicate.engines[0]->loadFile(*slotFile(1));
    ASSERT_EQ(duplicate.engines[0]->getLoadedFile(), *slotFile(1));

    ASSERT_EQ(upload(1, {filePart("next.wav", wav(2))})->status, 201);
    EXPECT_TRUE(store.getChildFile(shared).isDirectory()) << "the other instance still plays from it";

    duplicate.engines[0]->clearLoadedImpulse();
    ASSERT_EQ(upload(1, {filePart("last.wav", wav(2))})->status, 201);
    EXPECT_TRUE(store.getChildFile(shared).isDirectory()) << "only the slot's previous folder goes";
    EXPECT_EQ(uploadFolders().size(), 2u);
}

TEST_F(ProcessorUploadTest, ALoadThatOutlivesTheWaitKeepsItsFolderUntilTheNextUpload)
{
    ASSERT_EQ(upload(2, {filePart("before.wav", wav(2))})->status, 201);
    const auto previous = folderOfSlot(2);

    SlowListener slow;
    plugin->engines[2]->addListener(&slow);
    const auto result = upload(2, {filePart("late.wav", wav(2))});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    EXPECT_EQ(result->body, R"({"message":"Time to load the filter was exceeded"})");
    EXPECT_EQ(uploadFolders().size(), 2u);

    // The load goes on and installs the file; the next upload then settles the folders.
    ASSERT_TRUE(pumpMessagesUntil([&] { return slotFile(2)->getFileName() == "late.wav"; }, 5000));
    plugin->engines[2]->removeListener(&slow);
    const auto late = folderOfSlot(2);
    ASSERT_EQ(upload(0, {filePart("other.wav", wav(2))})->status, 201);
    EXPECT_TRUE(store.getChildFile(late).isDirectory());
    EXPECT_FALSE(store.getChildFile(previous).exists());
    EXPECT_EQ(uploadFolders().size(), 2u);
}

TEST_F(ProcessorUploadTest, ThePlugInServesItsEmbeddedPage)
{
    const juce::File source(ZAVO_WEB_PAGE_FOLDER);
    struct Row
    {
        std::string path;
        juce::File file;
        std::string contentType;
    };
    const std::vector<Row> rows{
        {"/", source.getChildFile("index.html"), "text/html"},
        {"/index.html", source.getChildFile("index.html"), "text/html"},
        {"/assets/index.js", source.getChildFile("assets/index.js"), "text/javascript"},
        {"/assets/index.css", source.getChildFile("assets/index.css"), "text/css"},
    };
    httplib::Client client("127.0.0.1", plugin->getServerHolder().getServer()->port());
    for (const auto& row : rows)
    {
        const auto result = client.Get(row.path.c_str());
        ASSERT_TRUE(result) << row.path;
        EXPECT_EQ(result->status, 200) << row.path;
        EXPECT_EQ(result->body, row.file.loadFileAsString().toStdString()) << row.path;
        EXPECT_EQ(result->get_header_value("Content-Type"), row.contentType) << row.path;
    }
    const auto missing = client.Get("/assets/missing.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}
