/*
 * Wraps a framed InterprocessConnection with a ping thread. The pipe's reading thread feeds
 * received(), which refreshes the last-heard time and keeps pings and the stop message from the
 * listener. The ping thread sends a ping each second and ends the connection on a failed send or a
 * silence longer than the time-out. Both threads report through end(), whose atomic exchange lets
 * the listener hear once. The destructor sets ended first, so no report follows it.
 */
#include "ScanConnection.h"

namespace
{
/** Marks a frame of this connection; anything else on the pipe ends it. */
constexpr juce::uint32 frameMagic = 0x5a617653;

constexpr const char pingTag[] = "zavo-ping";
constexpr const char stopTag[] = "zavo-stop";

constexpr int pingIntervalMs = 1000;

// The tag's bytes without a trailing NUL, which is the form isTag compares against.
juce::MemoryBlock tagMessage(const char* tag)
{
    return {tag, std::strlen(tag)};
}

bool isTag(const juce::MemoryBlock& message, const char* tag)
{
    // The size is compared first, so a message that only begins with the tag is not taken for it.
    return message.getSize() == std::strlen(tag) && message.matches(tag, std::strlen(tag));
}
} // namespace

class ScanConnection::Pipe : public juce::InterprocessConnection
{
public:
    // false makes the callbacks run on the connection's own thread, not the message thread.
    explicit Pipe(ScanConnection& connectionOwner)
        : juce::InterprocessConnection(false, frameMagic), owner(connectionOwner)
    {
    }

    // Notify::no keeps connectionLost from calling into a connection being destroyed.
    ~Pipe() override { disconnect(-1, Notify::no); }

private:
    void connectionMade() override {}
    // A closed or failed pipe counts as the end.
    void connectionLost() override { owner.end(); }
    void messageReceived(const juce::MemoryBlock& message) override { owner.received(message); }

    ScanConnection& owner;
};

class ScanConnection::PingThread : public juce::Thread
{
public:
    explicit PingThread(ScanConnection& connectionOwner)
        : juce::Thread("Scan pipe ping"), owner(connectionOwner)
    {
    }

    ~PingThread() override { stopThread(-1); }

private:
    void run() override
    {
        const auto ping = tagMessage(pingTag);
        while (!threadShouldExit())
        {
            // The creating end's pipe has no reader until the other side has shown up, and
            // opening it for writing would block: only the silence counts until then.
            const auto mayWrite = owner.peerIsThere || owner.hasHeardFromPeer();
            // Unsigned subtraction stays right across the counter's wrap: last heard 0xFFFFFF00
            // and now 0x100 give 0x200, that is 512 ms.
            const auto silentMs = juce::Time::getMillisecondCounter() - owner.lastHeardMs.load();
            if (silentMs > static_cast<juce::uint32>(owner.timeoutMs) || (mayWrite && !owner.send(ping)))
            {
                owner.end();
                return;
            }
            // Checked about once a second, so an end is found at most about one interval after the
            // time-out passes; stopThread wakes this wait early.
            wait(pingIntervalMs);
        }
    }

    ScanConnection& owner;
};

// The silence is counted from construction, so a peer that never writes still times out.
ScanConnection::ScanConnection(Listener& connectionListener, int timeout)
    : listener(connectionListener), timeoutMs(timeout), lastHeardMs(juce::Time::getMillisecondCounter()),
      pipe(std::make_unique<Pipe>(*this)), pingThread(std::make_unique<PingThread>(*this))
{
}

std::unique_ptr<ScanConnection> ScanConnection::create(const juce::String& path, Listener& listener,
                                                       int timeoutMs)
{
    std::unique_ptr<ScanConnection> connection(new ScanConnection(listener, timeoutMs));
    // true refuses a pipe that already exists. On failure the connection is destroyed without the
    // ping thread ever starting, and the listener is not told.
    if (!connection->pipe->createPipe(path, timeoutMs, true))
        return nullptr;
    connection->pingThread->startThread();
    return connection;
}

std::unique_ptr<ScanConnection> ScanConnection::join(const juce::String& path, Listener& listener,
                                                     int timeoutMs)
{
    std::unique_ptr<ScanConnection> connection(new ScanConnection(listener, timeoutMs));
    if (!connection->pipe->connectToPipe(path, timeoutMs))
        return nullptr;
    // The creating end holds the pipe open, so the joining end may write pings at once.
    connection->peerIsThere = true;
    connection->pingThread->startThread();
    return connection;
}

ScanConnection::~ScanConnection()
{
    // No callback may reach the listener once the destructor has begun.
    ended = true;
    // The ping thread stops before the pipe goes, so it never sends through a deleted pipe.
    pingThread.reset();
    pipe.reset();
}

bool ScanConnection::send(const juce::MemoryBlock& message)
{
    // The framework writes a large message in several pieces; two threads sending at once would
    // interleave them.
    const std::scoped_lock guard(sendLock);
    return pipe->sendMessage(message);
}

void ScanConnection::sendStop()
{
    send(tagMessage(stopTag));
}

void ScanConnection::received(const juce::MemoryBlock& message)
{
    // Every message, a ping included, resets the silence.
    lastHeardMs = juce::Time::getMillisecondCounter();
    heardFromPeer = true;

    if (isTag(message, pingTag))
        return;
    if (isTag(message, stopTag))
    {
        end();
        return;
    }
    listener.messageReceived(message);
}

void ScanConnection::end()
{
    // exchange returns the old value, so only the first caller, from either thread, tells the
    // listener.
    if (!ended.exchange(true))
        listener.connectionEnded();
}
