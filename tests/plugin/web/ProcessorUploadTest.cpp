// Uploads into the plug-in as it is assembled: its server holder, the real processor and the
// backend adapter, over loopback with a real multipart client. Requests go out from a worker
// thread while the test's main thread runs the message loop, where the loads run.
#include "ProcessorTestSupport.h"
#include "UploadMarker.h"
#include "WebTestSupport.h"
#include "ZavocProcessorWithServer.h"

#include <zlib.h>

#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <new>
#include <regex>
#include <set>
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

/** Raw deflate data of the given pieces, each ending on a byte boundary with the compressor's
    history reset (a full flush): the same piece always gives the same bytes, so a long run of
    data can be written by repeating a piece's bytes. The last piece ends the data. */
std::vector<std::string> deflatePieces(const std::vector<std::string>& pieces)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<std::string> result;
    for (size_t p = 0; p < pieces.size(); ++p)
    {
        std::string out(deflateBound(&stream, pieces[p].size()) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[p].data()));
        stream.avail_in = static_cast<uInt>(pieces[p].size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        EXPECT_NE(deflate(&stream, p + 1 == pieces.size() ? Z_FINISH : Z_FULL_FLUSH), Z_STREAM_ERROR);
        EXPECT_EQ(stream.avail_in, 0u);
        out.resize(out.size() - stream.avail_out);
        result.push_back(std::move(out));
    }
    deflateEnd(&stream);
    return result;
}

/** One entry of a hand-made ".zip": its name, its stored bytes, and what its headers claim. */
struct RawEntry
{
    std::string name;
    std::string data;
    bool deflated;
    juce::uint32 declaredSize;
};

/** A ".zip" written field by field, so that an entry's headers can lie about its size. The
    checksums stay 0: the reader does not check them. */
