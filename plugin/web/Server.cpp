/*
 * Builds the server's routes and owns its threads. A guard lambda refuses requests from their
 * heads, bodiesFor chooses body limits per route, endpoint objects and ApiHandler methods answer,
 * and a post-routing handler adds the CORS origin to each answer. start binds, starts the
 * connection threads and runs the accept loop on listenThread. stop, serialized by stopMutex,
 * shuts down the library's loop and the connections, and the destructor joins and ends connections
 * after it. The public Server methods only forward to Impl.
 */
#include "Server.h"

#include "AccessLog.h"
#include "ApiHandler.h"
#include "ConnectionServer.h"
#include "Endpoint.h"
#include "EndpointPaths.h"
#include "FileHandler.h"
#include "RequestGuard.h"
#include "UploadStore.h"
#include "UseCases.h"
#include "Utils.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>
#include <vector>

namespace zavo::web
{

namespace
{
const std::string anyAddress = "0.0.0.0";

/** Only uploads take large bodies, held in files; every other route takes a few KiB. */
Reception::Bodies bodiesFor(const Server::Args& args)
{
    // Limits are captured by value, so the rule keeps working after args is gone. At defaults an
    // upload may be 512 MiB but only 1 MiB compressed, and any other route min(8 KiB, 1 MiB) = 8
    // KiB either way. The budget is twice the upload limit, 1 GiB at defaults.
    return {[upload = args.uploadBodyLimit, api = args.apiBodyLimit,
             compressed = args.compressedBodyLimit](const RequestHead& head)
            {
                // Built once, on the first head checked, and shared by every later call.
                static const std::regex uploadRoute(EndpointPaths::V1::makeFilter() + "/" + "files");
                // Only a POST whose decoded path matches the whole files route gets the upload
                // limits and the true flag; OPTIONS on the same path takes the small limits.
                if (head.method == "POST" && std::regex_match(head.decodedPath(), uploadRoute))
                    return BodyRule{upload, std::min(upload, compressed), true};
                return BodyRule{api, std::min(api, compressed), false};
            },
            Server::bodyBudgetFactor * args.uploadBodyLimit,
            // Beside the upload store, on the disk the uploaded files go to.
            FilesystemFileHandler::storeFolder().getParentDirectory().getFullPathName().toStdString()};
}

/** Wraps an endpoint handler as a library route handler. */
httplib::Server::Handler makeRequestHandler(HttpMethods::Handler handler)
{
    return [handler = std::move(handler)](const httplib::Request& libraryRequest,
                                          httplib::Response& libraryResponse)
    {
        const Request request{libraryRequest.path, libraryRequest.matches, libraryRequest.body};
        const auto response = handler(request);
        // Each answer is sent as JSON with the handler's status as given.
        libraryResponse.status = response.status;
        libraryResponse.set_content(response.body, "application/json");
    };
}
} // namespace

class Server::Impl final : private HttpMethods
{
public:
    explicit Impl(Args args);
    ~Impl() override;

    void setLogger(std::shared_ptr<Logger> newLogger);
    void setAudioBackend(std::shared_ptr<AudioBackend> audioBackend)
    {
        apiHandler.setAudioBackend(std::move(audioBackend));
    }
    bool start(int requestedPort);
    void stop();
    [[nodiscard]] bool isRunning() const { return running; }
    [[nodiscard]] int port() const { return boundPort; }

private:
    void get(const std::string& pattern, Handler handler) override;
    void put(const std::string& pattern, Handler handler) override;

    void buildApi(bool isStandaloneApp, const std::shared_ptr<ConvolverBackend>& convolverBackend);
    void enableCorsFor(const std::string& pattern, const std::string& methods);

    std::function<void()> onServerStopped;
    std::vector<std::unique_ptr<Endpoint>> endpoints;
    ConnectionServer httpServer;
    ApiHandler apiHandler;
    std::atomic<bool> running{false};
    std::shared_ptr<Logger> logger = std::make_shared<ConsoleLogger>();
    std::thread listenThread;

