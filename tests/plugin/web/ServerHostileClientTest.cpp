// The server under hostile clients, round two: what a client can make the server spend in
// memory and time, how it shares its connections and its room for bodies between devices, and
// how quickly it lets go of everything when it is destroyed. Sizes are scaled down where the
// mechanism is the same; memory is read from this process as the host's would be.
#include "Compression.h"
#include "ContentDecoder.h"
#include "Reception.h"
#include "SlowClients.h"
#include "TestSupport.h"
#include "WebTestSupport.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstring>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace zavo::test;
using Clock = std::chrono::steady_clock;

namespace
{
const std::string host = "Host: 127.0.0.1\r\n";
const std::string isStandalone = "/api/v1/is-standalone-app";
constexpr std::size_t mebibyte = 1024 * 1024;

/** The CPU time this process has spent in its own code (not in the kernel's). */
std::chrono::microseconds userTime()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec) + std::chrono::microseconds(usage.ru_utime.tv_usec);
}

/** The CPU time, in the program's own code, that the server's decoder takes here and now for the
    whole of a brotli body: what a server that decoded beyond its limit would spend on it. */
std::chrono::microseconds timeToDecodeWhole(const std::string& body)
{
    using zavo::web::ContentDecoder;
    zavo::web::BodyBudget budget(std::uint64_t{1} << 40);
    zavo::web::BodyAllowance allowance(budget, "127.0.0.1");
    const auto decoder = ContentDecoder::forCoding(ContentDecoder::Coding::brotli, allowance);
    std::vector<char> output(64 * 1024);
    const auto before = userTime();
    for (std::string_view rest(body);;)
    {
        const auto step = decoder->decode(rest, output.data(), output.size());
        rest.remove_prefix(step.taken);
        if (step.outcome != ContentDecoder::Outcome::ok || (step.taken == 0 && step.produced == 0))
            break;
    }
    return userTime() - before;
}

std::string statusLine(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

std::string messageOf(const std::string& answer)
{
    const auto headEnd = answer.find("\r\n\r\n");
    const auto body = headEnd == std::string::npos ? std::string() : answer.substr(headEnd + 4);
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_object() && parsed.contains("message") ? parsed["message"].get<std::string>() : body;
}

std::shared_ptr<FakeConvolverBackend> makeBank()
{
    auto bank = std::make_shared<FakeConvolverBackend>();
    bank->files[0] = juce::File("/filters/a.wav");
    return bank;
}

/** A server with the given limits, logging into log. The test programs share one HOME when
    run as a whole: each server starts with no upload store. */
std::unique_ptr<zavo::web::Server> makeServer(std::shared_ptr<zavo::web::ConvolverBackend> bank,
                                              zavo::web::Server::Args args,
                                              std::shared_ptr<zavo::web::Logger> log)
{
    zavo::web::FilesystemFileHandler::storeFolder().getParentDirectory().deleteRecursively();
    args.convolverBackend = std::move(bank);
    auto server = std::make_unique<zavo::web::Server>(std::move(args));
    server->setLogger(std::move(log));
    EXPECT_TRUE(server->start(0));
    return server;
}
} // namespace

//==============================================================================
// Compressed bodies and the time rules