std::string rawZip(const std::vector<RawEntry>& entries)
{
    juce::MemoryOutputStream out, directory;
    for (const auto& entry : entries)
    {
        const auto offset = static_cast<int>(out.getPosition());
        const auto method = static_cast<short>(entry.deflated ? 8 : 0);
        const auto nameLength = static_cast<short>(entry.name.size());
        out.writeInt(0x04034b50);
        out.writeShort(20);
        out.writeShort(0);
        out.writeShort(method);
        out.writeInt(0x00210000); // 1980-01-01 00:00
        out.writeInt(0);
        out.writeInt(static_cast<int>(entry.data.size()));
        out.writeInt(static_cast<int>(entry.declaredSize));
        out.writeShort(nameLength);
        out.writeShort(0);
        out.write(entry.name.data(), entry.name.size());
        out.write(entry.data.data(), entry.data.size());

        directory.writeInt(0x02014b50);
        directory.writeShort(20);
        directory.writeShort(20);
        directory.writeShort(0);
        directory.writeShort(method);
        directory.writeInt(0x00210000);
        directory.writeInt(0);
        directory.writeInt(static_cast<int>(entry.data.size()));
        directory.writeInt(static_cast<int>(entry.declaredSize));
        directory.writeShort(nameLength);
        for (int field = 0; field < 4; ++field) // extra, comment, disk, internal attributes
            directory.writeShort(0);
        directory.writeInt(0);
        directory.writeInt(offset);
        directory.write(entry.name.data(), entry.name.size());
    }
    const auto directoryOffset = static_cast<int>(out.getPosition());
    out << directory;
    out.writeInt(0x06054b50);
    out.writeShort(0);
    out.writeShort(0);
    out.writeShort(static_cast<short>(entries.size()));
    out.writeShort(static_cast<short>(entries.size()));
    out.writeInt(static_cast<int>(directory.getDataSize()));
    out.writeInt(directoryOffset);
    out.writeShort(0);
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

/** The bytes of a ".wav" with the sample rate its header declares replaced. */
std::string withDeclaredRate(std::string wav, juce::uint32 rate)
{
    const auto format = wav.find("fmt ");
    EXPECT_NE(format, std::string::npos);
    // The rate follows the chunk's name and size, the format tag and the channel count.
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian(rate);
    std::memcpy(wav.data() + format + 12, &littleEndian, sizeof(littleEndian));
    return wav;
}

/** The bytes of a ".wav" with a "smpl" chunk placed before its data that claims almost 2 GiB
    and as many sample loops: the framework's reader would trust both. */
std::string withLyingSampleChunk(std::string wav)
{
    const auto data = wav.find("data");
    EXPECT_NE(data, std::string::npos);
    std::string chunk = "smpl";
    const auto putInt = [&chunk](juce::uint32 value)
    {
        for (int byte = 0; byte < 4; ++byte)
            chunk.push_back(static_cast<char>((value >> (8 * byte)) & 0xffu));
    };
    putInt(0x7ffffff0u);
    for (int field = 0; field < 9; ++field)
        putInt(field == 7 ? 0x7fffffffu : 0u); // the eighth field counts the loops
    wav.insert(data, chunk);
    return wav;
}

/** Sleeps on the message thread once, inside the next load's report, before the adapter's
    own listener hears of it: a load that takes longer than the sleep outlives the adapter's wait. */
struct SlowListener : ConvolutionEngine::Listener
{
    explicit SlowListener(std::chrono::milliseconds sleepToTake) : sleep(sleepToTake) {}

    void fileLoaded(const CFGFile&) override { sleepOnce(); }
    void fileLoadFailed(juce::String) override { sleepOnce(); }
    void fileCleared(unsigned long) override {}

    void sleepOnce()
    {
        if (!slept.exchange(true))
            std::this_thread::sleep_for(sleep);
    }

    const std::chrono::milliseconds sleep;
    std::atomic<bool> slept{false};
};

class ProcessorUploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store.getParentDirectory().deleteRecursively();
        plugin = makePlugin({});
        ASSERT_NE(plugin->getServerHolder().getServer(), nullptr);
    }

    /** A prepared plug-in serving on a free port, whose web requests wait for its message
        thread as long as timeouts say. */
    static std::unique_ptr<zavo::ZavocProcessorWithServer> makePlugin(zavo::MessageThreadTimeouts timeouts)
    {
        auto made = std::make_unique<zavo::ZavocProcessorWithServer>(
            zavo::ServerHolder::Args{nullptr, 0, [] {}, timeouts});
        made->setRateAndBufferSizeDetails(48000.0, 256);
        made->prepareToPlay(48000.0, 256);
        return made;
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
        return wavOf(data, rate);
    }

    /** The bytes of a 32-bit float ".wav" holding the given channels. */
    std::string wavOf(const std::vector<std::vector<float>>& channels, double rate = 48000.0) const
    {
        const auto file = scratch.getNonexistentChildFile("impulse", ".wav");
        writeWav(file, makeBuffer(channels), rate);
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
    EXPECT_TRUE(loadAndWait(*plugin->engines[4], *slotFile(3)));
    ASSERT_EQ(folderOfSlot(4), shared);

    // A file chosen from elsewhere is never the store's to delete.
    const auto elsewhere = scratch.getChildFile("mine.wav");
    const auto mine = wav(2);
    ASSERT_TRUE(elsewhere.replaceWithData(mine.data(), mine.size()));
    EXPECT_TRUE(loadAndWait(*plugin->engines[5], elsewhere));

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
    zavo::ZavocProcessorWithServer duplicate(zavo::ServerHolder::Args{nullptr, 0});
    EXPECT_TRUE(loadAndWait(*duplicate.engines[0], *slotFile(1)));
    ASSERT_EQ(duplicate.engines[0]->getLoadedFile(), *slotFile(1));

    ASSERT_EQ(upload(1, {filePart("next.wav", wav(2))})->status, 201);
    EXPECT_TRUE(store.getChildFile(shared).isDirectory()) << "the other instance still plays from it";

    // Once nothing plays from it, the slot's next upload removes it with its previous one.
    duplicate.engines[0]->clearLoadedImpulse();
    ASSERT_EQ(upload(1, {filePart("last.wav", wav(2))})->status, 201);
    EXPECT_FALSE(store.getChildFile(shared).exists());
    EXPECT_EQ(uploadFolders(), std::vector<std::string>{folderOfSlot(1)});
}

TEST_F(ProcessorUploadTest, StateRestoresBetweenUploadsLeaveNoFolderThatNoSlotUses)
{
    // A saved state whose slots hold files from elsewhere, restored again and again (a host's
    // undo, a preset) while uploads come in.
    const auto elsewhere = scratch.getChildFile("room.wav");
    const auto room = wav(2);
    ASSERT_TRUE(elsewhere.replaceWithData(room.data(), room.size()));
    EXPECT_TRUE(loadAndWait(*plugin->engines[0], elsewhere));
    EXPECT_TRUE(loadAndWait(*plugin->engines[1], elsewhere));
    juce::MemoryBlock state;
    plugin->getStateInformation(state);

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(upload(0, {filePart("upload.wav", wav(2))})->status, 201);
        ASSERT_EQ(upload(1, {filePart("upload.wav", wav(2))})->status, 201);
        plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        ASSERT_TRUE(pumpMessagesUntil([&] { return slotFile(0) == elsewhere && slotFile(1) == elsewhere; }));
    }
    ASSERT_EQ(upload(0, {filePart("last.wav", wav(2))})->status, 201);
    EXPECT_EQ(uploadFolders().size(), 2u) << "slot 1's last upload stays until its next one";
    ASSERT_EQ(upload(1, {filePart("last.wav", wav(2))})->status, 201);

    auto inUse = std::vector<std::string>{folderOfSlot(0), folderOfSlot(1)};
    std::sort(inUse.begin(), inUse.end());
    auto folders = uploadFolders();
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, inUse);
    EXPECT_TRUE(elsewhere.existsAsFile());
}

