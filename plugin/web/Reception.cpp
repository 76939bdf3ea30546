#include "Reception.h"

#include "AccessLog.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace zavo::web
{

namespace
{
using Clock = std::chrono::steady_clock;

/** Bytes read from one connection before the others get their turn. */
constexpr std::size_t readBudget = 1024 * 1024;
/** Bytes taken from the socket at once: what a request does not use of them waits in the
    connection's input. */
constexpr std::size_t readBlock = 64 * 1024;

/** The client's address as the system gives it (its bytes); empty when it cannot be read. */
std::string peerAddress(int socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    if (address.ss_family == AF_INET)
    {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address).sin_addr;
        return std::string(reinterpret_cast<const char*>(&v4), sizeof(v4));
    }
    if (address.ss_family == AF_INET6)
    {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        return std::string(reinterpret_cast<const char*>(&v6), sizeof(v6));
    }
    return {};
}

void prepareSocket(int socket)
{
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    ::fcntl(socket, F_SETFD, FD_CLOEXEC);
    // The library writes an answer's head and body separately; without this the body of every
    // further answer on a kept-alive connection waits for the client's delayed acknowledgement.
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}
} // namespace

Reception::Reception(std::chrono::milliseconds keepAliveTime, Bodies bodies, HeadCheck headCheck,
                     Dispatch dispatchRequest, EntryLog entryLog)
    : keepAlive(keepAliveTime),
      bodyBudget(bodies.budgetBytes), holding{std::move(bodies.rule), bodyBudget,
                                              std::move(bodies.fileFolder),
                                              [this](const std::string& address, std::uint64_t bytes)
                                              { return makeRoom(address, bytes); }},
      check(std::move(headCheck)), dispatch(std::move(dispatchRequest)), log(std::move(entryLog)),
      wakeDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (wakeDescriptor < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    try
    {
        thread = std::thread([this] { run(); });
    }
    catch (...)
    {
        ::close(wakeDescriptor);
        throw;
    }
}

Reception::~Reception()
{
    end();
    ::close(wakeDescriptor);
}

void Reception::adopt(int socket)
{
    {
        const std::lock_guard lock(mutex);
        if (!ended)
        {
            newSockets.push_back(socket);
            socket = -1;
        }
    }
    if (socket >= 0)
        ::close(socket);
    else
        wake();
}

void Reception::giveBack(std::unique_ptr<Connection> connection, bool closeAfterAnswer)
{
    {
        const std::lock_guard lock(mutex);
        if (ended)
            return; // the connection closes here
        returned.push_back({std::move(connection), closeAfterAnswer});
    }
    wake();
}

void Reception::stop()
{
    {
        const std::lock_guard lock(mutex);
        stopRequested = true;
    }
    wake();
}

void Reception::end()
{
    std::vector<int> unadopted;
    std::vector<Returned> unserved;
    {
        const std::lock_guard lock(mutex);
        ended = true;
        unadopted.swap(newSockets);
        unserved.swap(returned);
    }
    wake();
    if (thread.joinable())
        thread.join();
    held.clear();
    for (const auto socket : unadopted)
        ::close(socket);
}

void Reception::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeDescriptor, &one, sizeof(one));
}

void Reception::run()
{
    std::vector<pollfd> polled;
    for (;;)
    {
        polled.assign(1, {wakeDescriptor, POLLIN, 0});
        for (const auto& entry : held)
        {
            short events = 0;
            if (entry.phase != Phase::answering)
                events |= POLLIN;
            if (entry.connection->hasOutput())
                events |= POLLOUT;
            polled.push_back({entry.connection->socket(), events, 0});
        }
        ::poll(polled.data(), polled.size(), pollTimeoutMs());
        // The rules are kept against this moment: what this round spends on some connections
        // must not make others late, whose bytes this poll has found and the round reads.
        const auto polledAt = Clock::now();
        // Before the flags are read: a wake that comes after this stays for the next poll.
        if (polled.front().revents != 0)
        {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wakeDescriptor, &count, sizeof(count));
        }

        std::vector<int> arrived;
        std::vector<Returned> back;
        bool stopNow = false;
        {
            const std::lock_guard lock(mutex);
            if (ended)
                return;
            arrived.swap(newSockets);
            back.swap(returned);
            stopNow = stopRequested && !stopping;
        }

        // The entries polled are the first ones of held, in order; what follows only appends.
        // A connection may have been closed meanwhile, to make room for another's body.
        for (std::size_t i = 1; i < polled.size(); ++i)
            if (polled[i].revents != 0 && held[i - 1].connection != nullptr)
                service(held[i - 1], polled[i].revents);
        if (stopNow)
            closeForStop();
        for (auto& connection : back)
            takeBack(std::move(connection));
        for (const auto socket : arrived)
            admit(socket);

        for (auto& entry : held)
            if (entry.connection != nullptr && polledAt >= deadline(entry))
                entry.connection.reset();
        held.erase(std::remove_if(held.begin(), held.end(),
                                  [](const Held& entry) { return entry.connection == nullptr; }),
                   held.end());
    }
}

