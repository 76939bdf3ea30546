#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace zavo::test
{

/** A plain TCP socket on the loopback machine, for what an HTTP client hides: requests sent
    byte for byte, answers read as they come, connections left open or half-sent. */
class RawSocket
{
public:
    RawSocket() : fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        // Bounds connect too: a connection the server never takes fails instead of hanging.
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    }
    ~RawSocket() { ::close(fd); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    /** Binds 127.0.0.1 on any free port without port reuse and listens; returns the port. */
    int listenWithoutReuse()
    {
        sockaddr_in address = loopback(0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0)
            return -1;
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    bool connect(int port)
    {
        sockaddr_in address = loopback(port);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }

    /** Connects from another loopback address (all of 127.0.0.0/8 is this machine), as a
        second device on the network would. */
    bool connectFrom(const char* sourceAddress, int port)
    {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, sourceAddress, &source.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0)
            return false;
        return connect(port);
    }

    /** All of text, or false (the peer has closed, or the time-out passed). */
    bool send(const std::string& text, int timeoutMs = 10000)
    {
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        for (size_t sent = 0; sent < text.size();)
        {
            const auto count = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            sent += static_cast<size_t>(count);
        }
        return true;
    }

    /** One answer: head and body (by Content-Length); empty when the peer closed first or
        nothing whole came within the time-out. */
    std::string readAnswer(int timeoutMs = 10000)
    {
        setReceiveTimeout(timeoutMs);
        while (buffer.find("\r\n\r\n") == std::string::npos)
            if (!receive())
                return {};
        const auto headEnd = buffer.find("\r\n\r\n") + 4;
        size_t bodyLength = 0;
        const auto lengthAt = buffer.find("Content-Length: ");
        if (lengthAt != std::string::npos && lengthAt < headEnd)
            bodyLength = std::stoul(buffer.substr(lengthAt + 16));
        while (buffer.size() < headEnd + bodyLength)
            if (!receive())
                return {};
        auto answer = buffer.substr(0, headEnd + bodyLength);
        buffer.erase(0, headEnd + bodyLength);
        return answer;
    }

    /** True when the peer has closed the connection (waits up to the time-out); bytes that
        arrive first make it false. */
    bool peerClosed(int timeoutMs)
    {
        if (!buffer.empty())
            return false;
        setReceiveTimeout(timeoutMs);
        char byte = 0;
        return ::recv(fd, &byte, 1, 0) == 0;
    }

    /** False once the peer has closed the connection; never waits, and leaves what has
        arrived to be read. */
    bool isOpen() const
    {
        char byte = 0;
        const auto peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return peeked != 0 && (peeked > 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }

    /** True when bytes, or the peer's close, have arrived and wait to be read; never waits. */
    bool hasArrived() const
    {
        char byte = 0;
        return !buffer.empty() || ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 ||
               (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void setReceiveTimeout(int timeoutMs)
    {
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }

    bool receive()
    {
        char chunk[4096];
        const auto received = ::recv(fd, chunk, sizeof(chunk), 0);
        if (received <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(received));
        return true;
    }

    int fd;
    std::string buffer;
};

} // namespace zavo::test
