#include "ConnectionServer.h"

#include "AccessLog.h"
#include "RequestStream.h"
#include "SharedBody.h"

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

/** The stream of the request this worker serves, for the post-routing handler. */
thread_local RequestStream* servedStream = nullptr;
} // namespace

ConnectionServer::ConnectionServer(Reception::HeadCheck headCheck, Reception::Bodies heldBodies,
                                   Reception::EntryLog entryLog)
    : check(std::move(headCheck)), bodies(std::move(heldBodies)), log(std::move(entryLog))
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
        std::chrono::seconds(keep_alive_timeout_sec_), bodies, check,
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

void ConnectionServer::prepareAnswer(httplib::Response& response) const
{
    if (stopping)
    {
        response.headers.erase("Keep-Alive");
        response.set_header("Connection", "close");
    }
    if (const auto* shared = response.content_provider_.target<SharedBodyProvider>();
        shared != nullptr && servedStream != nullptr)
        servedStream->shareWritesFrom(shared->body);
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
    // The request's own work, in bounded steps: reception never decodes.
    if (const auto refusal = job.request.decodeBody(reception->budget(), ending))
    {
        if (ending)
            return;
        log(accessLogEntry(job.request.method, job.request.path, ""));
        if (connection.send(refusalAnswer(*refusal)))
            reception->giveBack(std::move(job.connection), true);
        return;
    }

    const bool lastRequest = ++connection.requestsServed >= keep_alive_max_count_ || stopping;
    bool closedByRequest = false;
    bool answered = false;
    {
        RequestStream stream(connection, std::move(job.request), ending);
        servedStream = &stream;
        try
        {
            answered = process_request(stream, lastRequest, closedByRequest, nullptr) && !stream.hasFailed();
        }
        catch (...)
        {
            // The library guards the handlers; anything thrown around them (an allocation that
            // fails while parsing) ends this connection, never the host process.
        }
        servedStream = nullptr;
    }
    if (answered && !ending)
        reception->giveBack(std::move(job.connection), lastRequest || closedByRequest || stopping);
}

} // namespace zavo::web
