/*
 * Adapts one framed request and its connection to the HTTP library's stream. Reads hand out the
 * held head text and then the body. Writes go to the connection, by reference when they lie inside
 * the shared buffer. The stop flag makes both reads and writes fail, and once a write fails, every
 * later write fails too.
 */
#include "RequestStream.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zavo::web
{

namespace
{
using AddressOf = int (*)(int, sockaddr*, socklen_t*);

// On any failure, ip and port keep what the caller passed in; the numeric flags keep getnameinfo
// from doing any name lookup.
void describe(AddressOf addressOf, int socket, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (addressOf(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof(host), service,
                    sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}
} // namespace

RequestStream::RequestStream(Connection& owner, FramedRequest framed, const std::atomic<bool>& stopFlag)
    : connection(owner), request(std::move(framed)), head(request.head()), stop(stopFlag)
{
}

bool RequestStream::is_readable() const
{
    // Reading never waits: it gives what is held, then the end.
    return !stop;
}

bool RequestStream::is_writable() const
{
    return !failed && !stop;
}

ssize_t RequestStream::read(char* ptr, size_t size)
{
    if (stop)
        return -1;
    if (headRead < head.size())
    {
        // A head of 300 bytes read with size 256 gives 256 bytes, then 44, and only the next call
        // reaches the body.
        const auto count = std::min(size, head.size() - headRead);
        std::memcpy(ptr, head.data() + headRead, count);
        headRead += count;
        return static_cast<ssize_t>(count);
    }
    return request.body.read(ptr, size);
}

ssize_t RequestStream::write(const char* ptr, size_t size)
{
    // A stop marks the stream failed for good, so hasFailed reports true from then on.
    if (stop)
        failed = true;
    if (failed)
        return -1;
    // A range lying wholly inside the shared string is sent as an offset and length into it; any
    // other range is passed to send as a view.
    const bool shared = sharedBytes != nullptr && ptr >= sharedBytes->data() &&
                        ptr + size <= sharedBytes->data() + sharedBytes->size();
    failed = !(
        shared ? connection.sendShared(sharedBytes, static_cast<std::size_t>(ptr - sharedBytes->data()), size)
               : connection.send(std::string_view(ptr, size)));
    return failed ? -1 : static_cast<ssize_t>(size);
}

void RequestStream::shareWritesFrom(std::shared_ptr<const std::string> shared)
{
    sharedBytes = std::move(shared);
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    describe(getpeername, connection.socket(), ip, port);
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    describe(getsockname, connection.socket(), ip, port);
}

socket_t RequestStream::socket() const
{
    return INVALID_SOCKET;
}

} // namespace zavo::web
