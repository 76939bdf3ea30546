/*
 * Turns the web API's record structs into JSON through nlohmann::json's to_json hooks, and reads
 * request bodies into values the server applies. The readers differ in how strict they are.
 * Parameters and gain fail with the library's own error text, gathered by readOrError. The device
 * type name tells a missing member apart from one of the wrong type. Settings options never fail:
 * a member that is absent or of the wrong type stays empty. Numbers are range-checked before they
 * are narrowed, so an out-of-range value is refused or dropped rather than wrapped.
 */
#include "RecordsJson.h"

#include <cmath>
#include <limits>
#include <optional>

namespace zavo::web
{

using nlohmann::json;

void to_json(json& out, const SelectedFilterbank& value)
{
    out = json{{"selectedFilterbankIndex", value.selectedFilterbankIndex}};
}

void to_json(json& out, const AudioParameters& value)
{
    out = json{{"isBypassed", value.isBypassed},
               {"isBypassChangeEnabled", value.isBypassChangeEnabled},
               {"masterTrim", value.masterTrim},
               {"selectedFilterbank", value.selectedFilterbank}};
}

void to_json(json& out, const GainInfo& value)
{
    out = json{{"gainDb", value.gainDb},
               {"minimumGainDb", value.minimumGainDb},
               {"maximumGainDb", value.maximumGainDb}};
}

void to_json(json& out, const GetFilterFilesResponse& value)
{
    // An empty optional is written as JSON null, so the key is always present for clients.
    out = json{{"loadedFilterFile", value.loadedFilterFile ? json(*value.loadedFilterFile) : json(nullptr)}};
}

void to_json(json& out, const LoadedFilterWithBypass& value)
{
    out = json{{"loadedFilterFile", value.loadedFilterFile},
               {"isBypassed", value.isBypassed},
               {"isBypassChangeEnabled", value.isBypassChangeEnabled}};
}

void to_json(json& out, const ChannelInfo& value)
{
    out = json{{"name", value.name}, {"isActive", value.isActive}};
}

void to_json(json& out, const AudioSettings& value)
{
    out = json{{"deviceTypeName", value.deviceTypeName},
               {"inputDeviceName", value.inputDeviceName},
               {"outputDeviceName", value.outputDeviceName},
               {"isInputMuted", value.isInputMuted},
               {"sampleRate", value.sampleRate},
               {"bufferSize", value.bufferSize},
               {"inputChannels", value.inputChannels},
               {"outputChannels", value.outputChannels}};
}

void to_json(json& out, const SupportedAudioSettings& value)
{
    out = json{{"deviceTypeNames", value.deviceTypeNames},
               {"inputDeviceNames", value.inputDeviceNames},
               {"outputDeviceNames", value.outputDeviceNames},
               {"availableSampleRates", value.availableSampleRates},
               {"availableBufferSizes", value.availableBufferSizes}};
}

namespace
{
/** The member as a float, throwing the library's own exceptions when it is missing, not a
    number (booleans included, which the library would otherwise convert) or out of range. */
float requireFloat(const json& body, const char* key)
{
    const auto& value = body.at(key);
    // is_number is false for booleans, so true is refused here rather than read as 1.
    if (!value.is_number())
        throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                       &value);

    const auto number = value.get<double>();
    // Example: 1e39 is finite but above float's largest value, about 3.4e38, so it throws 406
    // instead of becoming infinity after the cast.
    if (!std::isfinite(number) || std::abs(number) > static_cast<double>(std::numeric_limits<float>::max()))
        throw json::out_of_range::create(406, std::string("number overflow reading '") + key + "'", &value);
    return static_cast<float>(number);
}

// The result type follows read's own, so each caller gets tl::expected of its value; only
// json::exception is caught, and any other exception passes on.
template <typename Read> auto readOrError(Read&& read) -> tl::expected<decltype(read()), std::string>
{
    try
    {
        return read();
    }
    catch (const json::exception& error)
    {
        return tl::make_unexpected(std::string(error.what()));
    }
}

std::optional<int> optionalInt(const json& body, const char* key)
{
    const auto member = body.find(key);
    if (member == body.end() || !member->is_number())
        return std::nullopt;
    // Truncates toward zero before the range check: 44100.9 gives 44100 and -2.5 gives -2, while
    // 3e9, beyond int's range, gives nothing instead of overflowing.
    const auto number = std::trunc(member->get<double>());
    if (!std::isfinite(number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(number);
}

template <typename T, typename Check>
std::optional<T> optionalMember(const json& body, const char* key, Check isType)
{
    const auto member = body.find(key);
    // isType is a member-function pointer such as &json::is_string, called on the member found, so
    // a wrongly typed member is treated like a missing one.
    if (member == body.end() || !((*member).*isType)())
        return std::nullopt;
    return member->get<T>();
}
} // namespace

tl::expected<SettableAudioParameters, std::string> readSettableAudioParameters(const json& body)
{
    return readOrError(
        [&]
        {
            // One member is enough; with neither, reading the first throws the library's own
            // text for a body that is not an object or lacks it.
            if (!body.is_object() || (!body.contains("isBypassed") && !body.contains("masterTrim")))
                static_cast<void>(body.at("isBypassed"));

            SettableAudioParameters parameters;
            // A member that is present must have the right type: a string "true" throws a
            // type_error, and the whole read fails.
            if (body.contains("isBypassed"))
                parameters.isBypassed = body.at("isBypassed").get<bool>();
            if (body.contains("masterTrim"))
                parameters.masterTrim = requireFloat(body, "masterTrim");
            return parameters;
        });
}

tl::expected<float, std::string> readGainDb(const json& body)
{
    return readOrError([&] { return requireFloat(body, "gainDb"); });
}

tl::expected<std::string, DeviceTypeNameError> readAudioDeviceTypeName(const json& body)
{
    if (!body.is_object() || !body.contains("audioDeviceTypeName"))
        return tl::make_unexpected(DeviceTypeNameError{DeviceTypeNameError::Kind::Missing, {}});
    // Only a present member reaches here, so any library error, such as a number where text is
    // expected, is reported as WrongType with the library's text.
    return readOrError([&] { return body.at("audioDeviceTypeName").get<std::string>(); })
        .map_error(
            [](std::string text) {
                return DeviceTypeNameError{DeviceTypeNameError::Kind::WrongType, std::move(text)};
            });
}

AudioSettingsOptions readAudioSettingsOptions(const json& body)
{
    AudioSettingsOptions options;
    // A body that is not an object leaves every option empty, so the request changes nothing.
    if (!body.is_object())
        return options;

    options.inputDeviceName = optionalMember<std::string>(body, "inputDeviceName", &json::is_string);
    options.outputDeviceName = optionalMember<std::string>(body, "outputDeviceName", &json::is_string);
    options.isInputMuted = optionalMember<bool>(body, "isInputMuted", &json::is_boolean);
    options.sampleRate = optionalInt(body, "sampleRate");
    options.bufferSize = optionalInt(body, "bufferSize");
    return options;
}

} // namespace zavo::web
