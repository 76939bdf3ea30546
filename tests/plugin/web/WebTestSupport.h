#pragma once

#include "AudioBackend.h"
#include "ConvolverBackend.h"
#include "FileHandler.h"
#include "Logger.h"
#include "RawSocket.h"
#include "Server.h"
#include "Utils.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace zavo::test
{

inline const std::string allowedOrigin = "http://localhost:8888";
inline const std::string corsHeaders = "X-Requested-With, Content-Type, Accept, Origin, Authorization";

/** Keeps every entry; entries arrive from the listen and worker threads. */
class RecordingLogger : public web::Logger
{
public:
    void log(const std::string& text) override
    {
        const std::lock_guard lock(mutex);
        entries.push_back(text);
    }

    [[nodiscard]] std::vector<std::string> snapshot() const
    {
        const std::lock_guard lock(mutex);
        return entries;
    }

    [[nodiscard]] bool contains(const std::string& entry) const
    {
        const auto all = snapshot();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }

    /** The access log is written after the answer has gone out, so a client may see the
        answer first: wait a little for the entry. */
    [[nodiscard]] bool waitFor(const std::string& entry, int timeoutMs = 3000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!contains(entry))
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

/** A convolver whose state a test sets directly; it can also be told to throw. */
class FakeConvolverBackend : public web::ConvolverBackend
{
public:
    explicit FakeConvolverBackend(int slotCount = 6)
        : count(slotCount), files(static_cast<size_t>(slotCount)), gains(static_cast<size_t>(slotCount), 0.0f)
    {
    }

    /** Loads at once: the slot holds file, and whenEnded hears so before the answer. */
    LoadOutcome loadFilterFile(int filterId, const juce::File& file, LoadEnded whenEnded = {}) override
    {
        {
            const std::lock_guard lock(mutex);
            files.at(static_cast<size_t>(filterId)) = file;
        }
        const LoadOutcome loaded = file.getFileName().toStdString();
        if (whenEnded)
            whenEnded(loaded);
        return loaded;
    }

    [[nodiscard]] web::AudioParameters audioParameters() const override
    {
        const std::lock_guard lock(mutex);
        if (throwOnRead)
            throw std::runtime_error("backend failure with private detail");
        auto current = parameters;
        current.selectedFilterbank.selectedFilterbankIndex = selected;
        return current;
    }

    void setAudioParameters(const web::SettableAudioParameters& requested) override
    {
        const std::lock_guard lock(mutex);
        if (parameters.isBypassChangeEnabled && requested.isBypassed)
            parameters.isBypassed = *requested.isBypassed;
        if (requested.masterTrim)
            parameters.masterTrim = *requested.masterTrim;
    }

    [[nodiscard]] web::GainInfo filterGainInfo(int filterId) const override
    {
        const std::lock_guard lock(mutex);
        return {gains.at(static_cast<size_t>(filterId)), -12.0f, 12.0f};
    }

    void setGainByFilterId(int filterId, float gainDb) override
    {
        const std::lock_guard lock(mutex);
        gains.at(static_cast<size_t>(filterId)) = gainDb;
    }

    [[nodiscard]] int filterCount() const override { return count; }

    /** For a test that changes a slot while the server runs, as a late load would. */
    void setFile(int filterId, std::optional<juce::File> file)
    {
        const std::lock_guard lock(mutex);
        files.at(static_cast<size_t>(filterId)) = std::move(file);
    }

    [[nodiscard]] std::optional<juce::File> loadedFilter(int filterId) const override
    {
        const std::lock_guard lock(mutex);
        // Slots beyond the bank hold nothing, as slots of a smaller bank would.
        return filterId < count ? files[static_cast<size_t>(filterId)] : std::nullopt;
    }

    [[nodiscard]] std::vector<juce::File> slotFiles() const override
    {
        const std::lock_guard lock(mutex);
        std::vector<juce::File> result;
        for (const auto& file : files)
            if (file)
                result.push_back(*file);
        return result;
    }

    /** The fake reads no configuration file, so there is nothing to confine. */
    void confineConfigurationsInside(const juce::File&) override {}

    [[nodiscard]] int selectedFilterIndex() const override
    {
        const std::lock_guard lock(mutex);
        return selected;
    }

    void setSelectedFilter(int filterId) override
    {
        const std::lock_guard lock(mutex);
        selected = filterId;
    }

    // Set by the test before requests are sent.
    const int count;
    std::vector<std::optional<juce::File>> files;
    std::vector<float> gains;
    web::AudioParameters parameters;
    int selected = 0;
    bool throwOnRead = false;

private:
    mutable std::mutex mutex;
};

/** An audio device whose answers and failures a test scripts. */
class FakeAudioBackend : public web::AudioBackend
{
public:
    FakeAudioBackend()
    {
        current.deviceTypeName = "ALSA";
        current.inputDeviceName = "in";
        current.outputDeviceName = "out";
        current.sampleRate = 48000;
        current.bufferSize = 256;
        current.inputChannels = {{"L", true}};
        supported.deviceTypeNames = {"ALSA", "JACK"};
        supported.availableSampleRates = {44100, 48000};
        supported.availableBufferSizes = {128, 256};
    }

    [[nodiscard]] web::AudioSettings currentSettings() const override
    {
        const std::lock_guard lock(mutex);
        return current;
    }

    [[nodiscard]] web::SupportedAudioSettings supportedSettings() const override
    {
        const std::lock_guard lock(mutex);
        return supported;
    }

    tl::expected<void, web::AudioSettingsError>
    changeAudioSettings(const web::AudioSettingsOptions& options) override
    {
        const std::lock_guard lock(mutex);
        if (settingsError)
            return tl::make_unexpected(*settingsError);
        if (options.sampleRate)
            current.sampleRate = *options.sampleRate;
        if (options.bufferSize)
            current.bufferSize = *options.bufferSize;
        return {};
    }

    tl::expected<void, std::string> changeAudioDeviceType(const std::string& deviceTypeName) override
    {
        const std::lock_guard lock(mutex);
        if (std::find(supported.deviceTypeNames.begin(), supported.deviceTypeNames.end(), deviceTypeName) ==
            supported.deviceTypeNames.end())
            return tl::make_unexpected("no such type: " + deviceTypeName);
        current.deviceTypeName = deviceTypeName;
        return {};
    }

    std::optional<web::AudioSettingsError> settingsError; ///< set by the test between requests

private:
    mutable std::mutex mutex;
    web::AudioSettings current;
    web::SupportedAudioSettings supported;
};

/** A server on a free port of the loopback machine, logging into a RecordingLogger. */
struct ServerHarness
{
    explicit ServerHarness(std::shared_ptr<web::ConvolverBackend> convolver,
                           std::shared_ptr<web::AudioBackend> audio = nullptr, bool isStandaloneApp = false,
                           std::function<void()> onServerStopped = {}, web::PageArchive pageArchive = {})
        : server(web::Server::Args{isStandaloneApp, std::move(convolver), std::move(onServerStopped),
                                   pageArchive})
    {
        server.setLogger(log);
        server.setAudioBackend(std::move(audio));
    }

    /** Starts on any free port; fails the test when it cannot. */
    void start()
    {
        ASSERT_TRUE(server.start(0));
        ASSERT_GT(server.port(), 0);
    }

    [[nodiscard]] std::unique_ptr<httplib::Client> client() const
    {
        auto result = std::make_unique<httplib::Client>("127.0.0.1", server.port());
        result->set_connection_timeout(2);
        result->set_read_timeout(5);
        return result;
    }

    std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
    web::Server server;
};

/** One request of a conformance table and the answer it must get. */
struct Case
{
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string expectedBody;
    std::map<std::string, std::string> expectedHeaders = {};
    std::map<std::string, std::string> requestHeaders = {};
};

/** Sends each case in order (later cases see the state earlier ones left) and checks the
    answer; every answer carries the allowed origin, every JSON body its content type. */
inline void runCases(const ServerHarness& harness, const std::vector<Case>& cases)
{
    auto client = harness.client();
    for (const auto& testCase : cases)
    {
        const auto name = testCase.method + " " + testCase.path + " " + testCase.body;
        httplib::Request request;
        request.method = testCase.method;
        request.path = testCase.path;
        request.body = testCase.body;
        if (!testCase.body.empty())
            request.set_header("Content-Type", "application/json");
        for (const auto& [key, value] : testCase.requestHeaders)
            request.set_header(key, value);

        const auto result = client->send(request);
        ASSERT_TRUE(result) << name << ": " << httplib::to_string(result.error());
        EXPECT_EQ(result->status, testCase.status) << name;
        EXPECT_EQ(result->body, testCase.expectedBody) << name;
        EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), allowedOrigin) << name;
        EXPECT_FALSE(result->has_header("EXCEPTION_WHAT")) << name;
        if (!testCase.expectedBody.empty())
        {
            EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << name;
            EXPECT_TRUE(web::json_ex::tryParse(result->body)) << name << ": the body is not valid JSON";
        }
        for (const auto& [key, value] : testCase.expectedHeaders)
            EXPECT_EQ(result->get_header_value(key.c_str()), value) << name << ", header " << key;
    }
}