void Reception::service(Held& entry, short events)
{
    auto& connection = *entry.connection;
    if ((events & (POLLOUT | POLLERR | POLLHUP)) != 0 && connection.hasOutput())
    {
        const auto sent = connection.flush();
        if (sent < 0)
            return entry.connection.reset();
        if (sent > 0 && entry.phase == Phase::answering)
            entry.since = Clock::now();
        if (entry.phase == Phase::answering && !connection.hasOutput())
            return answered(entry);
    }
    if ((events & (POLLIN | POLLERR | POLLHUP)) != 0 && entry.phase != Phase::answering)
        receive(entry);
}

void Reception::receive(Held& entry)
{
    std::array<char, readBlock> buffer;
    for (std::size_t taken = 0; taken < readBudget;)
    {
        auto& connection = *entry.connection;
        const auto received = ::recv(connection.socket(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received > 0)
        {
            taken += static_cast<std::size_t>(received);
            if (entry.phase == Phase::lingering)
                continue;
            // Framed block by block, so that the input holds little more than one block: the
            // body goes to its holder as it comes.
            connection.input.append(buffer.data(), static_cast<std::size_t>(received));
            advance(entry);
            if (entry.connection == nullptr || entry.phase == Phase::answering ||
                entry.phase == Phase::lingering)
                return; // handed on, refused or closed: nothing more is read here now
            if (entry.connection->input.empty())
                std::string().swap(entry.connection->input);
            continue;
        }
        if (received == 0)
        {
            connection.inputEnded = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        return entry.connection.reset();
    }

    if (entry.phase == Phase::lingering)
    {
        if (entry.connection->inputEnded)
            entry.connection.reset();
        return;
    }
    advance(entry);
}

void Reception::advance(Held& entry)
{
    for (;;)
    {
        auto& connection = *entry.connection;
        if (entry.phase == Phase::waiting)
        {
            if (connection.input.empty())
            {
                if (connection.inputEnded)
                    entry.connection.reset();
                return;
            }
            entry.phase = Phase::head;
            entry.since = Clock::now();
            entry.framer.emplace(holding, connection.address());
        }
        if (entry.phase != Phase::head && entry.phase != Phase::body)
            return;

        auto& framer = *entry.framer;
        connection.input.erase(0, framer.feed(connection.input));
        // Each window of bodyWindow must bring its share of the body: what came fast before
        // buys no time for a stall later.
        if (entry.phase == Phase::body &&
            framer.bodyBytesReceived() - entry.bodyBytesAtWindowStart >= minBodyBytesPerWindow)
        {
            entry.since = Clock::now();
            entry.bodyBytesAtWindowStart = framer.bodyBytesReceived();
        }
        switch (framer.state())
        {
        case RequestFramer::State::headComplete:
            if (const auto refusal = check(framer.head()))
                return refuse(entry, 403, *refusal);
            // Asked for, and not sent already: the body follows once the client hears this.
            if (framer.expectsContinue() && framer.announcesBody() && connection.input.empty() &&
                !connection.send("HTTP/1.1 100 Continue\r\n\r\n"))
                return entry.connection.reset();
            entry.phase = Phase::body;
            entry.since = Clock::now();
            entry.bodyBytesAtWindowStart = 0;
            break;
        case RequestFramer::State::complete:
        {
            auto request = framer.takeRequest();
            entry.framer.reset();
            return dispatch(std::move(entry.connection), std::move(request));
        }
        case RequestFramer::State::refused:
            return refuse(entry, framer.refusal().status, framer.refusal().message);
        case RequestFramer::State::readingHead:
        case RequestFramer::State::readingBody:
            if (connection.inputEnded)
                entry.connection.reset();
            return;
        }
    }
}

void Reception::refuse(Held& entry, int status, const std::string& message)
{
    const auto& head = entry.framer->head();
    log(accessLogEntry(head.method, head.decodedPath(), ""));
    auto& connection = *entry.connection;
    connection.input.clear();
    const bool sent = connection.send(refusalAnswer({status, message}));
    entry.framer.reset(); // the message may be the framer's own
    if (!sent)
        return entry.connection.reset();
    entry.phase = Phase::answering;
    entry.since = Clock::now();
    entry.closeAfterAnswer = true;
    if (!connection.hasOutput())
        answered(entry);
}

void Reception::answered(Held& entry)
{
    entry.since = Clock::now();
    if (entry.closeAfterAnswer || stopping)
    {
        // The client reads the answer to its end instead of a reset that could discard it.
        ::shutdown(entry.connection->socket(), SHUT_WR);
        entry.phase = Phase::lingering;
        return;
    }
    entry.phase = Phase::waiting;
    advance(entry);
}

void Reception::admit(int socket)
{
    if (stopping)
    {
        ::close(socket);
        return;
    }
    prepareSocket(socket);
    auto connection = std::make_unique<Connection>(socket, peerAddress(socket), tally);
    // A client that holds its share makes room among its own connections, never others'.
    if (tally.from(connection->address()) > maxConnectionsPerAddress && !evictOwn(connection->address()))
        return; // that client's other connections are all busy: this one closes
    if (tally.total() > maxConnections && !evictForNewcomer(connection->address()))
        return; // no connection may go for it: this one closes
    held.push_back({std::move(connection), Phase::waiting, Clock::now(), std::nullopt, false});
}

void Reception::takeBack(Returned back)
{
    if (stopping && !back.connection->hasOutput())
        return; // closes

    const bool closeAfterAnswer = back.closeAfterAnswer || back.connection->inputEnded;
    held.push_back(
        {std::move(back.connection), Phase::answering, Clock::now(), std::nullopt, closeAfterAnswer});
    if (!held.back().connection->hasOutput())
        answered(held.back());
}

void Reception::closeForStop()
{
    stopping = true;
    for (auto& entry : held)
        if (entry.phase != Phase::answering)
            entry.connection.reset();
}

int Reception::evictionRank(const Held& entry)
{
    // A connection that waits for nothing goes first, then the head that has been arriving the
    // longest (a client that trickles its head holds a connection without using it), then the
    // body whose current window has gone longest without its share.
    if ((entry.phase == Phase::waiting && entry.connection->input.empty()) || entry.phase == Phase::lingering)
        return 0;
    if (entry.phase == Phase::head)
        return 1;
    return entry.phase == Phase::body ? 2 : 3;
}

bool Reception::evictOwn(const std::string& address)
{
    Held* chosen = nullptr;
    for (auto& entry : held)
    {
        if (entry.connection == nullptr || entry.connection->address() != address || evictionRank(entry) > 1)
            continue;
        if (chosen == nullptr || evictionRank(entry) < evictionRank(*chosen) ||
            (evictionRank(entry) == evictionRank(*chosen) && entry.since < chosen->since))
            chosen = &entry;
    }
    if (chosen == nullptr)
        return false;
    chosen->connection.reset();
    return true;
}

bool Reception::evictForNewcomer(const std::string& address)
{
    // The address holding the most gives way: a connection that waits for nothing or a head,
    // of an address holding at least as many as the newcomer's now does, or a body, of one
    // holding more. So devices with a few connections each are served while others hold the
    // rest, and connections of equal shares never push out each other's bodies.
    const auto newcomers = tally.from(address);
    Held* chosen = nullptr;
    std::size_t chosenCount = 0;
    for (auto& entry : held)
    {
        if (entry.connection == nullptr)
            continue;
        const auto rank = evictionRank(entry);
        const auto count = tally.from(entry.connection->address());
        if (rank > 2 || count < newcomers || (rank == 2 && count == newcomers))
            continue;
        if (chosen == nullptr || count > chosenCount ||
            (count == chosenCount && (rank < evictionRank(*chosen) ||
                                      (rank == evictionRank(*chosen) && entry.since < chosen->since))))
        {
            chosen = &entry;
            chosenCount = count;
        }
    }
    if (chosen == nullptr)
        return false;
    chosen->connection.reset();
    return true;
}

bool Reception::makeRoom(const std::string& address, std::uint64_t bytes)
{
    // The address holding the most bytes of bodies gives way, a body arriving at a time, the
    // slowest first, as long as it holds more than the newcomer's address would with these
    // bytes: so a device arriving with a body is served while slow bodies of others fill the
    // budget, and addresses holding alike never push out each other's bodies. The newcomer's
    // own address never qualifies, so the body asking is never the one refused.
    while (bodyBudget.room() < bytes)
    {
        const auto wouldHold = bodyBudget.heldBy(address) + bytes;
        Held* chosen = nullptr;
        std::uint64_t chosenHolds = 0;
        for (auto& entry : held)
        {
            if (entry.connection == nullptr || entry.phase != Phase::body ||
                entry.framer->bodyBytesHeld() == 0)
                continue;
            const auto holds = bodyBudget.heldBy(entry.connection->address());
            if (holds <= wouldHold)
                continue;
            // The slowest: the one whose current window has gone longest without its share.
            if (chosen == nullptr || holds > chosenHolds ||
                (holds == chosenHolds && entry.since < chosen->since))
            {
                chosen = &entry;
                chosenHolds = holds;
            }
        }
        if (chosen == nullptr)
            return false;
        refuse(*chosen, 503, noRoomForBodies);
    }
    return true;
}

Clock::time_point Reception::deadline(const Held& entry) const
{
    switch (entry.phase)
    {
    case Phase::waiting:
        return entry.since + keepAlive;
    case Phase::head:
        return entry.since + headTime;
    case Phase::body:
        return entry.since + bodyWindow;
    case Phase::answering:
        return entry.since + writeStall;
    case Phase::lingering:
        return entry.since + linger;
    }
    return entry.since;
}

int Reception::pollTimeoutMs() const
{
    if (held.empty())
        return -1;
    auto next = Clock::time_point::max();
    for (const auto& entry : held)
        next = std::min(next, deadline(entry));
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 60 * 1000));
}

} // namespace zavo::web
