// Start, stop and destruction of the server, connection reuse and port sharing.
#include "WebTestSupport.h"

#include <atomic>
#include <set>

using namespace zavo::test;
using Clock = std::chrono::steady_clock;

namespace
{
/** Which server answered, asked on a new connection each time. */
std::string askOnNewConnection(int port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(false);
    client.set_connection_timeout(2);
    const auto answer = client.Get("/api/v1/is-standalone-app");
    return answer ? answer->body : "no answer";
}

const std::string fromStandalone = R"({"isStandaloneApp":true})";
const std::string fromPlugin = R"({"isStandaloneApp":false})";
} // namespace

TEST(ServerLifecycleTest, NeverStartedServerIsDestroyedAtOnce)
{
    const auto begin = Clock::now();
    {
        ServerHarness harness(std::make_shared<FakeConvolverBackend>());
        EXPECT_FALSE(harness.server.isRunning());
        EXPECT_EQ(harness.server.port(), 0);
        harness.server.stop();
    }
    // A server that waited for its listen thread would wait for ever.
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2));
}

TEST(ServerLifecycleTest, DestroyedRightAfterStart)
{
    for (int round = 0; round < 5; ++round)
    {
        const auto begin = Clock::now();
        {
            ServerHarness harness(std::make_shared<FakeConvolverBackend>());
            harness.start();
        }
        // Waiting for a connection's time-out would take 5 seconds; a loaded machine keeps 3.
        EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3)) << "round " << round;
    }
}

TEST(ServerLifecycleTest, FailedBindIsLoggedAndNotReportedAsRunning)
{
    RawSocket occupant;
    const auto port = occupant.listenWithoutReuse();
    ASSERT_GT(port, 0);

    ServerHarness harness(std::make_shared<FakeConvolverBackend>());
    harness.server.setLogger(nullptr); // ignored: the recording logger stays
    EXPECT_FALSE(harness.server.start(port));
    EXPECT_FALSE(harness.server.isRunning());
    EXPECT_EQ(harness.log->snapshot(),
              std::vector<std::string>{"Could not listen at http://0.0.0.0:" + std::to_string(port)});
    harness.server.stop();
}

TEST(ServerLifecycleTest, StartsOnce)
{
    ServerHarness harness(std::make_shared<FakeConvolverBackend>());
    harness.start();
    const auto port = harness.server.port();
    EXPECT_FALSE(harness.server.start(0));
    harness.server.stop();
    EXPECT_FALSE(harness.server.start(0));
    EXPECT_EQ(harness.server.port(), port);
    EXPECT_TRUE(harness.log->contains("Server already started at http://0.0.0.0:" + std::to_string(port)));
}

TEST(ServerLifecycleTest, StopRouteStopsAndTellsTheOwner)
{
    std::atomic<int> stopped{0};
    ServerHarness harness(std::make_shared<FakeConvolverBackend>(), nullptr, false, [&] { ++stopped; });
    harness.start();
    const auto port = harness.server.port();

    auto client = harness.client();
    const auto answer = client->Post("/api/v1/stop");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "");
    EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "http://localhost:8888");
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(harness.server.isRunning());
    EXPECT_EQ(askOnNewConnection(port), "no answer");

    const auto begin = Clock::now();
    harness.server.stop(); // the owner's stop after the route's returns at once
    // Not after the route's connection's keep-alive time-out.
    EXPECT_LT(Clock::now() - begin,
              std::chrono::milliseconds(zavo::web::Server::keepAliveTimeoutSeconds * 500));
    EXPECT_EQ(stopped, 1);
}

TEST(ServerLifecycleTest, ConcurrentStopsAreSafe)
{
    ServerHarness harness(std::make_shared<FakeConvolverBackend>());
    harness.start();

    std::vector<std::thread> stoppers;
    for (int i = 0; i < 4; ++i)
        stoppers.emplace_back([&] { harness.server.stop(); });
    stoppers.emplace_back(
        [&]
        {
            auto client = harness.client();
            client->Post("/api/v1/stop"); // may find the server already closed
        });
    for (auto& stopper : stoppers)
        stopper.join();

    EXPECT_FALSE(harness.server.isRunning());
    EXPECT_EQ(askOnNewConnection(harness.server.port()), "no answer");
}

TEST(ServerLifecycleTest, IdleKeepAliveConnectionDoesNotHoldUpDestruction)
{
    auto harness = std::make_unique<ServerHarness>(std::make_shared<FakeConvolverBackend>());
    harness->start();

    RawSocket browser; // a browser keeps its connection open after the answer
    ASSERT_TRUE(browser.connect(harness->server.port()));
    ASSERT_TRUE(browser.send("GET /api/v1/is-standalone-app HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_NE(browser.readAnswer(), "");

    const auto begin = Clock::now();
    harness.reset();
    const auto took = Clock::now() - begin;
    // Within the keep-alive time-out and a margin a loaded machine keeps, well before the
    // 5-second read time-out a waiting destruction would meet.
    EXPECT_LT(took, std::chrono::milliseconds(zavo::web::Server::keepAliveTimeoutSeconds * 1000 + 2000));
}

TEST(ServerLifecycleTest, OneConnectionServesAHundredRequests)
{
    ServerHarness harness(std::make_shared<FakeConvolverBackend>());
    harness.start();

    RawSocket connection;
    ASSERT_TRUE(connection.connect(harness.server.port()));
    const auto begin = Clock::now();
    for (int request = 1; request <= zavo::web::Server::keepAliveMaxCount; ++request)
    {
        ASSERT_TRUE(connection.send("GET /api/v1/is-standalone-app HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const auto answer = connection.readAnswer();
        ASSERT_NE(answer, "") << "request " << request;
        const bool closes = answer.find("Connection: close") != std::string::npos;
        EXPECT_EQ(closes, request == zavo::web::Server::keepAliveMaxCount) << "request " << request;
    }
    // Answers split into head and body would each wait for a delayed acknowledgement (about
    // 40 ms) if the server let the system hold back small writes; a hundred took 4 seconds.
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3));
    EXPECT_TRUE(connection.peerClosed(2000));
}

TEST(ServerLifecycleTest, TwoServersShareAPortAndTheSurvivorTakesOver)
{
    ServerHarness first(std::make_shared<FakeConvolverBackend>(), nullptr, true);
    first.start();
    ServerHarness second(std::make_shared<FakeConvolverBackend>(), nullptr, false);
    ASSERT_TRUE(second.server.start(first.server.port()));
    const auto port = first.server.port();

    // The system spreads new connections over both listeners by their addresses.
    std::set<std::string> answeredBy;
    for (int connection = 0; connection < 64 && answeredBy.size() < 2; ++connection)
        answeredBy.insert(askOnNewConnection(port));
    EXPECT_EQ(answeredBy, (std::set<std::string>{fromStandalone, fromPlugin}));

    first.server.stop();
    for (int connection = 0; connection < 32; ++connection)
        ASSERT_EQ(askOnNewConnection(port), fromPlugin) << "connection " << connection;
}
