/*
 * Drives connections that hold a server busy without ever finishing a request, and probes how the
 * server copes meanwhile. SlowClients and TricklingDevices open all their connections in the
 * constructor. A driver thread then wakes every tick, reopens what the server closed and sends the
 * next scrap of each unending request, until the destructor sets stopping and joins it. sendUpload
 * streams a multipart upload in pieces, answeredWithin times a single GET with poll on a
 * non-blocking socket, and allSentReadBy rereads the kernel's TCP table until no bytes wait on
 * either side of the server's connections.
 */
#include "SlowClients.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace zavo::test
{

namespace
{
using Clock = std::chrono::steady_clock;

// In non-blocking mode connect reports EINPROGRESS while the handshake runs, which is accepted, so
// the caller must wait for the socket to be writable before sending; any other failure closes the
// socket and gives -1.
int connectTo(int port, bool blocking)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket >= 0 && !blocking)
        ::fcntl(socket, F_SETFL, O_NONBLOCK);
    if (socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
        errno != EINPROGRESS)
    {
        ::close(socket);
        return -1;
    }
    return socket;
}

void sendWithoutWaiting(int socket, const std::string& text)
{
    // One send that neither blocks nor raises SIGPIPE; what the socket buffer cannot take is
    // dropped and the result is ignored, so a full buffer or a closed peer costs nothing here.
    [[maybe_unused]] const auto sent = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

/** Reads and drops what has arrived; false once the server has closed the connection. */
bool stillOpen(int socket)
{
    char buffer[4096];
    for (;;)
    {
        const auto received = ::recv(socket, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (received > 0)
            continue;
        // recv gives 0 on an orderly close, and an error other than "nothing yet" (a reset, for
        // example) also counts as closed; bytes received are drained by the loop.
        return received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}
} // namespace

SlowClients::SlowClients(int serverPort, int perKind, std::string path)
    : port(serverPort), answerPath(std::move(path))
{
    // Clients are grouped by kind in this order, so perKind 2 gives two slowHead, then two
    // endlessChunkedBody and so on, ten in all; the vector is filled before the driver starts and
    // never resized, so the thread's references into it stay valid.
    for (const auto kind :
         {Kind::slowHead, Kind::endlessChunkedBody, Kind::bodyNeverSent, Kind::idle, Kind::neverReads})
        for (int i = 0; i < perKind; ++i)
            clients.push_back({kind});
    for (auto& client : clients)
        open(client);

    // After this only the driver thread touches clients, until the destructor joins it.
    driver = std::thread(
        [this]
        {
            while (!stopping)
            {
                std::this_thread::sleep_for(tick);
                for (auto& client : clients)
                    keepAtIt(client);
            }
        });
}

SlowClients::~SlowClients()
{
    // stopping is read only between ticks, so join may wait one tick (250 ms) plus a pass over the
    // clients; sockets are closed only after the thread has stopped using them.
    stopping = true;
    driver.join();
    for (const auto& client : clients)
        ::close(client.socket);
}

void SlowClients::open(Client& client)
{
    client.socket = connectTo(port, true);
    // A failed connect leaves socket at -1 and keepAtIt tries again on the next tick; made counts
    // only connections that succeeded.
    if (client.socket < 0)
        return;
    ++made;

    const std::string host = "Host: 127.0.0.1\r\n";
    switch (client.kind)
    {
    case Kind::slowHead:
        // The header name goes without a value or line end, so each later byte lengthens a header
        // that never ends.
        sendWithoutWaiting(client.socket, "PUT /api/v1/audio-parameters HTTP/1.1\r\n" + host + "X-Slow: ");
        break;
    case Kind::endlessChunkedBody:
        // The head is complete; each tick then adds a one-byte chunk and the terminating empty
        // chunk never comes.
        sendWithoutWaiting(client.socket, "PUT /api/v1/audio-parameters HTTP/1.1\r\n" + host +
                                              "Transfer-Encoding: chunked\r\n\r\n");
        break;
    case Kind::bodyNeverSent:
        // Announces 100000 bytes of body but sends only the first one.
        sendWithoutWaiting(client.socket, "PUT /api/v1/audio-parameters HTTP/1.1\r\n" + host +
                                              "Content-Length: 100000\r\n\r\n{");
        break;
    case Kind::idle:
        break;
    case Kind::neverReads:
    {
        std::string requests;
        // 200 pipelined GETs go in one non-blocking send, so only what the socket buffer takes
        // leaves; their answers pile up unread and fill the server's side.
        for (int i = 0; i < 200; ++i)
            requests += "GET " + answerPath + " HTTP/1.1\r\n" + host + "\r\n";
        sendWithoutWaiting(client.socket, requests);
        break;
    }
    }
}

void SlowClients::keepAtIt(Client& client)
{
    // A client that never reads cannot tell that it was closed; it just sits there.
    if (client.kind != Kind::neverReads && client.socket >= 0 && !stillOpen(client.socket))
    {
        ::close(client.socket);
        client.socket = -1;
    }
    // A closed or never-opened client reconnects in this tick and resends its request start; its
    // trickle resumes from the next tick.
    if (client.socket < 0)
        return open(client);

    // Only these two kinds add bytes; bodyNeverSent, idle and neverReads just hold their
    // connection.
    if (client.kind == Kind::slowHead)
        sendWithoutWaiting(client.socket, "a");
    else if (client.kind == Kind::endlessChunkedBody)
        sendWithoutWaiting(client.socket, "1\r\nx\r\n");
}

TricklingDevices::TricklingDevices(int serverPort, std::string requestStart,
                                   std::vector<std::string> fromAddresses, std::size_t connections,
                                   std::size_t bytesPerTick)
    : port(serverPort), start(std::move(requestStart)), trickle(bytesPerTick, 'a'),
      addresses(std::move(fromAddresses)), sockets(connections)
{
    for (std::size_t i = 0; i < sockets.size(); ++i)
        open(i);
    driver = std::thread(
        [this]
        {
            while (!stopping)
            {
                std::this_thread::sleep_for(tick);
                for (std::size_t i = 0; i < sockets.size(); ++i)
                    if (sockets[i] == nullptr || !sockets[i]->isOpen() || !sockets[i]->send(trickle, 100))
                        open(i);
            }
        });
}

TricklingDevices::~TricklingDevices()
{
    stopping = true;
    driver.join();
}

void TricklingDevices::open(std::size_t index)
{
    sockets[index] = std::make_unique<RawSocket>();
    // Connection i comes from addresses[i % size], so three addresses and seven connections go 0,
    // 1, 2, 0, 1, 2, 0; a failed connect or request start leaves the slot empty for the next tick.
    if (!sockets[index]->connectFrom(addresses[index % addresses.size()].c_str(), port) ||
        !sockets[index]->send(start))
        sockets[index].reset();
}

bool sendUpload(RawSocket& socket, int slot, const std::string& fileName, std::size_t length,
                const std::atomic<bool>& stop)
{
    // Content-Length is computed up front from the part's head, the file length and the closing
    // boundary, so the file can be streamed without being held whole.
    const std::string partStart = "--zavo\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"" +
                                  fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string partEnd = "\r\n--zavo--\r\n";
    if (!socket.send(
            "POST /api/v1/filter/" + std::to_string(slot) +
            "/files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=zavo\r\n"
            "Content-Length: " +
            std::to_string(partStart.size() + length + partEnd.size()) + "\r\n\r\n" + partStart))
        return false;
    const std::string piece(1024 * 1024, 'u');
    // A length of 2.5 MiB goes as 1 MiB, 1 MiB, then 0.5 MiB; stop is checked before each piece,
    // leaving the server with a body shorter than announced.
    for (std::size_t sent = 0; sent < length; sent += piece.size())
        if (stop || !socket.send(piece.substr(0, std::min(piece.size(), length - sent))))
            return false;
    return socket.send(partEnd);
}

bool answeredWithin(int port, const std::string& path, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    const int socket = connectTo(port, false);
    if (socket < 0)
        return false;

    bool sent = false;
    std::string answer;
    for (auto now = Clock::now(); now < deadline; now = Clock::now())
    {
        // Waits to be writable until the request is sent, which also tells when the non-blocking
        // connect has finished, then to be readable; each poll waits only the time left.
        pollfd entry{socket, static_cast<short>(sent ? POLLIN : POLLOUT), 0};
        // Rounding up turns 0.4 ms left into 1 ms rather than 0, which would make poll return at
        // once and give up early.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (::poll(&entry, 1, static_cast<int>(wait)) <= 0)
            break;
        if (!sent)
        {
            const std::string request =
                "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            // A short send counts as failure and ends the wait.
            sent = ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
            if (!sent)
                break;
            continue;
        }
        char buffer[4096];
        const auto received = ::recv(socket, buffer, sizeof(buffer), 0);
        if (received <= 0)
            break; // the answer closes its connection: it is whole now
        answer.append(buffer, static_cast<size_t>(received));
    }
    ::close(socket);
    // The answer must begin with a 200 status line, and the deadline is checked again since the
    // loop also ends on a poll time-out or error.
    return answer.rfind("HTTP/1.1 200 ", 0) == 0 && Clock::now() < deadline;
}

bool allSentReadBy(int port, std::chrono::milliseconds timeout)
{
    // Each line: number, local and remote address as hex "address:port", state, then the
    // bytes queued to send and those waiting to be read, as hex "send:receive".
    const auto settled = [port]
    {
        // Only IPv4 connections appear in this table.
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line); // the titles
        while (std::getline(table, line))
        {
            std::istringstream fields(line);
            std::string number, local, remote, state, queues;
            fields >> number >> local >> remote >> state >> queues;
            const auto portOf = [](const std::string& address)
            { return std::stoi(address.substr(address.find(':') + 1), nullptr, 16); };
            const auto colon = queues.find(':');
            if (state != "01" || colon == std::string::npos) // only established connections
                continue;
            // Both ends of each connection are on this machine: where the server is the local end
            // its receive queue must be empty, and where a client is, its send queue must be; any
            // nonzero count means bytes still in flight.
            if (portOf(local) == port && std::stoul(queues.substr(colon + 1), nullptr, 16) != 0)
                return false;
            if (portOf(remote) == port && std::stoul(queues.substr(0, colon), nullptr, 16) != 0)
                return false;
        }
        return true;
    };
    const auto deadline = Clock::now() + timeout;
    // Checked before the deadline, so an already settled table gives true even with a zero
    // time-out; otherwise rechecked every 5 ms.
    while (!settled())
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace zavo::test
