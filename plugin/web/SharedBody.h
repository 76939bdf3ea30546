#pragma once

#include <httplib.h>

#include <cstddef>
#include <memory>
#include <string>

namespace zavo::web
{

/** The content provider of an answer whose bytes are shared and never change (a page file).
    Given as an answer's provider, its bytes are sent by reference: a client that reads slowly,
    or not at all, never holds a copy of them (see ConnectionServer). */
struct SharedBodyProvider
{
    std::shared_ptr<const std::string> body;

    bool operator()(std::size_t offset, std::size_t length, httplib::DataSink& sink) const
    {
        return sink.write(body->data() + offset, length);
    }
};

} // namespace zavo::web