TEST(ServerHostileClientTest, ACompressedBodyIsDecodedByItsOwnWorkerWhileOthersAreServed)
{
    // With the limit for compressed bodies raised far above what the product allows, decoding
    // takes long enough to be seen from outside.
    zavo::web::Server::Args args;
    args.apiBodyLimit = args.compressedBodyLimit = 64 * mebibyte;
    const auto server = makeServer(makeBank(), args, std::make_shared<RecordingLogger>());
    const auto bomb = brotliZeros(100 * mebibyte);
    ASSERT_LT(bomb.size(), mebibyte);

    RawSocket bomber;
    ASSERT_TRUE(bomber.connect(server->port()));
    ASSERT_TRUE(bomber.send("PUT /api/v1/audio-parameters HTTP/1.1\r\n" + host +
                            "Content-Encoding: br\r\nContent-Length: " + std::to_string(bomb.size()) +
                            "\r\n\r\n" + bomb));
    std::string refusal;
    Clock::time_point refused;
    std::thread bombAnswer(
        [&]
        {
            refusal = bomber.readAnswer(30000);
            refused = Clock::now();
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Another client is answered at once, long before the bomb has been decoded.
    RawSocket other;
    ASSERT_TRUE(other.connect(server->port()));
    ASSERT_TRUE(other.send("GET " + isStandalone + " HTTP/1.1\r\n" + host + "\r\n"));
    EXPECT_EQ(statusLine(other.readAnswer(3000)), "HTTP/1.1 200 OK");
    const auto otherAnswered = Clock::now();

    bombAnswer.join();
    EXPECT_LT(otherAnswered, refused) << "the other client waited for the bomb";
    EXPECT_EQ(statusLine(refusal), "HTTP/1.1 413 Payload Too Large") << refusal;
    EXPECT_EQ(messageOf(refusal), "Request body too large");
    EXPECT_TRUE(bomber.peerClosed(3000));
}

TEST(ServerHostileClientTest, ACompressedBodyOverItsLimitIsRefusedAtOnce)
{
    const auto server = makeServer(makeBank(), {}, std::make_shared<RecordingLogger>());
    // A few hundred kilobytes that would decode to the whole upload limit.
    const auto bomb = brotliZeros(zavo::web::Server::uploadBodyLimit);
    ASSERT_LT(bomb.size(), zavo::web::Server::compressedBodyLimit);

    RawSocket bomber;
    ASSERT_TRUE(bomber.connect(server->port()));
    const auto start = Clock::now();
    const auto userTimeBefore = userTime();
    ASSERT_TRUE(bomber.send("POST /api/v1/filter/0/files HTTP/1.1\r\n" + host +
                            "Content-Type: multipart/form-data; boundary=zavo\r\nContent-Encoding: br\r\n"
                            "Content-Length: " +
                            std::to_string(bomb.size()) + "\r\n\r\n" + bomb));
    const auto refusal = bomber.readAnswer(3000);
    EXPECT_EQ(statusLine(refusal), "HTTP/1.1 413 Payload Too Large") << refusal;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    // Decoding stopped at the limit: the refusal takes a fraction of the CPU time that decoding
    // the whole bomb takes, both measured in the program's own code on the machine as loaded now
    // (the kernel's time, the decoder's pages among it, grows with the load); a server that went
    // on to the route's limit would spend several times that.
    const auto spent = userTime() - userTimeBefore;
    const auto whole = timeToDecodeWhole(bomb);
    EXPECT_LT(spent, whole) << spent.count() << " us, the whole bomb " << whole.count()
                            << " us: decoded beyond the limit";
    EXPECT_TRUE(uploadFolders().empty());
}

namespace
{
/** Logs as the recording logger does, but the entry of a request for path takes as long as
    a log file on a disk that has stopped answering for a while. */
class StallingLogger : public RecordingLogger
{
public:
    StallingLogger(std::string stalledPath, std::chrono::milliseconds stallFor)
        : path(std::move(stalledPath)), stall(stallFor)
    {
    }

    void log(const std::string& text) override
    {
        if (text.find(path) != std::string::npos)
            std::this_thread::sleep_for(stall);
        RecordingLogger::log(text);
    }

private:
    const std::string path;
    const std::chrono::milliseconds stall;
};
} // namespace

TEST(ServerHostileClientTest, AnUploadInProgressOutlivesAStallOfTheServersOwn)
{
    // The refusal of a request is logged by the thread that reads every connection; while its
    // log entry takes longer than a body may pause, the server reads nothing.
    const auto stall = zavo::web::Reception::bodyWindow + std::chrono::milliseconds(1000);
    const auto log = std::make_shared<StallingLogger>("/stalled", stall);
    const auto bank = makeBank();
    const auto server = makeServer(bank, {}, log);

    constexpr std::size_t length = 256 * 1024;
    const std::string partStart = "--zavo\r\nContent-Disposition: form-data; name=\"files[]\"; "
                                  "filename=\"phone.wav\"\r\n\r\n";
    const std::string partEnd = "\r\n--zavo--\r\n";
    RawSocket phone;
    ASSERT_TRUE(phone.connect(server->port()));
    ASSERT_TRUE(phone.send("POST /api/v1/filter/1/files HTTP/1.1\r\n" + host +
                           "Content-Type: multipart/form-data; boundary=zavo\r\nContent-Length: " +
                           std::to_string(partStart.size() + length + partEnd.size()) + "\r\n\r\n" +
                           partStart));

    // The phone sends at 32 KiB a second, four times the least a body must bring.
    std::atomic<bool> phoneSent{false};
    std::thread sender(
        [&]
        {
            const std::string piece(8 * 1024, 'p');
            for (std::size_t sent = 0; sent < length; sent += piece.size())
            {
                if (!phone.send(piece))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
            phoneSent = phone.send(partEnd);
        });

    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    RawSocket stalling;
    ASSERT_TRUE(stalling.connect(server->port()));
    ASSERT_TRUE(stalling.send("GET /stalled HTTP/1.1\r\nHost: evil.example\r\n\r\n"));
    const auto stalledFor = static_cast<int>(std::chrono::milliseconds(stall).count());
    EXPECT_EQ(statusLine(stalling.readAnswer(stalledFor + 3000)), "HTTP/1.1 403 Forbidden");

    sender.join();
    EXPECT_TRUE(phoneSent) << "the server closed the phone's upload";
    const auto answer = phone.readAnswer(5000);
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 201 Created") << answer;
    ASSERT_TRUE(bank->loadedFilter(1));
    EXPECT_EQ(bank->loadedFilter(1)->getSize(), static_cast<juce::int64>(length));
}

//==============================================================================
// Body limits per route

TEST(ServerHostileClientTest, OnlyTheUploadRouteTakesLargeBodies)
{
    ServerHarness harness(makeBank(), std::make_shared<FakeAudioBackend>());
    harness.start();
    const auto limit = zavo::web::Server::apiBodyLimit;

    struct Route
    {
        const char* method;
        const char* path;
    };
    const Route routes[] = {
        {"PUT", "/api/v1/audio-parameters"},
        {"PUT", "/api/v1/filter/0/gain"},
        {"PUT", "/api/v1/filter/0/select"},
        {"PATCH", "/api/v1/audio-settings"},
        {"PUT", "/api/v1/audio-device-type"},
        {"POST", "/api/v1/stop"},
        {"GET", "/index.html"},
        {"POST", "/api/v1/filter/0/files/more"},
    };
    for (const auto& route : routes)
    {
        const auto head = std::string(route.method) + " " + route.path + " HTTP/1.1\r\n" + host;
        SCOPED_TRACE(head);
        // Announced: refused before a byte of it is sent.
        RawSocket announced;
        ASSERT_TRUE(announced.connect(harness.server.port()));
        ASSERT_TRUE(announced.send(
            head + "Expect: 100-continue\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n"));
        const auto refusal = announced.readAnswer(3000);
        EXPECT_EQ(statusLine(refusal), "HTTP/1.1 413 Payload Too Large") << refusal;
        EXPECT_EQ(messageOf(refusal), "Request body too large");
        EXPECT_TRUE(announced.peerClosed(3000));

        // Chunked: refused as soon as it passes the limit.
        RawSocket chunked;
        ASSERT_TRUE(chunked.connect(harness.server.port()));
        char size[20];
        std::snprintf(size, sizeof(size), "%zx", limit + 1);
        ASSERT_TRUE(chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" +
                                 std::string(limit + 1, ' ')));
        EXPECT_EQ(statusLine(chunked.readAnswer(3000)), "HTTP/1.1 413 Payload Too Large");
    }

    // Compressed, a JSON body may not decode to more than the limit either.
    const auto padded = gzipped(R"({"isBypassed":true,"masterTrim":1})" + std::string(limit, ' '));
    RawSocket compressed;
    ASSERT_TRUE(compressed.connect(harness.server.port()));
    ASSERT_TRUE(compressed.send("PUT /api/v1/audio-parameters HTTP/1.1\r\n" + host +
                                "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(padded.size()) +
                                "\r\n\r\n" + padded));
    EXPECT_EQ(statusLine(compressed.readAnswer(3000)), "HTTP/1.1 413 Payload Too Large");

    // A JSON body at the limit is taken.
    auto atLimit = std::string(R"({"isBypassed":false,"masterTrim":2})");
    atLimit += std::string(limit - atLimit.size(), ' ');
    const auto taken = harness.client()->Put("/api/v1/audio-parameters", atLimit, "application/json");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 200);

    // The upload takes far more: its body is awaited.
    RawSocket upload;
    ASSERT_TRUE(upload.connect(harness.server.port()));
    ASSERT_TRUE(upload.send("POST /api/v1/filter/0/files HTTP/1.1\r\n" + host +
                            "Content-Type: multipart/form-data; boundary=zavo\r\nExpect: 100-continue\r\n"
                            "Content-Length: " +
                            std::to_string(64 * mebibyte) + "\r\n\r\n"));
    EXPECT_EQ(upload.readAnswer(3000), "HTTP/1.1 100 Continue\r\n\r\n");
}

//==============================================================================
// Memory

TEST(ServerHostileClientTest, UploadsHoldOnlyAPieceOfThemselvesInMemory)
{
    constexpr std::size_t fileBytes = 48 * mebibyte;
    zavo::web::Server::Args args;
    args.uploadBodyLimit = 64 * mebibyte; // two of these uploads fit the server's budget at once
    const auto bank = std::make_shared<FakeConvolverBackend>();
    const auto server = makeServer(bank, args, std::make_shared<RecordingLogger>());

    const auto before = memoryOfThisProcess("VmHWM:");
    std::array<std::string, 2> answers;
    std::vector<std::thread> phones;
    for (std::size_t slot = 0; slot < answers.size(); ++slot)
        phones.emplace_back(
            [&, slot]
            {
                RawSocket socket;
                if (socket.connect(server->port()) &&
                    sendUpload(socket, static_cast<int>(slot), "big" + std::to_string(slot) + ".wav",
                               fileBytes))
                    answers[slot] = socket.readAnswer(60000);
            });
    for (auto& phone : phones)
        phone.join();
    const auto grown = memoryOfThisProcess("VmHWM:") - before;

    for (std::size_t slot = 0; slot < answers.size(); ++slot)
    {
        EXPECT_EQ(statusLine(answers[slot]), "HTTP/1.1 201 Created") << answers[slot];
        const auto stored = bank->loadedFilter(static_cast<int>(slot));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->getSize(), static_cast<juce::int64>(fileBytes));
    }
    // Whole bodies, or copies of them, would take several times the size of one.
    EXPECT_LT(grown, 24 * mebibyte) << grown / mebibyte << " MiB more at the most";
}

