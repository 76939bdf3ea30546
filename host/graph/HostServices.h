#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** What the graph layer needs of the application around it: the user settings and the one
    command manager.

    The host application implements it and registers its implementation for as long as its
    desktop role has settings; the graph layer reaches it through getCurrent() or
    getAppProperties(). Message thread only. */
class HostServices
{
public:
    /** The command that opens the audio settings dialog; the graph layer invokes it when the
        user asks for a window of the audio input or output node. */
    static constexpr juce::CommandID showAudioSettingsCommand = 0x30200;

    virtual ~HostServices() = default;

    /** The user settings. */
    [[nodiscard]] virtual juce::ApplicationProperties& getAppProperties() = 0;

    /** The command manager every command of the host is registered with. */
    [[nodiscard]] virtual juce::ApplicationCommandManager& getCommandManager() = 0;

    /** Tells the user about something that went wrong and needs no answer. By default an
        asynchronous alert with a warning icon and an OK button. */
    virtual void showWarning(const juce::String& title, const juce::String& message);

    /** The registered services, or nullptr when none are (the scan-worker role, start-up,
        shutdown). */
    [[nodiscard]] static HostServices* getCurrent() noexcept;

    /** Registers services (nullptr: none) as the ones getCurrent() returns. */
    static void setCurrent(HostServices* services) noexcept;
};

/** The user settings of the running desktop role: the registered services' settings. Only call
    it while services are registered. */
juce::ApplicationProperties& getAppProperties();