    // Read once when the server is built; later changes to the host name or the environment
    // variable are not seen.
    const RequestGuard guard = RequestGuard::fromEnvironment();
    std::atomic<bool> listenReturned{false};
    // Written by start on the owner's thread, read from other threads through port().
    std::atomic<int> boundPort{0};
    // The stop route and the owner may stop at the same moment; the second waits for the first.
    std::mutex stopMutex;
};

// The guard lambda, the body rules and the log callback capture this; they run only once
// connections are served, after start, when every member is constructed.
Server::Impl::Impl(Args args)
    : onServerStopped(std::move(args.onServerStopped)),
      // The guard runs on each head as soon as it has arrived, before any byte of the body.
      httpServer(
          [this](const RequestHead& head) -> std::optional<std::string>
          {
              // An absolute-form target names the host it is for: that name passes the same
              // rules as Host, and Host still must.
              if (!head.authority.empty())
                  if (auto refusal = guard.check(head.method, head.authority, head.field("Origin")))
                      return refusal;
              // Host is checked after the target authority, so a request whose absolute target and
              // Host name different hosts must pass both checks.
              return guard.check(head.method, head.field("Host"), head.field("Origin"));
          },
          bodiesFor(args), [this](const std::string& entry) { logger->log(entry); })
{
    // The library's own limits stay set as well: keep-alive count and idle time come from the
    // class constants, and its payload limit is the upload limit, the largest any route allows.
    httpServer.set_keep_alive_max_count(static_cast<size_t>(keepAliveMaxCount));
    httpServer.set_keep_alive_timeout(keepAliveTimeoutSeconds);
    httpServer.set_payload_max_length(args.uploadBodyLimit);

    httpServer.set_logger([this](const httplib::Request& request, const httplib::Response&)
                          { logger->log(accessLogEntry(request.method, request.path, request.body)); });

    // No exception leaves a handler by design; should a backend throw anyway, answer without
    // the library's header that would carry the exception's text to the client.
    httpServer.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr)
        {
            response.status = 500;
            ApiErrorHandler::setMessage(response, "Internal server error");
        });

    // An upload store is set only when a convolver backend was given.
    if (args.convolverBackend != nullptr)
        apiHandler.setUploadStore(std::make_unique<UploadStore>(args.convolverBackend));
    apiHandler.setPageArchive(args.pageArchive);
    buildApi(args.isStandaloneApp, args.convolverBackend);
}

Server::Impl::~Impl()
{
    // Stop first so no new request reaches a handler, then join the accept loop's thread.
    stop();
    if (listenThread.joinable())
        listenThread.join();
    // Before the handlers' objects go: no handler may still run then.
    httpServer.endConnections();
}

void Server::Impl::setLogger(std::shared_ptr<Logger> newLogger)
{
    if (newLogger == nullptr)
        return;
    // Replaced for the server's own log lines and passed on to the API handler, so both log
    // through the same logger.
    logger = newLogger;
    apiHandler.setLogger(std::move(newLogger));
}

void Server::Impl::get(const std::string& pattern, Handler handler)
{
    httpServer.Get(pattern, makeRequestHandler(std::move(handler)));
}

void Server::Impl::put(const std::string& pattern, Handler handler)
{
    httpServer.Put(pattern, makeRequestHandler(std::move(handler)));
}

void Server::Impl::buildApi(bool isStandaloneApp, const std::shared_ptr<ConvolverBackend>& convolverBackend)
{
    using namespace EndpointPaths::V1;

    apiHandler.setConvolverBackend(convolverBackend);

    // Endpoint objects register their routes through the get and put overrides, which wrap each
    // handler as a library route answering JSON.
    endpoints.clear();
    endpoints.push_back(std::make_unique<EndpointAdapter<SelectFilter>>(SelectFilter(convolverBackend)));
    endpoints.push_back(
        std::make_unique<EndpointAdapter<GetIsStandaloneApp>>(GetIsStandaloneApp(isStandaloneApp)));
    for (auto& endpoint : endpoints)
        endpoint->registerWith(*this);

    httpServer.Get("/(.*)",
                   [this](const httplib::Request& request, httplib::Response& response)
                   {
                       // matches[1] is the path after the leading slash; it is escaped before
                       // logging because it comes straight from the client.
                       const auto path = request.matches[1].str();
                       logger->log("Requested filepath: " + escapeForLog(path));
                       apiHandler.handleGetRequest(juce::String::fromUTF8(path.c_str()),
                                                   request.get_header_value("Accept-Encoding"), response);
                   });

    const auto audioSettings = make() + "/" + "audio-settings";
    httpServer.Patch(audioSettings, [this](const httplib::Request& request, httplib::Response& response)
                     { apiHandler.handlePatchAudioSettings(request, response); });
    enableCorsFor(audioSettings, "PATCH, OPTIONS");

    const auto audioDeviceType = make() + "/" + "audio-device-type";
    httpServer.Put(audioDeviceType, [this](const httplib::Request& request, httplib::Response& response)
                   { apiHandler.handlePutAudioDeviceType(request, response); });
    enableCorsFor(audioDeviceType, "PUT, OPTIONS");

    const auto audioParameters = make() + "/" + "audio-parameters";
    httpServer.Put(audioParameters, [this](const httplib::Request& request, httplib::Response& response)
                   { apiHandler.handlePutAudioParameters(request.body, response); });
    enableCorsFor(audioParameters, "PUT, OPTIONS");

    const auto gain = makeFilter() + "/" + "gain";
    httpServer.Put(gain, [this](const httplib::Request& request, httplib::Response& response)
                   { apiHandler.handlePutFilterbankGain(request, response); });
    enableCorsFor(gain, "PUT, OPTIONS");

    const auto files = makeFilter() + "/" + "files";
    // Read as it is parsed, each file written as it comes: the body is never held whole.
    httpServer.Post(files, [this](const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& contentReader)
                    { apiHandler.handlePostFilter(request, response, contentReader); });
    enableCorsFor(files, "POST, OPTIONS");

    httpServer.Post(make() + "/" + "stop",
                    [this](const httplib::Request&, httplib::Response&)
                    {
                        // Runs on a worker; stop does not wait for workers, so it never waits on
                        // the request it is serving, and the callback runs only after the server
                        // is stopped.
                        stop();
                        if (onServerStopped)
                            onServerStopped();
                    });

    httpServer.set_post_routing_handler(
        [this](const httplib::Request&, httplib::Response& response)
        {
            // Set on each answer after its handler has run, so the development page can read the
            // response; prepareAnswer then finishes the answer on the connection server.
            response.set_header("Access-Control-Allow-Origin", RequestGuard::developmentOrigin);
            httpServer.prepareAnswer(response);
        });
}

