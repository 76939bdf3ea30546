#include "Connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zavo::web
{

Connection::Connection(int socket, std::atomic<std::size_t>& openConnections)
    : descriptor(socket), open(openConnections)
{
    ++open;
}

Connection::~Connection()
{
    ::close(descriptor);
    --open;
}

bool Connection::send(std::string_view data)
{
    output.append(data);
    return flush() >= 0;
}

ssize_t Connection::flush()
{
    ssize_t total = 0;
    while (hasOutput())
    {
        const auto sent = ::send(descriptor, output.data() + outputSent, output.size() - outputSent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return total;
        if (sent <= 0)
            return -1;
        outputSent += static_cast<std::size_t>(sent);
        total += sent;
    }
    output.clear();
    outputSent = 0;
    return total;
}

} // namespace zavo::web