TEST(ServerHostileClientTest, ClientsThatReadNothingHoldNoCopyOfAPageFile)
{
    // A page file larger than the system buffers a connection with.
    juce::MemoryBlock large(16 * mebibyte);
    juce::Random(7).fillBitsRandomly(large.getData(), large.getSize());
    juce::ZipFile::Builder builder;
    builder.addEntry(new juce::MemoryInputStream(large, false), 0, "public/large.bin", juce::Time());
    juce::MemoryOutputStream archive;
    builder.writeToStream(archive, nullptr);
    zavo::web::Server::Args args;
    args.pageArchive = {archive.getData(), archive.getDataSize()};
    const auto log = std::make_shared<RecordingLogger>();
    const auto server = makeServer(makeBank(), args, log);

    const auto before = memoryOfThisProcess("VmRSS:");
    constexpr int clients = 24;
    std::vector<std::unique_ptr<RawSocket>> readers;
    for (int i = 0; i < clients; ++i)
    {
        readers.push_back(std::make_unique<RawSocket>());
        ASSERT_TRUE(readers.back()->connect(server->port()));
        ASSERT_TRUE(readers.back()->send("GET /large.bin HTTP/1.1\r\n" + host + "\r\n"));
    }
    // Each answer is logged once it is all handed to its connection.
    const auto handedOn = [&]
    {
        const auto entries = log->snapshot();
        return std::count(entries.begin(), entries.end(), "Request: GET/large.bin\nBody: ");
    };
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (handedOn() < clients && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(handedOn(), clients);

    const auto grown = memoryOfThisProcess("VmRSS:") - before;
    EXPECT_LT(grown, 32 * mebibyte) << grown / mebibyte << " MiB held for " << clients << " clients";
}

//==============================================================================
// Connections shared between devices

TEST(ServerHostileClientTest, OneDeviceCannotLockOthersOut)
{
    const auto request = "PUT /api/v1/audio-parameters HTTP/1.1\r\n" + host;
    const auto head = request + "X-Slow: ";
    const auto body = request + "Content-Length: 8000\r\n\r\n";
    const std::vector<std::string> oneDevice{"127.0.0.2"};
    const std::vector<std::string> eightDevices{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                                "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};
    const struct
    {
        const char* name;
        std::string requestStart;
        std::vector<std::string> addresses;
    } rows[] = {
        {"one device trickles as many heads as the server holds", head, oneDevice},
        {"eight devices trickle as many heads as the server holds", head, eightDevices},
        {"one device trickles as many bodies as the server holds", body, oneDevice},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        ServerHarness harness(makeBank());
        harness.start();
        const TricklingDevices devices(harness.server.port(), row.requestStart, row.addresses,
                                       zavo::web::Reception::maxConnections);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        // Another device on the network is served every time it asks.
        int answered = 0;
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            answered += answeredWithin(harness.server.port(), isStandalone, std::chrono::seconds(1)) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(answered, 10);
    }
}

TEST(ServerHostileClientTest, SeveralDevicesHoldingEveryConnectionWithSlowUploadsLockNobodyOut)
{
    // Four addresses, a quarter of the connections each, every one an upload whose body comes
    // faster than the least the server takes and never ends.
    constexpr std::size_t bytesPerTick = 4096;
    static_assert(bytesPerTick * (zavo::web::Reception::bodyWindow / TricklingDevices::tick) >
                      2 * zavo::web::Reception::minBodyBytesPerWindow,
                  "the uploads must keep well above the slowest rate the server takes");
    const std::string upload = "POST /api/v1/filter/0/files HTTP/1.1\r\n" + host +
                               "Content-Type: multipart/form-data; boundary=zavo\r\nContent-Length: " +
                               std::to_string(zavo::web::Server::uploadBodyLimit) +
                               "\r\n\r\n--zavo\r\nContent-Disposition: form-data; name=\"files[]\"; "
                               "filename=\"slow.wav\"\r\n\r\n";
    auto server = makeServer(makeBank(), {}, std::make_shared<RecordingLogger>());
    const TricklingDevices devices(server->port(), upload,
                                   {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"},
                                   zavo::web::Reception::maxConnections, bytesPerTick);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto request = "GET " + isStandalone + " HTTP/1.1\r\n" + host + "\r\n";
    const auto isAnswered = [](const std::string& answer) { return statusLine(answer) == "HTTP/1.1 200 OK"; };
    constexpr int attempts = 10;

    int fresh = 0;
    for (int attempt = 0; attempt < attempts; ++attempt)
        fresh += answeredWithin(server->port(), isStandalone, std::chrono::seconds(1)) ? 1 : 0;
    EXPECT_EQ(fresh, attempts) << "fresh connections answered";

    int keptAlive = 0;
    RawSocket phone;
    ASSERT_TRUE(phone.connectFrom("127.0.0.6", server->port()));
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        keptAlive += phone.send(request) && isAnswered(phone.readAnswer(1000)) ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(keptAlive, attempts) << "requests on one kept-alive connection answered";

    int inTwoPieces = 0;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        RawSocket tablet;
        const auto half = request.size() / 2;
        const bool sent =
            tablet.connectFrom("127.0.0.7", server->port()) && tablet.send(request.substr(0, half));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        inTwoPieces +=
            sent && tablet.send(request.substr(half)) && isAnswered(tablet.readAnswer(1000)) ? 1 : 0;
    }
    EXPECT_EQ(inTwoPieces, attempts) << "requests whose head came in two pieces answered";
}

//==============================================================================
// The room for bodies shared between devices

TEST(ServerHostileClientTest, SlowBodiesOfOtherDevicesMakeRoomForADevicesBody)
{
    // Eight uploads that never end, from four devices holding unequal shares, fill the room the
    // server has for bodies to the byte. They send nothing more, which the slowest rate allows
    // for a window of 5 seconds, far longer than each case takes.
    zavo::web::Server::Args args;
    args.uploadBodyLimit = mebibyte;
    const std::uint64_t room = zavo::web::Server::bodyBudgetFactor * args.uploadBodyLimit;
    const std::vector<std::string> uploaders{"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3",
                                             "127.0.0.3", "127.0.0.4", "127.0.0.4", "127.0.0.5"};
    const auto bodyBytes = room / uploaders.size();
    const std::string partStart = "--zavo\r\nContent-Disposition: form-data; name=\"files[]\"; "
                                  "filename=\"slow.wav\"\r\n\r\n";
    const auto uploadStart = "POST /api/v1/filter/0/files HTTP/1.1\r\n" + host +
                             "Content-Type: multipart/form-data; boundary=zavo\r\nContent-Length: " +
                             std::to_string(args.uploadBodyLimit) + "\r\n\r\n" + partStart +
                             std::string(bodyBytes - partStart.size(), 'a');

    const std::string parameters = R"({"isBypassed":true,"masterTrim":3})";
    const auto parametersPut = "PUT /api/v1/audio-parameters HTTP/1.1\r\n" + host +
                               "Content-Length: " + std::to_string(parameters.size()) + "\r\n\r\n" +
                               parameters;
    const std::string busy = "Server busy: too many request bodies at once";
    const struct
    {
        const char* name;
        const char* from;
        bool upload; ///< else a PUT of the audio parameters
        std::string status;
        const char* givesWay; ///< the device one of whose uploads is refused, if any
    } rows[] = {
        {"a device holding nothing puts parameters", "127.0.0.6", false, "HTTP/1.1 200 OK", "127.0.0.2"},
        {"a device holding nothing uploads a filter", "127.0.0.6", true, "HTTP/1.1 201 Created", "127.0.0.2"},
        {"a device holding less than another puts parameters", "127.0.0.3", false, "HTTP/1.1 200 OK",
         "127.0.0.2"},
        {"the device holding the most puts parameters", "127.0.0.2", false,
         "HTTP/1.1 503 Service Unavailable", nullptr},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto bank = makeBank();
        const auto server = makeServer(bank, args, std::make_shared<RecordingLogger>());
        std::vector<std::unique_ptr<RawSocket>> uploads;
        for (const auto& address : uploaders)
        {
            uploads.push_back(std::make_unique<RawSocket>());
            ASSERT_TRUE(uploads.back()->connectFrom(address.c_str(), server->port()));
            ASSERT_TRUE(uploads.back()->send(uploadStart));
        }
        ASSERT_TRUE(allSentReadBy(server->port(), std::chrono::seconds(3)));
        for (const auto& upload : uploads)
            ASSERT_FALSE(upload->hasArrived()) << "the uploads alone must fit";

        RawSocket device;
        ASSERT_TRUE(device.connectFrom(row.from, server->port()));
        ASSERT_TRUE(row.upload ? sendUpload(device, 2, "small.wav", 4096) : device.send(parametersPut));
        const auto answer = device.readAnswer(3000);
        EXPECT_EQ(statusLine(answer), row.status) << answer;
        if (statusLine(answer) == "HTTP/1.1 503 Service Unavailable")
            EXPECT_EQ(messageOf(answer), busy);
        else
            EXPECT_TRUE(row.upload ? bank->loadedFilter(2).has_value()
                                   : bank->audioParameters().masterTrim == 3.0f);

        // The room was made, before the answer, by refusing one upload of the device holding
        // the most; the others go on.
        std::vector<std::string> refused;
        for (std::size_t i = 0; i < uploads.size(); ++i)
        {
            if (!uploads[i]->hasArrived())
                continue;
            const auto refusal = uploads[i]->readAnswer(1000);
            EXPECT_EQ(statusLine(refusal), "HTTP/1.1 503 Service Unavailable") << refusal;
            EXPECT_EQ(messageOf(refusal), busy);
            EXPECT_TRUE(uploads[i]->peerClosed(3000));
            refused.push_back(uploaders[i]);
        }
        EXPECT_EQ(refused, row.givesWay != nullptr ? std::vector<std::string>{row.givesWay}
                                                   : std::vector<std::string>{});
    }
}

//==============================================================================
// Destruction

TEST(ServerHostileClientTest, DestructionStopsAnUploadBeingStoredAtItsNextPiece)
{
    constexpr std::size_t fileBytes = 192 * mebibyte;
    zavo::web::Server::Args args;
    args.uploadBodyLimit = 256 * mebibyte;
    const auto bank = std::make_shared<FakeConvolverBackend>();
    auto server = makeServer(bank, args, std::make_shared<RecordingLogger>());

    RawSocket phone;
    ASSERT_TRUE(phone.connect(server->port()));
    ASSERT_TRUE(sendUpload(phone, 3, "huge.wav", fileBytes));
    // The body has all arrived; the worker now writes the file into its upload folder.
    const auto storing = [&]
    {
        const auto folders = uploadFolders();
        return !folders.empty() && !filesIn(folders.front()).empty();
    };
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!storing() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(storing());

    const auto start = Clock::now();
    server.reset();
    const auto took = Clock::now() - start;
    // The storing stops at its flag (below); nothing waits for the phone, whose 5-second
    // time-outs a waiting destruction would meet.
    EXPECT_LT(took, std::chrono::milliseconds(3500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_FALSE(bank->loadedFilter(3)) << "the upload went on after the server had gone";
    EXPECT_TRUE(uploadFolders().empty()) << "the unfinished upload left its folder";
}
