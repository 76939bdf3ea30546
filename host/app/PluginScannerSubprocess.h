#pragma once

#include "ScanConnection.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <deque>
#include <memory>
#include <mutex>

/** The scan worker: what a ZavoHost process started by the host's scanner does. It joins the
    pipe named on its command line, scans the file of each request with the framework's default
    plug-in formats and replies with the types found, one reply per request, in order.

    Requests arrive on the connection's thread; a format that needs a free message thread is
    scanned there, every other request on the message thread. When the connection ends (the host
    asks it to stop, is gone, or stops answering) the process exits at once from the connection's
    thread, even while a plug-in hangs on the message thread. */
class PluginScannerSubprocess : private ScanConnection::Listener, private juce::AsyncUpdater
{
public:
    PluginScannerSubprocess();
    ~PluginScannerSubprocess() override;

    /** Joins the pipe at pipePath: an absolute path in a folder that belongs to this user and
        that no one else may enter. False, with the reason, when it cannot. */
    bool connect(const juce::String& pipePath, int timeoutMs, juce::String& problem);

private:
    void messageReceived(const juce::MemoryBlock& message) override;
    void connectionEnded() override;
    void handleAsyncUpdate() override;

    /** The types in the requested file; nothing unless this thread may scan that format. */
    juce::OwnedArray<juce::PluginDescription> doScan(const juce::MemoryBlock& request);
    void sendReply(const juce::OwnedArray<juce::PluginDescription>& types);

    std::mutex requestLock;
    std::deque<juce::MemoryBlock> pendingRequests;
    juce::AudioPluginFormatManager scanFormats;
    std::unique_ptr<ScanConnection> connection;

    JUCE_DECLARE_NON_COPYABLE(PluginScannerSubprocess)
};
