/*
 * Counts the open connections per client address and in total, under a mutex, and gives each
 * Connection a send queue that never blocks. A Connection is counted while it lives: construction
 * adds it to the tally, and destruction closes the socket and then removes it. send copies bytes
 * into the last owned piece of a deque of pending pieces, and sendShared queues a range of a
 * shared string by reference. Both then flush, which writes from the front of the deque until the
 * socket would block.
 */
#include "Connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zavo::web
{

void ConnectionTally::add(const std::string& address)
{
    const std::lock_guard lock(mutex);
    ++all;
    ++perAddress[address];
}

void ConnectionTally::remove(const std::string& address)
{
    const std::lock_guard lock(mutex);
    --all;
    // An address is erased once its count reaches zero, so from() reports 0 for it and the map
    // holds only open addresses.
    if (const auto entry = perAddress.find(address); entry != perAddress.end() && --entry->second == 0)
        perAddress.erase(entry);
}

std::size_t ConnectionTally::total() const
{
    const std::lock_guard lock(mutex);
    return all;
}

std::size_t ConnectionTally::from(const std::string& address) const
{
    const std::lock_guard lock(mutex);
    const auto entry = perAddress.find(address);
    return entry != perAddress.end() ? entry->second : 0;
}

Connection::Connection(int socket, std::string address, ConnectionTally& connections)
    : descriptor(socket), clientAddress(std::move(address)), tally(connections)
{
    tally.add(clientAddress);
}

Connection::~Connection()
{
    ::close(descriptor);
    tally.remove(clientAddress);
}

bool Connection::send(std::string_view data)
{
    if (data.empty())
        return flush() >= 0;
    // Bytes join the last piece only when that piece is owned; after a shared piece a new owned
    // one starts, which keeps the order: "A", then shared S, then "B" give three pieces.
    if (output.empty() || output.back().shared != nullptr)
        output.emplace_back();
    auto& last = output.back();
    last.owned.append(data);
    last.end = last.owned.size();
    return flush() >= 0;
}

bool Connection::sendShared(std::shared_ptr<const std::string> shared, std::size_t offset, std::size_t count)
{
    // A zero count queues nothing, but the call still flushes what waits.
    if (count > 0)
        output.push_back({{}, std::move(shared), offset, offset + count});
    return flush() >= 0;
}

ssize_t Connection::flush()
{
    ssize_t total = 0;
    while (!output.empty())
    {
        auto& front = output.front();
        // MSG_NOSIGNAL turns a write to a closed peer into an error rather than SIGPIPE;
        // MSG_DONTWAIT makes a full socket return EAGAIN instead of blocking.
        const auto sent = ::send(descriptor, front.data() + front.begin, front.end - front.begin,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return total;
        // Zero bytes sent, or any error other than EINTR and would-block, counts as a failed
        // connection.
        if (sent <= 0)
            return -1;
        front.begin += static_cast<std::size_t>(sent);
        total += sent;
        // A piece sent only in part stays at the front with begin advanced, so the next flush
        // resumes inside it.
        if (front.begin == front.end)
            output.pop_front();
    }
    return total;
}

} // namespace zavo::web
