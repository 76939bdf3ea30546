#pragma once

#include "Records.h"

#include <tl/expected.hpp>

#include <string>

namespace zavo::web
{

/** An audio device as the web server sees it. The plug-in supplies none. Called on the
    server's worker threads. */
class AudioBackend
{
public:
    virtual ~AudioBackend() = default;

    [[nodiscard]] virtual AudioSettings currentSettings() const = 0;
    [[nodiscard]] virtual SupportedAudioSettings supportedSettings() const = 0;
    /** Applies every present option. */
    virtual tl::expected<void, AudioSettingsError>
    changeAudioSettings(const AudioSettingsOptions& options) = 0;
    /** The error is a sentence describing the failure. */
    virtual tl::expected<void, std::string> changeAudioDeviceType(const std::string& deviceTypeName) = 0;
};

} // namespace zavo::web
