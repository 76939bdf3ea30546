/*
 * Builds upload folder names from the current local time followed by a fresh random UUID.
 */
#include "TimestampSource.h"

#include <juce_core/juce_core.h>

namespace zavo::web
{

std::string SystemClockTimestampSource::create()
{
    const juce::Uuid uuid;
    return (juce::Time::getCurrentTime().formatted("%Y-%m-%d-%H-%M-%S") + "-" + uuid.toDashedString())
        .toStdString();
}

} // namespace zavo::web
