#pragma once

#include "MessageThreadTimeouts.h"
#include "PluginProcessor.h"

#include <functional>
#include <memory>

namespace zavo
{
// The web library stays out of this header: the plug-in and its editor build without it.
class ProcessorConvolverBackend;
namespace web
{
class AudioBackend;
class Server;
} // namespace web

/** Owns the web server of one plug-in instance, wired to the processor through the web
    backend adapter, logging to its own date-stamped file.

    Nothing that fails while the server starts reaches the host: the failure is logged and the
    plug-in runs on without its web interface. */
class ServerHolder
{
public:
    struct Args
    {
        std::shared_ptr<web::AudioBackend> audioBackend; ///< the plug-in has none
        int port = 8080;
        std::function<void()> onServerStopped = [] {};
        MessageThreadTimeouts backendTimeouts{}; ///< how long web requests wait for the message thread
    };

    /** Message thread (or the host's creating thread). Builds and starts the server. */
    ServerHolder(PluginProcessor& processor, Args args);
    /** Closes the adapter, so that no request waits for a message thread the destroying host
        may be holding, then stops the server and waits for its requests and threads. */
    ~ServerHolder();

    /** The server, while it exists (null when it could not be built). */
    [[nodiscard]] web::Server* getServer() const noexcept { return server.get(); }

private:
    std::shared_ptr<ProcessorConvolverBackend> backend;
    std::unique_ptr<web::Server> server;

    JUCE_DECLARE_NON_COPYABLE(ServerHolder)
};

/** The plug-in object the VST3 client creates: the processor with its web server. The server
    goes first on destruction, so it never drives a processor that is being torn down. */
class ZavocProcessorWithServer : public PluginProcessor
{
public:
    explicit ZavocProcessorWithServer(ServerHolder::Args args = {});
    ~ZavocProcessorWithServer() override;

    [[nodiscard]] const ServerHolder& getServerHolder() const noexcept { return serverHolder; }

private:
    ServerHolder serverHolder;
};

} // namespace zavo