TEST_F(ProcessorUploadTest, ALoadThatOutlivesTheWaitSettlesTheFoldersWhenItEnds)
{
    const std::chrono::milliseconds wait(300);
    plugin = makePlugin({wait});
    ASSERT_NE(plugin->getServerHolder().getServer(), nullptr);
    for (const bool slotTakesIt : {true, false})
    {
        SCOPED_TRACE(slotTakesIt ? "the slot takes the file" : "the slot refuses the file");
        ASSERT_EQ(upload(2, {filePart("before.wav", wav(2))})->status, 201);
        const auto previous = folderOfSlot(2);

        // The load goes on after the answer, and ends while this thread runs the message loop.
        SlowListener slow(wait + std::chrono::milliseconds(500));
        plugin->engines[2]->addListener(&slow);
        const auto result =
            upload(2, {slotTakesIt ? filePart("late.wav", wav(2)) : filePart("three.wav", wav(3))});
        plugin->engines[2]->removeListener(&slow);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 500);
        EXPECT_EQ(result->body, R"({"message":"Time to load the filter was exceeded"})");
        ASSERT_TRUE(slow.slept);

        EXPECT_EQ(uploadFolders(), std::vector<std::string>{folderOfSlot(2)});
        if (slotTakesIt)
        {
            EXPECT_EQ(slotFile(2)->getFileName(), "late.wav");
            EXPECT_EQ(filesIn(folderOfSlot(2)), std::vector<std::string>{"late.wav"});
        }
        else
            EXPECT_EQ(folderOfSlot(2), previous);
    }
}

TEST_F(ProcessorUploadTest, AFolderWhoseLoadTheClosingPlugInDroppedGoes)
{
    const std::chrono::milliseconds wait(300);
    plugin = makePlugin({wait, wait});
    ASSERT_NE(plugin->getServerHolder().getServer(), nullptr);

    // The message thread runs nothing meanwhile: the load waits there to be installed.
    const auto port = plugin->getServerHolder().getServer()->port();
    const auto result =
        std::async(std::launch::async,
                   [port, parts = httplib::MultipartFormDataItems{filePart("late.wav", wav(2))}]
                   { return httplib::Client("127.0.0.1", port).Post("/api/v1/filter/1/files", parts); })
            .get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    const auto folders = uploadFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(
        store.getChildFile(folders[0]).getChildFile(zavo::web::UploadMarker::fileName).existsAsFile());

    plugin.reset();
    EXPECT_TRUE(pumpMessagesUntil([] { return uploadFolders().empty(); }, 5000));
}

TEST_F(ProcessorUploadTest, FoldersLeftMarkedByAHostThatEndedAreRemovedAtTheNextStart)
{
    plugin.reset();
    // As a host killed during an upload or its load leaves it: the mark in place, held by none.
    const auto write = [this](const std::string& folder, const std::vector<std::string>& files)
    {
        for (const auto& name : files)
        {
            const auto file = store.getChildFile(folder).getChildFile(name);
            ASSERT_TRUE(file.getParentDirectory().createDirectory());
            ASSERT_TRUE(file.replaceWithText("x"));
        }
    };
    write("2026-01-02-03-04-05-left-by-a-killed-host", {"room.wav", zavo::web::UploadMarker::fileName});
    // A folder a slot once took (saved projects may name it), and an upload under way.
    write("2026-01-02-03-04-05-taken-by-a-slot", {"room.wav"});
    write("2026-01-02-03-04-05-under-way", {"room.wav"});
    const auto underWay = zavo::web::UploadMarker::place(store.getChildFile("2026-01-02-03-04-05-under-way"));
    ASSERT_TRUE(underWay);

    plugin = makePlugin({});
    EXPECT_EQ(uploadFolders(), (std::vector<std::string>{"2026-01-02-03-04-05-taken-by-a-slot",
                                                         "2026-01-02-03-04-05-under-way"}));
}

