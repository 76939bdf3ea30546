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

RequestStream::RequestStream(Connection& owner, FramedRequest framed)
    : connection(owner), request(std::move(framed))
{
}

bool RequestStream::is_readable() const
{
    return headRead < request.head.size() || !request.body.empty();
}

bool RequestStream::is_writable() const
{
    return !failed;
}

ssize_t RequestStream::read(char* ptr, size_t size)
{
    if (headRead < request.head.size())
    {
        const auto count = std::min(size, request.head.size() - headRead);
        std::memcpy(ptr, request.head.data() + headRead, count);
        headRead += count;
        return static_cast<ssize_t>(count);
    }
    if (request.body.empty())
        return 0;

    const auto& piece = request.body.front();
    const auto count = std::min(size, piece.size() - pieceRead);
    std::memcpy(ptr, piece.data() + pieceRead, count);
    pieceRead += count;
    if (pieceRead == piece.size())
    {
        request.allowance.shrink(piece.size());
        request.body.pop_front();
        pieceRead = 0;
    }
    return static_cast<ssize_t>(count);
}

ssize_t RequestStream::write(const char* ptr, size_t size)
{
    failed = failed || !connection.send(std::string_view(ptr, size));
    return failed ? -1 : static_cast<ssize_t>(size);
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
