#pragma once

#include "Connection.h"
#include "RequestFraming.h"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>

namespace zavo::web
{

/** What the HTTP library reads a request from and writes its answer to: the request as
    reception framed and held it, then the end of the data; the answer goes to the
    connection, which keeps what the socket does not take at once. Neither ever waits for
    the client, so a worker is never held by a slow one. Once stop is set, reading and writing
    fail, so that whatever the library does with the request (parsing it, storing an upload)
    ends at its next piece.

    socket() names no descriptor: the library asks for it only to refuse descriptors beyond
    what select() can watch, and nothing here is watched by select().

    Threading: the worker serving the request. */
class RequestStream final : public httplib::Stream
{
public:
    /** stop must outlive the stream. */
    RequestStream(Connection& connection, FramedRequest request, const std::atomic<bool>& stop);

    bool is_readable() const override;
    bool is_writable() const override;
    /** The head, then the body, released as it is read; 0 at the end. */
    ssize_t read(char* ptr, size_t size) override;
    /** -1 once the connection has failed. */
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override;

    /** Bytes written from within shared go to the connection by reference, not copied. */
    void shareWritesFrom(std::shared_ptr<const std::string> shared);

    /** A write failed: the answer did not reach the client. */
    [[nodiscard]] bool hasFailed() const { return failed; }

private:
    Connection& connection;
    FramedRequest request;
    const std::string head;
    const std::atomic<bool>& stop;
    std::size_t headRead = 0;
    std::shared_ptr<const std::string> sharedBytes;
    bool failed = false;
};

} // namespace zavo::web
