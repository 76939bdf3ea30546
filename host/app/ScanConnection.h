#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>

/** One end of the pipe between the host's plug-in scanner and a scan worker: framed messages over
    a pair of named pipes, a ping every second each way, and a stop message from the host.

    The connection counts as ended when the other side asks it to stop, when a send fails (the
    other side closed its end or died), or when nothing has come from it for the time-out. The
    listener hears of it once, on one of the connection's own threads, never on the message
    thread: a worker whose message thread hangs in a plug-in still learns of its end.

    send() may be called from any thread. The listener must outlive the connection. */
class ScanConnection
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** A message from the other side (pings and the stop message excluded); on the
            connection's reading thread. */
        virtual void messageReceived(const juce::MemoryBlock& message) = 0;

        /** The connection ended; called at most once, on the reading or the ping thread. */
        virtual void connectionEnded() = 0;
    };

    /** The host's end: creates the pipe at path (whose folder must exist; the pipe must not) and
        starts listening. Nothing when the pipe cannot be created. */
    [[nodiscard]] static std::unique_ptr<ScanConnection> create(const juce::String& path, Listener& listener,
                                                                int timeoutMs);

    /** The worker's end: opens the existing pipe at path. Nothing when it cannot. */
    [[nodiscard]] static std::unique_ptr<ScanConnection> join(const juce::String& path, Listener& listener,
                                                              int timeoutMs);

    /** Stops the ping thread and closes the pipe; the listener is not told. */
    ~ScanConnection();

    /** Sends one message whole (never interleaved with another); false when it could not be
        written. */
    bool send(const juce::MemoryBlock& message);

    /** Asks the other side to stop. */
    void sendStop();

    /** True once anything (a ping included) has arrived from the other side. */
    [[nodiscard]] bool hasHeardFromPeer() const noexcept { return heardFromPeer.load(); }

private:
    class Pipe;
    class PingThread;

    ScanConnection(Listener& listener, int timeoutMs);

    void received(const juce::MemoryBlock& message);
    void end();

    Listener& listener;
    const int timeoutMs;
    std::mutex sendLock;
    std::atomic<bool> heardFromPeer{false};
    /** True for the joining end: the creating end holds the pipe open from the start. */
    bool peerIsThere = false;
    std::atomic<bool> ended{false};
    std::atomic<juce::uint32> lastHeardMs;
    std::unique_ptr<Pipe> pipe;
    std::unique_ptr<PingThread> pingThread;

    JUCE_DECLARE_NON_COPYABLE(ScanConnection)
};
