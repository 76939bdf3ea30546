#pragma once

#include <chrono>

namespace zavo
{

/** How long the web adapter's operations wait for the message thread. */
struct MessageThreadTimeouts
{
    std::chrono::milliseconds load{4000};  ///< a filter load
    std::chrono::milliseconds write{4000}; ///< a parameter write
};

} // namespace zavo
