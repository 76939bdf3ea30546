#pragma once

#include <functional>
#include <regex>
#include <string>

namespace zavo::web
{

/** One request as an endpoint sees it. */
struct Request
{
    std::string path; ///< decoded, without the query
    /** The route pattern's match: index 0 the whole path, then the groups. It refers to the
        library's own copy of the path, so it is valid only while the handler runs. */
    std::smatch matches;
    std::string body;
};

/** Where endpoints register their routes: the server, without its HTTP library showing. */
class HttpMethods
{
public:
    struct Response
    {
        int status = 200;
        std::string body; ///< a JSON text
    };
    using Handler = std::function<Response(const Request&)>;

    virtual ~HttpMethods() = default;
    virtual void get(const std::string& pattern, Handler handler) = 0;
    virtual void put(const std::string& pattern, Handler handler) = 0;
};

/** A route expressed as a use case. */
class Endpoint
{
public:
    virtual ~Endpoint() = default;
    virtual void registerWith(HttpMethods& methods) = 0;
};

} // namespace zavo::web
