#pragma once

#include "AudioBackend.h"
#include "ConvolverBackend.h"
#include "Logger.h"
#include "StaticFiles.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace zavo::web
{

/** The embedded HTTP/1.1 server of one plug-in instance: the REST API under "/api/v1", the
    filter upload, the browser page's files, CORS preflight answers and an access log. It
    listens on all interfaces with port reuse, so every instance of the same user can listen
    on one port and the system shares the connections.

    Connections are read by one reception thread of the server's own and only whole requests
    go to the worker pool, so slow or idle clients hold no worker; what is refused before its
    body arrives ends its connection (see Reception and RequestFramer for the rules). An
    upload's body is held in a temporary file and its files are written as the library reads
    it, so that no upload holds more than a piece of itself in memory.

    Threading: construct, set up, start and destroy on one thread; requests are served on a
    worker pool, connections are read on the reception thread, the accept loop runs on a
    listen thread. stop() may be called from any thread, also while another stop() runs. */
class Server
{
public:
    /** Largest body of an upload (the filter-files route) by default; a longer one is answered
        413 before any handler runs (at once when its length is announced, else as soon as it
        is exceeded). Sized for an upload of multi-rate filter bundles. */
    static constexpr std::size_t uploadBodyLimit = std::size_t(512) * 1024 * 1024;
    /** Largest body on every other route by default: their JSON bodies are a few dozen bytes. */
    static constexpr std::size_t apiBodyLimit = 8 * 1024;
    /** Largest a compressed body may be by default, as sent and as decoded: browsers and
        scripts send uploads as they are, so only small bodies ever come compressed. */
    static constexpr std::size_t compressedBodyLimit = 1024 * 1024;
    /** Request bodies held at once, in memory or in files, in multiples of the largest upload:
        room for a largest upload whose body a handler is reading while another arrives. */
    static constexpr std::size_t bodyBudgetFactor = 2;
    /** Seconds a connection may wait before the first byte of a request (its next one, or its
        first) before it is closed. Short, so idle browser tabs hold nothing for long. */
    static constexpr int keepAliveTimeoutSeconds = 1;
    /** Requests served on one connection before it is closed. */
    static constexpr int keepAliveMaxCount = 100;

    struct Args
    {
        bool isStandaloneApp = false;
        std::shared_ptr<ConvolverBackend> convolverBackend;
        /** Called, on a worker thread, after the stop route has stopped the server; may be empty. */
        std::function<void()> onServerStopped;
        /** The browser page's files; without them every GET outside the API answers 404. */
        PageArchive pageArchive;
        std::size_t uploadBodyLimit = Server::uploadBodyLimit;
        std::size_t apiBodyLimit = Server::apiBodyLimit;
        std::size_t compressedBodyLimit = Server::compressedBodyLimit;
    };

    /** Registers every route; nothing listens yet. */
    explicit Server(Args args);
    Server(Server&& other) noexcept;
    /** Stops, closes every connection at once (answers still being worked on go nowhere),
        waits for the handlers still running and joins the server's threads. */
    ~Server();

    /** Before start. A null logger is ignored; otherwise the server and its handlers log
        through it (by default to standard output). */
    void setLogger(std::shared_ptr<Logger> logger);
    /** Before start. Null included: the audio-settings routes then answer with an error. */
    void setAudioBackend(std::shared_ptr<AudioBackend> audioBackend);

    /** Binds all interfaces on port (0: any free port) and listens on the listen thread. A
        server starts once: false, with a log line, when binding fails or it was started
        before. */
    bool start(int port);
    /** Any thread; idempotent. Closes the listening socket and every connection that has no
        request with a worker; requests already with a worker are still answered, with
        "Connection: close". Does not wait for any thread. */
    void stop();
    /** Between a successful start and stop. */
    [[nodiscard]] bool isRunning() const;
    /** The port bound by a successful start, 0 before. */
    [[nodiscard]] int port() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace zavo::web
