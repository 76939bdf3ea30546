#pragma once

#include "Reception.h"

#include <httplib.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace zavo::web
{

/** The HTTP library's server with connection handling of ours around it. The library keeps
    its routes, handlers, request parsing and answer writing; its accept loop only hands each
    accepted socket to a Reception, which reads whole requests without holding a thread per
    connection, and a worker pool decodes each compressed body and runs the library's request
    processing over a RequestStream of each held request. Pipelined requests are answered in
    order, one at a time. Once the connections end, every worker's request fails at its next
    piece of work, so nothing a client sent holds up the end for long.

    Threading: construct, set up, startConnections and endConnections on the owner's thread;
    the accept loop (listen_after_bind) on the listen thread; stopConnections on any thread;
    prepareAnswer on the worker whose answer it is. */
class ConnectionServer final : public httplib::Server
{
public:
    ConnectionServer(Reception::HeadCheck check, Reception::Bodies bodies, Reception::EntryLog log);
    /** endConnections(). */
    ~ConnectionServer() override;

    /** After binding, before the accept loop starts: the reception thread and the workers,
        under the keep-alive setting the library holds now. Throws std::system_error when a
        thread cannot be started. */
    void startConnections();
    /** After the library's stop(): the connections not with a worker close, those with one
        after their answer, which says "Connection: close". Idempotent. */
    void stopConnections();
    /** Closes every connection at once and joins reception and workers; answers still being
        worked on go nowhere. Idempotent. */
    void endConnections();
    /** For the post-routing handler: once stopping, the answer announces that its connection
        closes; an answer whose provider is a SharedBodyProvider is sent by reference. */
    void prepareAnswer(httplib::Response& response) const;

private:
    struct Ready
    {
        std::unique_ptr<Connection> connection;
        FramedRequest request;
    };

    bool process_and_close_socket(socket_t socket) override;
    void serveNext();

    const Reception::HeadCheck check;
    const Reception::Bodies bodies;
    const Reception::EntryLog log;
    std::atomic<bool> stopping{false};
    std::atomic<bool> ending{false};

    // Declared first: the connections below count themselves with it until they close.
    std::unique_ptr<Reception> reception;
    std::mutex readyMutex;
    std::deque<Ready> ready;
    std::unique_ptr<httplib::ThreadPool> workers;
};

} // namespace zavo::web
