#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavo::web
{

struct SelectedFilterbank
{
    int selectedFilterbankIndex = 0;
};

struct AudioParameters
{
    bool isBypassed = false;
    bool isBypassChangeEnabled = true; ///< false while the convolver refuses bypass changes
    float masterTrim = 0.0f;           ///< dB
    SelectedFilterbank selectedFilterbank;
};

/** A change of bypass, master trim or both: a member left empty keeps its value, so that a
    client changing one never writes back its own, possibly stale, copy of the other. */
struct SettableAudioParameters
{
    std::optional<bool> isBypassed;
    std::optional<float> masterTrim; ///< dB
};

struct GainInfo
{
    float gainDb = 0.0f;
    float minimumGainDb = 0.0f;
    float maximumGainDb = 0.0f;
};

struct GetFilterFilesResponse
{
    std::optional<std::string> loadedFilterFile; ///< file name, empty when the slot holds none
};

/** The answer to a successful upload: what the slot loaded and the bypass state after it. */
struct LoadedFilterWithBypass
{
    std::string loadedFilterFile; ///< file name of the loaded filter file
    bool isBypassed = false;
    bool isBypassChangeEnabled = true;
};

struct ChannelInfo
{
    std::string name;
    bool isActive = false;
};

struct AudioSettings
{
    std::string deviceTypeName;
    std::string inputDeviceName;
    std::string outputDeviceName;
    bool isInputMuted = false;
    int sampleRate = 0; ///< Hz
    int bufferSize = 0; ///< samples
    std::vector<ChannelInfo> inputChannels;
    std::vector<ChannelInfo> outputChannels;
};

struct SupportedAudioSettings
{
    std::vector<std::string> deviceTypeNames;
    std::vector<std::string> inputDeviceNames;
    std::vector<std::string> outputDeviceNames;
    std::vector<int> availableSampleRates;
    std::vector<int> availableBufferSizes;
};

/** A change request: only the present members are applied. */
struct AudioSettingsOptions
{
    std::optional<std::string> inputDeviceName;
    std::optional<std::string> outputDeviceName;
    std::optional<bool> isInputMuted;
    std::optional<int> sampleRate;
    std::optional<int> bufferSize;
};

/** Why a filter load requested through the web server did not give a file name. */
struct LoadFilterError
{
    enum class Kind : std::uint8_t
    {
        Timeout,       ///< no outcome within the backend's wait
        LoadFailed,    ///< the convolver refused the file; message is its sentence for the user
        ResultUnknown, ///< the load ran but reported nothing
        Replaced       ///< a newer load into the slot came first: it never held the file; message says so
    };

    Kind kind = Kind::ResultUnknown;
    std::string message;
};

/** Codes 0 to 3: the request was at fault; 4 and above: the device side failed. */
struct AudioSettingsError
{
    std::uint8_t kind = 0;
    std::string message;
};

} // namespace zavo::web
