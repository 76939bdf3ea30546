#include "ConnectionServer.h"

#include "RequestStream.h"

#include <sys/socket.h>
#include <unistd.h>

namespace zavo::web
{

namespace
{
/** Runs each job at once: the library's accept loop then only hands sockets over. */
class ImmediateTaskQueue final : public httplib::TaskQueue
{
public:
    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override {}
};
} // namespace

ConnectionServer::ConnectionServer(Reception::HeadCheck headCheck, Reception::EntryLog entryLog)
    : check(std::move(headCheck)), log(std::move(entryLog))
{
    new_task_queue = [] { return new ImmediateTaskQueue; };
}

ConnectionServer::~ConnectionServer()
{
    endConnections();
}

void ConnectionServer::startConnections()
{
    // The library listens with a backlog of 5: a burst of connections would overflow it, and
    // every connection after the overflow, a real client's too, would wait for the system to
    // retry its handshake a second or more later. Listening again only changes the backlog.
    ::listen(svr_sock_, SOMAXCONN);
    workers = std::make_unique<httplib::ThreadPool>(CPPHTTPLIB_THREAD_POOL_COUNT);
    reception = std::make_unique<Reception>(
        std::chrono::seconds(keep_alive_timeout_sec_), payload_max_length_, check,
        [this](std::unique_ptr<Connection> connection, FramedRequest request)
        {
            {
                const std::lock_guard lock(readyMutex);
                ready.push_back({std::move(connection), std::move(request)});
            }
            workers->enqueue([this] { serveNext(); });
        },
        log);
}

void ConnectionServer::stopConnections()
{
    stopping = true;
    if (reception != nullptr)
        reception->stop();
}

void ConnectionServer::endConnections()
{
    stopping = true;
    ending = true;
    if (reception != nullptr)
        reception->end();
    if (workers != nullptr)
        workers->shutdown(); // jobs still queued find the server ending and drop their request
    workers.reset();
}

void ConnectionServer::closeWhenStopping(httplib::Response& response) const
{
    if (!stopping)
        return;
    response.headers.erase("Keep-Alive");
    response.set_header("Connection", "close");
}

bool ConnectionServer::process_and_close_socket(socket_t socket)
{
    if (reception == nullptr)
        ::close(socket);
    else
        reception->adopt(socket);
    return true;
}

void ConnectionServer::serveNext()
{
    Ready job;
    {
        const std::lock_guard lock(readyMutex);
        job = std::move(ready.front());
        ready.pop_front();
    }
    if (ending)
        return;

    auto& connection = *job.connection;
    const bool lastRequest = ++connection.requestsServed >= keep_alive_max_count_ || stopping;
    bool closedByRequest = false;
    bool answered = false;
    {
        RequestStream stream(connection, std::move(job.request));
        try
        {
            answered = process_request(stream, lastRequest, closedByRequest, nullptr) && !stream.hasFailed();
        }
        catch (...)
        {
            // The library guards the handlers; anything thrown around them (an allocation that
            // fails while parsing) ends this connection, never the host process.
        }
    }
    if (answered && !ending)
        reception->giveBack(std::move(job.connection), lastRequest || closedByRequest || stopping);
}

} // namespace zavo::web