void Server::Impl::enableCorsFor(const std::string& pattern, const std::string& methods)
{
    // Each preflight answers with the same method list in Allow and Access-Control-Allow-Methods;
    // methods is copied into the lambda because the route outlives this call.
    httpServer.Options(pattern,
                       [methods](const httplib::Request&, httplib::Response& response)
                       {
                           response.set_header("Allow", methods);
                           response.set_header(
                               "Access-Control-Allow-Headers",
                               "X-Requested-With, Content-Type, Accept, Origin, Authorization");
                           response.set_header("Access-Control-Allow-Methods", methods);
                       });
}

bool Server::Impl::start(int requestedPort)
{
    const auto address = "http://" + anyAddress + ":";
    // listenThread stays joinable after a stop until the destructor joins it, so a stopped server
    // also refuses to start again.
    if (running || listenThread.joinable())
    {
        logger->log("Server already started at " + address + std::to_string(boundPort));
        return false;
    }

    // Port 0 asks the library for any free port and uses the port it reports; a fixed port is used
    // only if binding succeeds, otherwise -1 marks the failure.
    const auto port = requestedPort == 0
                          ? httpServer.bind_to_any_port(anyAddress)
                          : (httpServer.bind_to_port(anyAddress, requestedPort) ? requestedPort : -1);
    if (port < 0)
    {
        logger->log("Could not listen at " + address + std::to_string(requestedPort));
        return false;
    }

    // boundPort and running are set before the threads start, so a stop from another thread
    // already finds the server running.
    boundPort = port;
    running = true;
    logger->log("Initialized server at " + address + std::to_string(port));
    try
    {
        httpServer.startConnections();
        listenThread = std::thread(
            [this]
            {
                httpServer.listen_after_bind();
                // Set when the accept loop returns, whether after stop or because listening
                // failed, so stop's wait ends in either case.
                listenReturned = true;
            });
    }
    catch (const std::system_error& error)
    {
        // Without its threads the server never accepts: it counts as not started, and stopping
        // it must not wait for an accept loop that never comes.
        listenReturned = true;
        running = false;
        logger->log("Could not start the server's threads: " + std::string(error.what()));
        return false;
    }
    return true;
}

void Server::Impl::stop()
{
    // A second caller waits here and, finding running false, returns without stopping again.
    const std::lock_guard lock(stopMutex);
    if (!running)
        return;

    // The library ignores a stop that comes before its accept loop has begun.
    while (!httpServer.is_running() && !listenReturned)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Only the accept loop and the connections are stopped; requests already with a worker go on,
    // and no thread is joined here.
    httpServer.stop();
    httpServer.stopConnections();
    // Cleared last, so isRunning stays true until both shutdown calls have returned.
    running = false;
}

// Each public method forwards to Impl, which holds all state behind the pointer.
Server::Server(Args args) : impl(std::make_unique<Impl>(std::move(args))) {}
Server::Server(Server&& other) noexcept = default;
Server::~Server() = default;

void Server::setLogger(std::shared_ptr<Logger> logger)
{
    impl->setLogger(std::move(logger));
}

void Server::setAudioBackend(std::shared_ptr<AudioBackend> audioBackend)
{
    impl->setAudioBackend(std::move(audioBackend));
}

bool Server::start(int port)
{
    return impl->start(port);
}

void Server::stop()
{
    impl->stop();
}

bool Server::isRunning() const
{
    return impl->isRunning();
}

int Server::port() const
{
    return impl->port();
}

} // namespace zavo::web