/** The upload folders now in the store, by name. */
inline std::vector<std::string> uploadFolders()
{
    std::vector<std::string> names;
    for (const auto& folder : web::FilesystemFileHandler::storeFolder().findChildFiles(
             juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
        names.push_back(folder.getFileName().toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

/** The names of the files in an upload folder, sorted. */
inline std::vector<std::string> filesIn(const std::string& uploadFolder)
{
    std::vector<std::string> names;
    for (const auto& file : web::FilesystemFileHandler::storeFolder()
                                .getChildFile(uploadFolder)
                                .findChildFiles(juce::File::findFilesAndDirectories, false))
        names.push_back(file.getFileName().toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

/** "<YYYY-MM-DD-hh-mm-ss>-<UUID in dashed lower-case form>". */
inline bool isUploadFolderName(const std::string& name)
{
    static const std::regex pattern("[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-"
                                    "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return std::regex_match(name, pattern);
}

/** One "files[]" part of an upload. */
inline httplib::MultipartFormData filePart(const std::string& fileName, const std::string& content)
{
    return {"files[]", content, fileName, "application/octet-stream"};
}

inline std::map<std::string, std::string> preflight(const std::string& methods)
{
    return {{"Allow", methods},
            {"Access-Control-Allow-Methods", methods},
            {"Access-Control-Allow-Headers", corsHeaders}};
}

} // namespace zavo::test
