#pragma once

#include "RawSocket.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zavo::test
{

/** Clients on the loopback machine that hold connections to a server without ever finishing a
    request, as a phone gone to sleep mid-request or a hostile script does. A thread of their
    own keeps them at it (and reconnects those the server closes) until they are destroyed. */
class SlowClients
{
public:
    enum class Kind
    {
        slowHead,           ///< a head that grows by a byte at a time and never ends
        endlessChunkedBody, ///< a chunked body that goes on for ever, a chunk at a time
        bodyNeverSent,      ///< a Content-Length whose body never comes
        idle,               ///< connects and sends nothing
        neverReads          ///< pipelines requests for a long answer and reads none of them
    };

    /** perKind clients of every kind against port; neverReads asks for answerPath. */
    SlowClients(int port, int perKind, std::string answerPath);
    ~SlowClients();
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    /** Connections made so far, reconnections included. */
    [[nodiscard]] int connectionsMade() const { return made; }

    static constexpr std::chrono::milliseconds tick{250};

private:
    struct Client
    {
        Kind kind;
        int socket = -1;
    };

    void open(Client& client);
    void keepAtIt(Client& client);

    const int port;
    const std::string answerPath;
    std::vector<Client> clients;
    std::atomic<int> made{0};
    std::atomic<bool> stopping{false};
    std::thread driver;
};

/** Devices that hold connections with requests that never end: each sends the start of one,
    then bytesPerTick bytes every tick, from one of the given loopback addresses (all of
    127.0.0.0/8 is this machine); what the server closes, they open again, until they are
    destroyed. */
class TricklingDevices
{
public:
    TricklingDevices(int port, std::string requestStart, std::vector<std::string> fromAddresses,
                     std::size_t connections, std::size_t bytesPerTick = 1);
    ~TricklingDevices();
    TricklingDevices(const TricklingDevices&) = delete;
    TricklingDevices& operator=(const TricklingDevices&) = delete;

    static constexpr std::chrono::milliseconds tick{200};

private:
    void open(std::size_t index);

    const int port;
    const std::string start;
    const std::string trickle;
    const std::vector<std::string> addresses;
    std::vector<std::unique_ptr<RawSocket>> sockets;
    std::atomic<bool> stopping{false};
    std::thread driver;
};

/** Sends, on a connected socket, an upload of one file of length bytes into slot, the file in
    pieces of a mebibyte as a browser streams it, so the client never holds it whole. Stops
    early once stop is set; false when the server stopped taking it, or it stopped early. */
bool sendUpload(RawSocket& socket, int slot, const std::string& fileName, std::size_t length,
                const std::atomic<bool>& stop = std::atomic<bool>{false});

/** Sends a GET of path on a new connection and waits for the whole answer; true when it was
    answered with 200 within the time-out (connecting included). */
bool answeredWithin(int port, const std::string& path, std::chrono::milliseconds timeout);

/** Waits until the server listening on port (IPv4) has read all its clients sent it: nothing
    waits to be sent on a client's side nor to be read on the server's, as the system's table of
    TCP connections shows. False when that takes longer than timeout. */
bool allSentReadBy(int port, std::chrono::milliseconds timeout);

} // namespace zavo::test
