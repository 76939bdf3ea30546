/*
 * Keeps the registered services in one file-scope pointer, which setCurrent replaces and
 * getCurrent reads. The default warning is an asynchronous alert box.
 */
#include "HostServices.h"

namespace
{
// Not owned: nothing here deletes it.
HostServices* currentServices = nullptr;
} // namespace

HostServices* HostServices::getCurrent() noexcept
{
    return currentServices;
}

void HostServices::showWarning(const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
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
