#include "HostServices.h"

namespace
{
HostServices* currentServices = nullptr;
} // namespace

HostServices* HostServices::getCurrent() noexcept
{
    return currentServices;
}

void HostServices::setCurrent(HostServices* services) noexcept
{
    currentServices = services;
}

juce::ApplicationProperties& getAppProperties()
{
    jassert(currentServices != nullptr);
    return currentServices->getAppProperties();
}
