#pragma once

#include <string>

namespace zavo::web
{

/** Names for new upload folders. Called from several HTTP worker threads at once. */
class TimestampSource
{
public:
    virtual ~TimestampSource() = default;
    /** A new, unique upload folder name. */
    virtual std::string create() = 0;
};

/** "<local time as %Y-%m-%d-%H-%M-%S>-<random UUID, dashed, lower case>": sorts by time, and
    the UUID keeps names unique across uploads in the same second and across instances. */
class SystemClockTimestampSource : public TimestampSource
{
public:
    std::string create() override;
};

} // namespace zavo::web
