#pragma once

#include "Connection.h"
#include "RequestFraming.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zavo::web
{

/** Holds every connection of a server that is not with a worker: new ones, idle kept-alive
    ones, those whose request is still arriving and those whose answer is still going out.
    One thread polls them all, without blocking on any of them and without doing any work
    that grows with what a client asks for (no decoding, no parsing beyond framing), and
    hands on only whole requests, so slow or idle clients never hold a worker.

    Rules, each ending the connection when broken:
    - the first byte of a request within the keep-alive time (new connections included);
    - the head within headTime of its first byte;
    - every bodyWindow of the body brings at least minBodyBytesPerWindow, or the body ends;
    - an answer makes progress at least every writeStall.
    Each is measured against the time of the poll that found the connection's bytes, so time
    this thread spends on others never counts against a client.
    Requests refused before they are complete (a head refused by the check, or the framer's
    431, 413, 400, 500, and 503 when the server's budget for bodies held is spent) are
    answered here as JSON {"message": ...} with "Connection: close", logged,
    and their connection closed gracefully, their body never taken for another request.
    Before a body is refused for want of room, the address holding the most of the budget
    gives way: its bodies still arriving are refused so (503), the slowest in its current
    window first, as long as it holds more than the body's own address would with the bytes
    that found no room. A body of an address that fills the budget alone finds none.
    At most maxConnections are open per server, and at most maxConnectionsPerAddress from one
    client address. A new one beyond the latter pushes out, among the connections of that
    address, the one idle the longest, else the one whose head has been arriving the longest.
    A new one beyond the former pushes out a connection of the address that holds the most:
    idle, else a head, of an address holding at least as many as the new one's does with it,
    or a body (the one slowest in its current window) of an address holding more; so that
    while several addresses hold every connection with slow bodies, a device arriving with a
    request is still served. When none may go, the new one is closed itself.

    Threading: adopt comes from the listen thread, giveBack from workers, stop from any
    thread; the callbacks run on the reception thread. */
class Reception
{
public:
    /** A reason to refuse (403) the request with this head, or nothing. */
    using HeadCheck = std::function<std::optional<std::string>(const RequestHead&)>;
    /** Takes a whole request; must not wait. */
    using Dispatch = std::function<void(std::unique_ptr<Connection>, FramedRequest)>;
    using EntryLog = std::function<void(const std::string&)>;

    /** How request bodies are held (see BodyHolding). */
    struct Bodies
    {
        std::function<BodyRule(const RequestHead&)> rule;
        std::uint64_t budgetBytes = 0; ///< all bodies held at once, in memory and in files
        std::string fileFolder;
    };

    static constexpr std::size_t maxConnections = 256;
    /** A quarter: one device cannot take the room everyone else needs. */
    static constexpr std::size_t maxConnectionsPerAddress = maxConnections / 4;
    static constexpr std::chrono::milliseconds headTime{5000};
    static constexpr std::chrono::milliseconds bodyWindow{5000};
    /** 8 KiB a second, over each window. */
    static constexpr std::uint64_t minBodyBytesPerWindow = 40 * 1024;
    static constexpr std::chrono::milliseconds writeStall{5000};
    /** How long a refused client may go on sending before its connection closes. */
    static constexpr std::chrono::milliseconds linger{1000};

    /** Starts the reception thread; throws std::system_error when it cannot. */
    Reception(std::chrono::milliseconds keepAlive, Bodies bodies, HeadCheck check, Dispatch dispatch,
              EntryLog log);
    /** end(). */
    ~Reception();
    Reception(const Reception&) = delete;
    Reception& operator=(const Reception&) = delete;

    /** Takes an accepted socket. */
    void adopt(int socket);
    /** Takes a connection back after its answer (part of which may still wait to be sent);
        closeAfterAnswer ends it once the answer is out, else its next request is awaited,
        starting with any pipelined bytes already received. */
    void giveBack(std::unique_ptr<Connection> connection, bool closeAfterAnswer);
    /** Closes every connection held except those still sending an answer; from now on every
        connection closes once its answer is out, and new ones at once. Idempotent. */
    void stop();
    /** Closes every connection held, at once, and joins the thread. Idempotent. */
    void end();

    /** What the bodies held take; the requests handed on hold parts of it. */
    [[nodiscard]] BodyBudget& budget() { return bodyBudget; }

private:
    enum class Phase
    {
        waiting,   ///< for the first byte of a request
        head,      ///< reading the head
        body,      ///< reading the body
        answering, ///< sending what is left of an answer; nothing is read meanwhile
        lingering  ///< answered and shut down for sending: input is read and dropped
    };

    struct Held
    {
        std::unique_ptr<Connection> connection;
        Phase phase = Phase::waiting;
        std::chrono::steady_clock::time_point since; ///< when the phase began, or the last progress
        std::optional<RequestFramer> framer;
        bool closeAfterAnswer = false;
        std::uint64_t bodyBytesAtWindowStart = 0;
    };

    struct Returned
    {
        std::unique_ptr<Connection> connection;
        bool closeAfterAnswer;
    };

    void run();
    void wake();
    void service(Held& held, short events);
    void receive(Held& held);
    void advance(Held& held);
    void refuse(Held& held, int status, const std::string& message);
    void answered(Held& held);
    void admit(int socket);
    void takeBack(Returned returned);
    void closeForStop();
    /** 0 for a connection that waits for nothing, 1 for a head arriving, 2 for a body
        arriving, 3 for one that may not be pushed out (its answer is going out). */
    [[nodiscard]] static int evictionRank(const Held& entry);
    /** Pushes out a connection of address that waits for nothing or whose head is arriving,
        to make room for a new one of that address; false when none may go. */
    [[nodiscard]] bool evictOwn(const std::string& address);
    /** Pushes out a connection to make room for a new one of address, when the server is full
        (see the class comment); false when none may go. */
    [[nodiscard]] bool evictForNewcomer(const std::string& address);
    /** Refuses bodies arriving until the budget has room for bytes more of a body of address
        (see the class comment); false when none may go. */
    [[nodiscard]] bool makeRoom(const std::string& address, std::uint64_t bytes);
    [[nodiscard]] std::chrono::steady_clock::time_point deadline(const Held& held) const;
    [[nodiscard]] int pollTimeoutMs() const;

    const std::chrono::milliseconds keepAlive;
    // Outlive the requests handed on: the owner ends its workers before reception goes.
    BodyBudget bodyBudget;
    const BodyHolding holding;
    const HeadCheck check;
    const Dispatch dispatch;
    const EntryLog log;

    ConnectionTally tally;
    int wakeDescriptor = -1;

    std::mutex mutex; // guards the four below
    std::vector<int> newSockets;
    std::vector<Returned> returned;
    bool stopRequested = false;
    bool ended = false;

    // The reception thread's own.
    std::vector<Held> held;
    bool stopping = false;

    std::thread thread;
};

} // namespace zavo::web
