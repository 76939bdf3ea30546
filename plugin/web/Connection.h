#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sys/types.h>

namespace zavo::web
{

/** The connections of one server that are open, in all and per client address.

    Threading: any thread. */
class ConnectionTally
{
public:
    void add(const std::string& address);
    void remove(const std::string& address);
    [[nodiscard]] std::size_t total() const;
    [[nodiscard]] std::size_t from(const std::string& address) const;

private:
    mutable std::mutex mutex;
    std::size_t all = 0;
    std::unordered_map<std::string, std::size_t> perAddress;
};

/** One accepted TCP connection: its socket, which it closes, and the bytes on their way in
    and out. Sending never waits: what the socket does not take at once is kept, in order,
    until a later flush. Bytes that an answer shares with others (a page file) are kept by
    reference, never copied, however long the client takes to read them.

    Threading: owned by one thread at a time, the reception thread or the worker serving its
    request; handed between them through locked queues. */
class Connection
{
public:
    /** Takes the socket of a client at address (its bytes, as the system gives them); tally
        counts it until destruction and must outlive it. */
    Connection(int socket, std::string address, ConnectionTally& tally);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] int socket() const { return descriptor; }
    [[nodiscard]] const std::string& address() const { return clientAddress; }

    /** Queues a copy of data after what waits to be sent, then sends what the socket takes
        now. False when the connection has failed. */
    bool send(std::string_view data);
    /** As send, for count bytes of shared from offset on, which are kept by reference. */
    bool sendShared(std::shared_ptr<const std::string> shared, std::size_t offset, std::size_t count);
    /** Sends what waits, as far as the socket takes it now: the bytes sent, or -1 when the
        connection has failed. */
    ssize_t flush();
    [[nodiscard]] bool hasOutput() const { return !output.empty(); }

    std::string input;       ///< received and not yet framed: the start of a pipelined request
    bool inputEnded = false; ///< the peer has shut down its sending side
    std::size_t requestsServed = 0;

private:
    /** Bytes waiting to be sent: owned, or a range of a shared text. */
    struct Pending
    {
        std::string owned;
        std::shared_ptr<const std::string> shared;
        std::size_t begin = 0;
        std::size_t end = 0;

        [[nodiscard]] const char* data() const { return (shared != nullptr ? shared->data() : owned.data()); }
    };

    const int descriptor;
    const std::string clientAddress;
    ConnectionTally& tally;
    std::deque<Pending> output;
};

} // namespace zavo::web
