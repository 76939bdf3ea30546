#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace zavo::web
{

/** One accepted TCP connection: its socket, which it closes, and the bytes on their way in
    and out. Sending never waits: what the socket does not take at once is kept, in order,
    until a later flush.

    Threading: owned by one thread at a time, the reception thread or the worker serving its
    request; handed between them through locked queues. */
class Connection
{
public:
    /** Takes the socket; openConnections counts it until destruction and must outlive it. */
    Connection(int socket, std::atomic<std::size_t>& openConnections);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] int socket() const { return descriptor; }

    /** Queues data after what waits to be sent, then sends what the socket takes now. False
        when the connection has failed. */
    bool send(std::string_view data);
    /** Sends what waits, as far as the socket takes it now: the bytes sent, or -1 when the
        connection has failed. */
    ssize_t flush();
    [[nodiscard]] bool hasOutput() const { return outputSent < output.size(); }

    std::string input;       ///< received and not yet framed: the start of a pipelined request
    bool inputEnded = false; ///< the peer has shut down its sending side
    std::size_t requestsServed = 0;

private:
    const int descriptor;
    std::atomic<std::size_t>& open;
    std::string output;
    std::size_t outputSent = 0;
};

} // namespace zavo::web
