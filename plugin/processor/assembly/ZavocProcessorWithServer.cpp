/*
 * Builds one instance's web server inside a try block and tears it down in a fixed order: close
 * the backend adapter first, then destroy the server. A failure at any step leaves the holder
 * without a server, and the processor runs on.
 */
#include "ZavocProcessorWithServer.h"

#include "FileLogger.h"
#include "ProcessorConvolverBackend.h"
#include "Server.h"
#include "WebPageResources.h"

namespace zavo
{

ServerHolder::ServerHolder(PluginProcessor& processor, Args args)
{
    // The logger is declared outside the try so that the handler can log through it when it was
    // built.
    std::shared_ptr<FileLogger> logger;
    try
    {
        backend = std::make_shared<ProcessorConvolverBackend>(
            processor, *processor.masterTrimParam, *processor.filterIndexParam, args.backendTimeouts);
        const web::PageArchive page{web::res::webpage_resources_zip,
                                    static_cast<std::size_t>(web::res::webpage_resources_zipSize)};
        server = std::make_unique<web::Server>(
            web::Server::Args{false, backend, std::move(args.onServerStopped), page});
        logger = std::make_shared<FileLogger>(
            std::unique_ptr<juce::FileLogger>(juce::FileLogger::createDateStampedLogger(
                "Zavoc_Logger", "Zavoc_server_log", ".txt", "Zavoc_Logger")));
        server->setLogger(logger);
        server->setAudioBackend(std::move(args.audioBackend));
        server->start(args.port); // a failed bind is logged by the server itself
    }
    catch (const std::exception& error)
    {
        // A host must never see an exception from a plug-in's constructor: run without the
        // web interface instead.
        if (logger != nullptr)
            logger->log(std::string("Web server not started: ") + error.what());
        else if (processor.processorLog != nullptr)
            processor.processorLog->logMessage(juce::String("Web server not started: ") + error.what());
        // Closing the adapter before the server is reset lets any worker already waiting return at
        // once.
        if (backend != nullptr)
            backend->close();
        server.reset();
    }
}

ServerHolder::~ServerHolder()
{
    // Closing first ends every wait for the message thread, so server.reset() only waits for
    // workers that are already returning.
    if (backend != nullptr)
        backend->close();
    server.reset();
}

ZavocProcessorWithServer::ZavocProcessorWithServer(ServerHolder::Args args)
    : serverHolder(*this, std::move(args))
{
}

ZavocProcessorWithServer::~ZavocProcessorWithServer() = default;

} // namespace zavo