TEST_F(ProcessorUploadTest, ThePlugInServesItsEmbeddedPage)
{
    // Every file the page's build wrote is delivered at its own path, as it is, with the type of
    // its extension; the build's file names carry content hashes, so they are listed here.
    const juce::File source(ZAVO_WEB_PAGE_FOLDER);
    const std::map<juce::String, std::string> types{
        {"html", "text/html"},       {"js", "text/javascript"}, {"css", "text/css"},
        {"map", "application/json"}, {"png", "image/png"},      {"ico", "image/vnd.microsoft.icon"},
        {"ttf", "font/ttf"},         {"txt", "text/plain"},     {"webmanifest", "application/json"},
    };
    const auto files = source.findChildFiles(juce::File::findFiles, true);
    ASSERT_FALSE(files.isEmpty()) << source.getFullPathName();

    httplib::Client client("127.0.0.1", plugin->getServerHolder().getServer()->port());
    std::set<std::string> served;
    for (const auto& file : files)
    {
        const auto path = "/" + file.getRelativePathFrom(source).toStdString();
        const auto type = types.find(file.getFileExtension().substring(1));
        ASSERT_NE(type, types.end()) << path << ": a kind of file the page never had";

        const auto result = client.Get(path.c_str());
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 200) << path;
        juce::MemoryBlock content;
        ASSERT_TRUE(file.loadFileAsData(content)) << path;
        // Compared whole, not printed: most of these files are binary.
        EXPECT_TRUE(result->body ==
                    std::string(static_cast<const char*>(content.getData()), content.getSize()))
            << path << ": " << result->body.size() << " bytes served, " << content.getSize()
            << " in the file";
        EXPECT_EQ(result->get_header_value("Content-Type"), type->second) << path;
        served.insert(path);
    }

    // "/" is index.html, and what it names is there.
    const auto index = client.Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->body, source.getChildFile("index.html").loadFileAsString().toStdString());
    const std::regex named(R"#((?:src|href)="(/[^"]+)")#");
    for (auto match = std::sregex_iterator(index->body.begin(), index->body.end(), named);
         match != std::sregex_iterator(); ++match)
        EXPECT_EQ(served.count((*match)[1].str()), 1u) << (*match)[1].str() << " is named but not served";

    const auto missing = client.Get("/assets/missing.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(ProcessorUploadTest, HostileFilterFilesAreRefusedWithTheirReason)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const auto good = wav(1);
    const auto withSample = [this](float value)
    {
        auto impulse = makeImpulse(64, 2, 0.5f);
        impulse[40] = value;
        return wavOf({impulse, makeImpulse(64, 3, 0.5f)});
    };
    const auto negativeInfinity = withSample(-inf);
    const auto twoPaths = [](const std::string& inputDelays, const std::string& gains)
    { return "0 2 2\n" + inputDelays + "\n0 0\nleft.wav\n0\n" + gains + "\n0\nright.wav\n0\n1\n1\n"; };
    const auto withImpulses = [&good](httplib::MultipartFormData cfg, const std::string& right) {
        return httplib::MultipartFormDataItems{cfg, filePart("left.wav", good), filePart("right.wav", right)};
    };

    // Long at the processing rate only: 8 kHz impulses grow six-fold when resampled to 48 kHz.
    const auto slowAndLong = [this](int length)
    { return wavOf({std::vector<float>(static_cast<size_t>(length), 0.01f)}, 8000.0); };
    std::string manyPaths = "0 1 1\n0\n0\n";
    for (int path = 0; path < 23; ++path)
        manyPaths += "slow.wav\n0\n0\n0\n";

    // An entry whose directory claims 4 KiB but that inflates to 3 GiB of zeros.
    const std::string mebibyte(1 << 20, '\0');
    const auto pieces = deflatePieces({good, mebibyte, mebibyte, ""});
    ASSERT_EQ(pieces[1], pieces[2]) << "a repeated piece must deflate to the same bytes";
    std::string bomb = pieces[0];
    for (int i = 0; i < 3 * 1024; ++i)
        bomb += pieces[1];
    bomb += pieces[3];
    const auto deflatedGood = deflatePieces({good}).front();
    const auto goodSize = static_cast<juce::uint32>(good.size());

    const auto damaged = [](const std::string& zip, const std::string& moreOrFewer, size_t declared)
    {
        return "Failed loading: zip file " + zip + " is damaged: entry ir_48k.wav unpacks to " + moreOrFewer +
               " than the " + std::to_string(declared) + " bytes declared for it";
    };
    const auto nonFinite = [](const std::string& name)
    {
        return "Failed loading: wav file " + name +
               " holds samples that are not finite numbers (NaN or infinity)";
    };
    const auto badRate = [](const std::string& name, const std::string& rate)
    {
        return "Failed loading: wav file " + name + " has a sample rate of " + rate +
               " Hz; impulse files must be recorded at 8000 to 768000 Hz";
    };

    struct Row
    {
        httplib::MultipartFormDataItems parts;
        std::string message;
    };
    const std::vector<Row> rows{
        {{filePart("nan.wav", withSample(nan))}, nonFinite("nan.wav")},
        {{filePart("inf.wav", withSample(inf))}, nonFinite("inf.wav")},
        {{filePart("inf.zip", rawZip({{"ir_48k.wav", negativeInfinity, false,
                                       static_cast<juce::uint32>(negativeInfinity.size())}}))},
         nonFinite("ir_48k.wav")},
        {withImpulses(filePart("room.cfg", twoPaths("0 0", "0")), withSample(nan)), nonFinite("right.wav")},
        {withImpulses(filePart("gain.cfg", twoPaths("0 0", "0.5e40")), good),
         "Failed loading: a gain in the mix lists of path 1 in gain.cfg is too large - check your .cfg"},
        {withImpulses(filePart("gain.cfg", twoPaths("0 0", "0.5e400")), good),
         "Failed loading: a gain in the mix lists of path 1 in gain.cfg is too large - check your .cfg"},
        {withImpulses(filePart("delay.cfg", twoPaths("0 0.5e400", "0")), good),
         "Failed loading: input delay of path 2 in delay.cfg is not between 0 and 1000 ms - check your .cfg"},
        {{filePart("slow.wav", withDeclaredRate(good, 1))}, badRate("slow.wav", "1")},
        // No reader takes a rate of 0 Hz.
        {{filePart("still.wav", withDeclaredRate(good, 0))},
         "Failed loading: still.wav is not a readable WAV file"},
        {{filePart("fast.wav", withDeclaredRate(good, 800000))}, badRate("fast.wav", "800000")},
        {{filePart("loops.wav", withLyingSampleChunk(good))},
         "Failed loading: loops.wav is not a readable WAV file"},
        {withImpulses(filePart("room.cfg", twoPaths("0 0", "0")), withLyingSampleChunk(good)),
         "Failed loading: right.wav is not a readable WAV file"},
        {withImpulses(filePart("room.cfg", twoPaths("0 0", "0")), withDeclaredRate(good, 1)),
         badRate("right.wav", "1")},
        {{filePart("long.wav", slowAndLong(700000))},
         "Failed loading: wav file long.wav is too long: at the processing rate of 48000 Hz it would "
         "hold more than 4194304 samples"},
        {{filePart("many.cfg", manyPaths), filePart("slow.wav", slowAndLong(500000))},
         "Failed loading: the impulses named by many.cfg are too long - check your .cfg"},
        {{filePart("bomb.zip", rawZip({{"ir_48k.wav", bomb, true, 4096}}))},
         damaged("bomb.zip", "more", 4096)},
        {{filePart("small.zip", rawZip({{"ir_48k.wav", deflatedGood, true, 100}}))},
         damaged("small.zip", "more", 100)},
        {{filePart("large.zip", rawZip({{"ir_48k.wav", deflatedGood, true, goodSize + 1000}}))},
         damaged("large.zip", "fewer", goodSize + 1000)},
        {{filePart("stored.zip", rawZip({{"ir_48k.wav", good, false, goodSize + 1}}))},
         damaged("stored.zip", "fewer", goodSize + 1)},
    };

    // The hand-made bundle format itself loads when it tells the truth.
    ASSERT_EQ(
        upload(1, {filePart("honest.zip", rawZip({{"ir_48k.wav", deflatedGood, true, goodSize}}))})->status,
        201);
    const auto previous = folderOfSlot(1);
    RecordingListener recorder;
    plugin->engines[1]->addListener(&recorder);

    for (const auto& row : rows)
    {
        const auto& what = row.parts.front().filename;
        recorder.events.clear();
        const auto result = upload(1, row.parts);
        ASSERT_TRUE(result) << what;
        EXPECT_EQ(result->status, 400) << what;
        EXPECT_EQ(result->body, zavo::web::dumpJson(nlohmann::json{{"message", row.message}})) << what;
        EXPECT_EQ(recorder.events, std::vector<std::string>{"failed " + row.message}) << what;
        EXPECT_EQ(uploadFolders(), std::vector<std::string>{previous}) << what;
        EXPECT_EQ(folderOfSlot(1), previous) << what;
    }
    plugin->engines[1]->removeListener(&recorder);
}
