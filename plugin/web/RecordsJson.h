#pragma once

#include "Records.h"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>

namespace zavo::web
{

// JSON forms of the records, as the REST API writes them (members in ascending key order,
// floats widened to double).
void to_json(nlohmann::json& json, const SelectedFilterbank& value);
void to_json(nlohmann::json& json, const AudioParameters& value);
void to_json(nlohmann::json& json, const GainInfo& value);
void to_json(nlohmann::json& json, const GetFilterFilesResponse& value);
void to_json(nlohmann::json& json, const LoadedFilterWithBypass& value);
void to_json(nlohmann::json& json, const ChannelInfo& value);
void to_json(nlohmann::json& json, const AudioSettings& value);
void to_json(nlohmann::json& json, const SupportedAudioSettings& value);

// Readers of request bodies. A failure carries the JSON library's exception text. A number
// that does not fit the field (it overflows a float, or is not finite) counts as a member of
// the wrong type, so reading never converts out of range.

/** "isBypassed" (boolean) and "masterTrim" (number); either may be left out, not both. */
tl::expected<SettableAudioParameters, std::string> readSettableAudioParameters(const nlohmann::json& body);

/** "gainDb" (number), required. */
tl::expected<float, std::string> readGainDb(const nlohmann::json& body);

/** Why "audioDeviceTypeName" could not be read. */
struct DeviceTypeNameError
{
    enum class Kind
    {
        Missing,  ///< the body is not an object, or has no such member
        WrongType ///< the member is not a string; text is the JSON library's exception text
    };
    Kind kind = Kind::Missing;
    std::string text;
};

/** "audioDeviceTypeName" (string), required. */
tl::expected<std::string, DeviceTypeNameError> readAudioDeviceTypeName(const nlohmann::json& body);

/** Every member optional; members of another type, or numbers that do not fit an int, are
    ignored; numbers are truncated toward zero. Never fails. */
AudioSettingsOptions readAudioSettingsOptions(const nlohmann::json& body);

} // namespace zavo::web
