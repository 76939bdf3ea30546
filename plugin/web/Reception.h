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
    One thread polls them all, without blocking on any of them, and hands on only whole
    requests, so slow or idle clients never hold a worker.

    Rules, each ending the connection when broken:
    - the first byte of a request within the keep-alive time (new connections included);
    - the head within headTime of its first byte;
    - every bodyWindow of the body brings at least minBodyBytesPerWindow, or the body ends;
    - an answer makes progress at least every writeStall.
    Requests refused before they are complete (a head refused by the check, or the framer's
    431, 413, 400, and 503 when the server's budget for bodies held in memory is spent) are
    answered here as JSON {"message": ...} with "Connection: close", logged,
    and their connection closed gracefully, their body never taken for another request. At
    most maxConnections are open per server: a new one pushes out the connection idle the
    longest, or is closed itself when every connection is busy.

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

    static constexpr std::size_t maxConnections = 256;
    static constexpr std::chrono::milliseconds headTime{5000};
    static constexpr std::chrono::milliseconds bodyWindow{5000};
    /** 8 KiB a second, over each window. */
    static constexpr std::uint64_t minBodyBytesPerWindow = 40 * 1024;
    /** Request bodies held at once, in multiples of the largest one: room for a largest upload
        whose body a handler is reading while another arrives. */
    static constexpr std::uint64_t bodyBudgetFactor = 2;
    static constexpr std::chrono::milliseconds writeStall{5000};
    /** How long a refused client may go on sending before its connection closes. */
    static constexpr std::chrono::milliseconds linger{1000};

    /** Starts the reception thread; throws std::system_error when it cannot. */
    Reception(std::chrono::milliseconds keepAlive, std::uint64_t maxBodyBytes, HeadCheck check,
              Dispatch dispatch, EntryLog log);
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
    [[nodiscard]] bool evictIdlest();
    [[nodiscard]] std::chrono::steady_clock::time_point deadline(const Held& held) const;
    [[nodiscard]] int pollTimeoutMs() const;

    const std::chrono::milliseconds keepAlive;
    const std::uint64_t maxBodyBytes;
    // Outlives the requests handed on: the owner ends its workers before reception goes.
    BodyBudget bodyBudget;
    const HeadCheck check;
    const Dispatch dispatch;
    const EntryLog log;

    std::atomic<std::size_t> open{0};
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
