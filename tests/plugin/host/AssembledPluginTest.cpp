// The plug-in as a host creates it: the processor with its web server on port 8080, its two log
// files and its saved state, all seen from outside, through VST3, HTTP and the file system.

#include "Compression.h"
#include "HostSupport.h"
#include "RawSocket.h"
#include "SlowClients.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace zavo::host;

constexpr int serverPort = 8080;
const std::string api = "/api/v1";
const std::string freshParameters = R"({"isBypassChangeEnabled":true,"isBypassed":false,"masterTrim":0.0,)"
                                    R"("selectedFilterbank":{"selectedFilterbankIndex":0}})";

/** The bundle's one plug-in type, scanned once: a scan creates and deletes an instance of its
    own, which would add log files and a server start to what a test observes. */
const juce::PluginDescription& getDescription()
{
    static const auto description = []
    {
        const auto types = scanBundle();
        return types.size() == 1 ? *types[0] : juce::PluginDescription();
    }();
    return description;
}

std::unique_ptr<juce::AudioPluginInstance> createPlugin()
{
    juce::String error;
    auto instance = createInstance(getDescription(), error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

//==============================================================================
// HTTP over loopback. Every request uses a new connection, so when several instances share
// the port the system may hand each request to another one.

httplib::Client makeClient()
{
    httplib::Client client("127.0.0.1", serverPort);
    client.set_connection_timeout(1);
    client.set_read_timeout(5);
    // With keep-alive the client, not the server, closes the connection, so the closed
    // connection waits out its TIME_WAIT on the client's port, not on the server's (see
    // PortBlocker).
    client.set_keep_alive(true);
    return client;
}

httplib::Result get(const std::string& path)
{
    return makeClient().Get(path);
}

httplib::Result put(const std::string& path, const std::string& body)
{
    return makeClient().Put(path, body, "application/json");
}

bool answersOk(const httplib::Result& result)
{
    return result && result->status == 200;
}

/** The server binds while the instance is built but accepts from its own thread: poll, bounded. */
bool waitForServer()
{
    return zavo::test::pumpMessagesUntil([] { return answersOk(get(api + "/is-standalone-app")); }, 10000);
}

/** Polls GET audio-parameters until its body is the expected one; returns the last body. */
std::string waitForParameters(const std::string& expected)
{
    std::string body;
    zavo::test::pumpMessagesUntil(
        [&]
        {
            const auto answer = get(api + "/audio-parameters");
            body = answer ? answer->body : "no answer: " + httplib::to_string(answer.error());
            return body == expected;
        });
    return body;
}

std::string parametersWith(const std::string& masterTrim, int selectedSlot)
{
    return R"({"isBypassChangeEnabled":true,"isBypassed":false,"masterTrim":)" + masterTrim +
           R"(,"selectedFilterbank":{"selectedFilterbankIndex":)" + std::to_string(selectedSlot) + "}}";
}

//==============================================================================
// Log files

juce::File getLogFolder()
{
    return juce::File(juce::String(std::getenv("HOME"))).getChildFile(".config").getChildFile("Zavoc_Logger");
}

std::set<juce::String> listLogFolder()
{
    std::set<juce::String> names;
    for (const auto& file : getLogFolder().findChildFiles(juce::File::findFiles, false))
        names.insert(file.getFileName());
    return names;
}

/** The files of the log folder that were not in before. */
std::vector<juce::File> getNewLogFiles(const std::set<juce::String>& before)
{
    std::vector<juce::File> files;
    for (const auto& name : listLogFolder())
        if (before.count(name) == 0)
            files.push_back(getLogFolder().getChildFile(name));
    return files;
}

/** The one file among files whose name is root, a date stamp and ".txt" (or a numbered sibling). */
juce::File findLog(const std::vector<juce::File>& files, const std::string& root)
{
    const std::regex pattern(root + R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(\(\d+\))?\.txt)");
    for (const auto& file : files)
        if (std::regex_match(file.getFileName().toStdString(), pattern))
            return file;
    return {};
}

/** The local time written into a log file's name. */
juce::Time getNameStamp(const juce::File& log, const std::string& root)
{
    const auto stamp = log.getFileName().substring(static_cast<int>(root.size()));
    const auto field = [&](int start, int length)
    { return stamp.substring(start, start + length).getIntValue(); };
    return {field(0, 4), field(5, 2) - 1, field(8, 2), field(11, 2), field(14, 2), field(17, 2), 0, true};
}

std::string readLog(const juce::File& log)
{
    return log.loadFileAsString().toStdString();
}

/** The framework file logger's header: CRLF, a line of 58 asterisks, the welcome text and the
    start time, each line ended by CRLF, then an empty line. */
const std::regex logHeader(R"(\r\n\*{58}\r\nZavoc_Logger\r\nLog started: \d{1,2} [A-Z][a-z]{2} \d{4} )"
                           R"(\d{1,2}:\d{2}:\d{2}[ap]m\r\n\r\n)");

/** The text after the header; fails when the file does not begin with it. */
testing::AssertionResult getLogBody(const std::string& content, std::string& body)
{
    std::smatch header;
    if (!std::regex_search(content, header, logHeader, std::regex_constants::match_continuous))
        return testing::AssertionFailure() << "no log header at the start of:\n" << content;
    body = header.suffix();
    return testing::AssertionSuccess();
}

bool waitForLogText(const juce::File& log, const std::string& text)
{
    return zavo::test::pumpMessagesUntil([&] { return readLog(log).find(text) != std::string::npos; });
}

//==============================================================================
// Process resources

size_t countEntries(const char* folder)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

size_t countThreads()
{
    return countEntries("/proc/self/task");
}

/** Counts the iterator's own descriptor too, the same in every count. */
size_t countFileDescriptors()
{
    return countEntries("/proc/self/fd");
}

/** The count once it has stayed the same for a while (bounded). */
size_t getSettled(size_t (*count)())
{
    auto last = count();
    auto steadySince = juce::Time::getMillisecondCounter();
    zavo::test::pumpMessagesUntil(
        [&]
        {
            const auto now = count();
            if (now != last)
            {
                last = now;
                steadySince = juce::Time::getMillisecondCounter();
            }
            return juce::Time::getMillisecondCounter() - steadySince >= 300;
        });
    return last;
}

/** A plain listening socket on the server's port, without port sharing, as another program
    holding the port has it. It listens on a loopback address of its own: connections of earlier
    tests leave sockets in TIME_WAIT on 127.0.0.1 and the port for a minute, which a bind to all
    interfaces would have to wait out, while the server's own bind to all interfaces fails beside
    it all the same. */
class PortBlocker
{
public:
    PortBlocker() : socketHandle(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(serverPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1); // 127.0.0.2

        listening = socketHandle >= 0 &&
                    bind(socketHandle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                    listen(socketHandle, 4) == 0;
        if (!listening)
            failure = std::strerror(errno);
    }

    ~PortBlocker()
    {
        if (socketHandle >= 0)
            close(socketHandle);
    }

    [[nodiscard]] bool isListening() const { return listening; }
    [[nodiscard]] const std::string& getFailure() const { return failure; }

private:
    int socketHandle;
    bool listening = false;
    std::string failure;

    JUCE_DECLARE_NON_COPYABLE(PortBlocker)
};

/** Client threads that keep sending their requests, each on a new connection, until destroyed. */
class RequestLoad
{
public:
    explicit RequestLoad(std::vector<std::function<httplib::Result()>> requests) : answers(requests.size())
    {
        for (size_t i = 0; i < requests.size(); ++i)
            threads.emplace_back(
                [this, i, request = std::move(requests[i])]
                {
                    while (!stopping)
                        if (request())
                            ++answers[i];
                });
    }

    ~RequestLoad()
    {
        stopping = true;
        for (auto& thread : threads)
            thread.join();
    }

    /** True once every thread has had an answer, so that each kind of request is in flight. */
    bool waitUntilEachAnswered() const
    {
        return zavo::test::pumpMessagesUntil(
            [this]
            {
                for (const auto& count : answers)
                    if (count == 0)
                        return false;
                return true;
            },
            10000);
    }

private:
    std::vector<std::atomic<int>> answers;
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;

    JUCE_DECLARE_NON_COPYABLE(RequestLoad)
};

/** The longest these tests let a deletion take. The plug-in is deleted within a second whatever
    its clients do (WebAttackMeasurements reports how long it takes); a loaded two-core machine
    may take a few times as long. What the tests catch is a deletion that waits for the clients,
    which takes longer than this on any machine: a request waits 4 seconds for a plug-in that
    does not answer, the server gives a client 5 seconds at every step, the attacks never end, a
    FIFO waits 15 seconds for a writer. Work that would be waited for is caught by the CPU time
    it takes instead (the heavy upload below). */
constexpr auto deletionBound = std::chrono::milliseconds(3500);

/** Deletes the instance, as a host does; fails when that takes deletionBound or more. */
testing::AssertionResult deletesWithoutWaiting(std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    const auto start = std::chrono::steady_clock::now();
    instance.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed < deletionBound)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "deleting took " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
           << " ms";
}

//==============================================================================
class AssembledPlugin : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(getDescription().name, "ZavoConvolver") << "scan of " << getBundle().getFullPathName();
    }

    /** A new instance with the impulse in the given slots, prepared at the processing rate and
        ready: the slots are loaded and the server answers. */
    static std::unique_ptr<juce::AudioPluginInstance> createWithImpulseIn(const std::vector<int>& slots)
    {
        auto instance = createPlugin();
        if (instance == nullptr)
            return nullptr;

        std::vector<juce::File> files(numSlots);
        for (const auto slot : slots)
            files[static_cast<size_t>(slot)] = writeImpulse();
        restoreAndPrepare(*instance, withSlotFiles(getPluginState(*instance), files), processingRate);

        const auto loaded = [&]
        {
            const auto state = getPluginState(*instance);
            for (const auto slot : slots)
                if (getSlotFile(state, slot).isEmpty())
                    return false;
            return instance->getLatencySamples() == impulsePeakIndex;
        };
        EXPECT_TRUE(zavo::test::pumpMessagesUntil(loaded));
        EXPECT_TRUE(waitForServer());
        return instance;
    }
};

//==============================================================================
// The server

TEST_F(AssembledPlugin, AnswersOverLoopbackWithTheParametersOfAFreshInstance)
{
    const auto plugin = createPlugin();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(waitForServer());

    const auto answer = get(api + "/audio-parameters");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, freshParameters);
}

TEST_F(AssembledPlugin, HostAndWebInterfaceSeeEachOthersParameterChanges)
{
    const auto plugin = createWithImpulseIn({2});
    ASSERT_NE(plugin, nullptr);

    // Host to web: -12..12 dB, so 0.75 is +6 dB.
    auto* masterTrim = findParameter(*plugin, "MasterTrim");
    ASSERT_NE(masterTrim, nullptr);
    masterTrim->setValue(0.75f);
    EXPECT_EQ(waitForParameters(parametersWith("6.0", 0)), parametersWith("6.0", 0));

    // Web to host: FilterIndex 0..5, so slot 2 is 0.4.
    const auto answer = put(api + "/filter/2/select", "");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->body, R"({"selectedFilterbankIndex":2})");

    // The change is made on the plug-in's message thread, which tells the host at once: its
    // parameter object holds the new value when the answer comes. What the host saves and what
    // it hears follow.
    auto* filterIndex = findParameter(*plugin, "FilterIndex");
    ASSERT_NE(filterIndex, nullptr);
    EXPECT_FLOAT_EQ(filterIndex->getValue(), 0.4f);
    EXPECT_TRUE(zavo::test::pumpMessagesUntil(
        [&]
        {
            return static_cast<int>(
                       getParameterEntry(getPluginState(*plugin), "FilterIndex").getProperty("value")) == 2;
        }));
    constexpr int length = 16 * blockSize;
    const auto input = makeInput(length);
    juce::AudioBuffer<float> output(2, length);
    render(*plugin, zavo::test::makeBuffer(input), output, 0, length);
    EXPECT_TRUE(matches(
        output, getExpectedOutput(Heard::Convolved, input, juce::Decibels::decibelsToGain(6.0)), 0, length));
    EXPECT_EQ(waitForParameters(parametersWith("6.0", 2)), parametersWith("6.0", 2));
}

//==============================================================================
// Parameter writes through the web while the host plays

/** What the web interface has been told last, so that a write of bypass keeps the master trim
    and the other way round. */
struct WrittenAudioParameters
{
    bool bypassed = false;
    float masterTrim = 0.0f;

    [[nodiscard]] std::string toJson() const
    {
        return std::string(R"({"isBypassed":)") + (bypassed ? "true" : "false") + R"(,"masterTrim":)" +
               std::to_string(masterTrim) + "}";
    }
};

/** One kind of parameter write through the REST API, with where its value shows. */
struct WebWrite
{
    const char* name;
    const char* parameter;       ///< the identifier of the host's parameter object that must follow
    std::array<float, 2> values; ///< written alternately, in the parameter's own units
    std::function<httplib::Result(httplib::Client&, WrittenAudioParameters&, float)> put;
    std::function<float(const juce::var& answer)> answered; ///< the value in the PUT's answer
    std::string readPath;
    std::function<float(const juce::var& body)> read; ///< the value in the GET's answer
    std::function<float(float)> normalise;            ///< the value the host's parameter holds
};

float fromDecibels(float decibels)
{
    return (decibels + 12.0f) / 24.0f;
}

float bypassOf(const juce::var& parameters)
{
    return static_cast<bool>(parameters["isBypassed"]) ? 1.0f : 0.0f;
}

float selectedSlotOf(const juce::var& parameters)
{
    return static_cast<float>(static_cast<int>(parameters["selectedFilterbank"]["selectedFilterbankIndex"]));
}

std::vector<WebWrite> makeWebWrites()
{
    const auto audioParametersPath = api + "/audio-parameters";
    const auto putAudioParameters =
        [audioParametersPath](httplib::Client& client, const WrittenAudioParameters& written)
    { return client.Put(audioParametersPath, written.toJson(), "application/json"); };

    return {
        {"slot gain",
         "Gain_0",
         {6.0f, -12.0f},
         [](httplib::Client& client, WrittenAudioParameters&, float gainDb)
         {
             return client.Put(api + "/filter/0/gain", R"({"gainDb":)" + std::to_string(gainDb) + "}",
                               "application/json");
         },
         [](const juce::var& answer) { return static_cast<float>(answer["gainDb"]); },
         api + "/filter/0/gain",
         [](const juce::var& body) { return static_cast<float>(body["gainDb"]); },
         fromDecibels},
        {"master trim",
         "MasterTrim",
         {3.0f, -6.0f},
         [putAudioParameters](httplib::Client& client, WrittenAudioParameters& written, float trim)
         {
             written.masterTrim = trim;
             return putAudioParameters(client, written);
         },
         [](const juce::var& answer) { return static_cast<float>(answer["masterTrim"]); },
         audioParametersPath,
         [](const juce::var& body) { return static_cast<float>(body["masterTrim"]); },
         fromDecibels},
        {"bypass",
         "Bypass",
         {1.0f, 0.0f},
         [putAudioParameters](httplib::Client& client, WrittenAudioParameters& written, float bypass)
         {
             written.bypassed = bypass != 0.0f;
             return putAudioParameters(client, written);
         },
         bypassOf,
         audioParametersPath,
         bypassOf,
         [](float bypass) { return bypass; }},
        {"slot selection",
         "FilterIndex",
         {2.0f, 0.0f},
         [](httplib::Client& client, WrittenAudioParameters&, float slot)
         {
             return client.Put(api + "/filter/" + std::to_string(static_cast<int>(slot)) + "/select", "",
                               "application/json");
         },
         [](const juce::var& answer)
         { return static_cast<float>(static_cast<int>(answer["selectedFilterbankIndex"])); },
         audioParametersPath,
         selectedSlotOf,
         [](float slot) { return slot / 5.0f; }},
    };
}

TEST_F(AssembledPlugin, AWebWriteIsWhatThePluginAndTheHostHoldRightAfterItsAnswer)
{
    const auto plugin = createWithImpulseIn({0, 2});
    ASSERT_NE(plugin, nullptr);
    const auto writes = makeWebWrites();
    std::vector<juce::HostedAudioProcessorParameter*> hostParameters;
    for (const auto& write : writes)
    {
        hostParameters.push_back(findParameter(*plugin, write.parameter));
        ASSERT_NE(hostParameters.back(), nullptr) << write.parameter;
    }

    const AudioThread audio(*plugin);
    ASSERT_TRUE(zavo::test::pumpMessagesUntil([&] { return audio.getBlocks() > 10; }));

    // The writes come from this thread, the host's message thread, whose loop runs between
    // them as a host's does; the audio thread plays throughout.
    auto client = makeClient();
    // As browsers do: without it, a request's body waits for the acknowledgement of its head,
    // some 40 ms each time.
    client.set_tcp_nodelay(true);
    WrittenAudioParameters written;
    std::vector<std::string> faults;
    const auto fault = [&faults](int round, const WebWrite& write, const std::string& what)
    { faults.push_back("round " + std::to_string(round) + ", " + write.name + ": " + what); };

    constexpr int rounds = 1000;
    for (int round = 0; round < rounds && faults.size() < 20; ++round)
    {
        for (size_t kind = 0; kind < writes.size(); ++kind)
        {
            const auto& write = writes[kind];
            const auto value = write.values[static_cast<size_t>(round % 2)];

            const auto answer = write.put(client, written, value);
            if (!answer || answer->status != 200)
            {
                fault(round, write, answer ? answer->body : httplib::to_string(answer.error()));
                continue;
            }
            // Read back at once, through the host's parameter object and through the API.
            const auto hostValue = hostParameters[kind]->getValue();
            const auto readBack = client.Get(write.readPath);
            if (const auto answered = write.answered(juce::JSON::parse(answer->body)); answered != value)
                fault(round, write, "answered " + std::to_string(answered));
            if (std::abs(hostValue - write.normalise(value)) > 1.0e-6f)
                fault(round, write, "the host holds " + std::to_string(hostValue));
            if (!readBack || readBack->status != 200)
                fault(round, write, "no read-back");
            else if (const auto read = write.read(juce::JSON::parse(readBack->body)); read != value)
                fault(round, write, "read back " + std::to_string(read));
        }
        zavo::test::pumpMessagesFor(1);
    }

    std::string listed;
    for (const auto& text : faults)
        listed += text + "\n";
    EXPECT_TRUE(faults.empty()) << listed;
    EXPECT_GT(audio.getBlocks(), rounds) << "audio ran throughout";
}

TEST_F(AssembledPlugin, TwoInstancesBothServeOnTheSharedPort)
{
    const auto first = createPlugin();
    const auto second = createPlugin();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(waitForServer());

    // Each instance selects another slot, which tells their answers apart.
    auto* firstIndex = findParameter(*first, "FilterIndex");
    auto* secondIndex = findParameter(*second, "FilterIndex");
    ASSERT_NE(firstIndex, nullptr);
    ASSERT_NE(secondIndex, nullptr);
    firstIndex->setValue(0.2f);  // slot 1
    secondIndex->setValue(0.6f); // slot 3
    const auto fromFirst = parametersWith("0.0", 1);
    const auto fromSecond = parametersWith("0.0", 3);

    std::set<std::string> seen;
    for (int attempt = 0; attempt < 500 && (seen.count(fromFirst) == 0 || seen.count(fromSecond) == 0);
         ++attempt)
    {
        const auto answer = get(api + "/audio-parameters");
        ASSERT_TRUE(answersOk(answer)) << "attempt " << attempt;
        seen.insert(answer->body);
        zavo::test::pumpMessagesFor(2);
    }
    EXPECT_EQ(seen.count(fromFirst), 1u) << "never answered by the first instance";
    EXPECT_EQ(seen.count(fromSecond), 1u) << "never answered by the second instance";
}

//==============================================================================
// Log files

TEST_F(AssembledPlugin, WritesAProcessorLogAndAServerLogWithTheFrameworksHeader)
{
    const auto before = listLogFolder();
    const auto created = juce::Time::getCurrentTime();
    const auto plugin = createPlugin();
    ASSERT_NE(plugin, nullptr);
    const auto newFiles = getNewLogFiles(before);
    ASSERT_EQ(newFiles.size(), 2u) << "new files in " << getLogFolder().getFullPathName();

    const auto processorLog = findLog(newFiles, "Zavoc_log");
    const auto serverLog = findLog(newFiles, "Zavoc_server_log");
    ASSERT_TRUE(processorLog.existsAsFile())
        << newFiles[0].getFileName() << ", " << newFiles[1].getFileName();
    ASSERT_TRUE(serverLog.existsAsFile()) << newFiles[0].getFileName() << ", " << newFiles[1].getFileName();
    for (const auto& [log, root] :
         {std::pair{processorLog, "Zavoc_log"}, std::pair{serverLog, "Zavoc_server_log"}})
    {
        const auto stamp = getNameStamp(log, root);
        EXPECT_LE(std::abs((stamp - created).inSeconds()), 5.0) << log.getFileName();
    }

    ASSERT_TRUE(waitForServer());
    ASSERT_TRUE(answersOk(get(api + "/audio-parameters")));
    plugin->prepareToPlay(processingRate, blockSize);

    std::string processorBody;
    ASSERT_TRUE(getLogBody(readLog(processorLog), processorBody));
    EXPECT_NE(processorBody.find("AudioProcessor::prepareToPlay sampleRate: 48000.000000\r\n"
                                 "AudioProcessor::prepareToPlay samplesPerBlock: 256\r\n"
                                 "AudioProcessor::prepareToPlay num inputs: 2\r\n"
                                 "AudioProcessor::prepareToPlay num outputs: 2\r\n"),
              std::string::npos)
        << processorBody;

    const std::string accessEntry = "Request: GET/api/v1/audio-parameters\nBody: \r\n";
    EXPECT_TRUE(waitForLogText(serverLog, accessEntry)) << readLog(serverLog);
    std::string serverBody;
    ASSERT_TRUE(getLogBody(readLog(serverLog), serverBody));
    EXPECT_EQ(serverBody.rfind("Initialized server at http://0.0.0.0:8080\r\n", 0), 0u) << serverBody;
}

//==============================================================================
// Saved state

TEST_F(AssembledPlugin, ASavedStateRestoredIntoANewInstanceGivesTheSameParametersFilesAndSound)
{
    const auto saved = createWithImpulseIn({0, 2});
    ASSERT_NE(saved, nullptr);
    // In the state, parameters are kept in their own units: -12..12 dB, Off/On.
    const struct
    {
        const char* parameter;
        float normalised, inState;
    } changes[] = {{"MasterTrim", 0.75f, 6.0f},
                   {"Gain_0", 0.25f, -6.0f},
                   {"Gain_2", 0.6f, 2.4f},
                   {"LatencyUnits", 0.0f, 0.0f}};
    for (const auto& change : changes)
    {
        auto* parameter = findParameter(*saved, change.parameter);
        ASSERT_NE(parameter, nullptr) << change.parameter;
        parameter->setValue(change.normalised);
    }
    const auto changed = [&]
    {
        const auto state = getPluginState(*saved);
        for (const auto& change : changes)
            if (std::abs(static_cast<float>(getParameterEntry(state, change.parameter).getProperty("value")) -
                         change.inState) > 1.0e-4f)
                return false;
        return true;
    };
    ASSERT_TRUE(zavo::test::pumpMessagesUntil(changed));

    juce::MemoryBlock data;
    saved->getStateInformation(data);

    const auto restored = createPlugin();
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(data.getData(), static_cast<int>(data.getSize()));
    restored->prepareToPlay(processingRate, blockSize);
    const auto savedState = getPluginState(*saved);
    ASSERT_TRUE(zavo::test::pumpMessagesUntil(
        [&]
        {
            const auto state = getPluginState(*restored);
            return getSlotFile(state, 0).isNotEmpty() && getSlotFile(state, 2).isNotEmpty() &&
                   restored->getLatencySamples() == impulsePeakIndex;
        }));

    const auto restoredState = getPluginState(*restored);
    for (int slot = 0; slot < numSlots; ++slot)
        EXPECT_EQ(getSlotFile(restoredState, slot), getSlotFile(savedState, slot)) << "slot " << slot;
    for (const auto& entry : savedState)
    {
        if (!entry.hasProperty("id"))
            continue;
        EXPECT_EQ(getParameterEntry(restoredState, entry["id"]).getProperty("value"), entry["value"])
            << entry["id"].toString();
    }
    const auto& savedParameters = saved->getParameters();
    const auto& restoredParameters = restored->getParameters();
    ASSERT_EQ(restoredParameters.size(), savedParameters.size());
    for (int i = 0; i < savedParameters.size(); ++i)
        EXPECT_EQ(restoredParameters[i]->getValue(), savedParameters[i]->getValue())
            << savedParameters[i]->getName(100);

    constexpr int length = 32 * blockSize;
    const auto input = makeInput(length);
    juce::AudioBuffer<float> savedOutput(2, length);
    juce::AudioBuffer<float> restoredOutput(2, length);
    render(*saved, zavo::test::makeBuffer(input), savedOutput, 0, length);
    render(*restored, zavo::test::makeBuffer(input), restoredOutput, 0, length);

    // Slot 0 at -6 dB under a +6 dB master trim.
    EXPECT_TRUE(matches(savedOutput, getExpectedOutput(Heard::Convolved, input, 1.0), 0, length));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ(restoredOutput.getSample(c, i), savedOutput.getSample(c, i))
                << "channel " << c << ", sample " << i;
}

//==============================================================================
// States that are not what this plug-in saved. Each reaches the plug-in as its component
// state; the instance holds the impulse in slot 0 when it gets it.

struct ForeignState
{
    const char* name;
    /** The bytes, made from the instance's current state. */
    std::function<juce::MemoryBlock(const juce::ValueTree& current)> make;
    /** The state raises MasterTrim to marker and must be applied that far. */
    bool partlyApplied;
};

void PrintTo(const ForeignState& foreignState, std::ostream* stream)
{
    *stream << foreignState.name;
}

constexpr float markerDb = 3.0f;

juce::ValueTree withMarker(const juce::ValueTree& state)
{
    auto copy = state.createCopy();
    getParameterEntry(copy, "MasterTrim").setProperty("value", markerDb, nullptr);
    return copy;
}

juce::MemoryBlock randomBytes(size_t size, juce::int64 seed)
{
    juce::Random random(seed);
    juce::MemoryBlock bytes(size);
    random.fillBitsRandomly(bytes.getData(), bytes.getSize());
    return bytes;
}

juce::MemoryBlock truncated(const juce::ValueTree& state)
{
    auto bytes = toBytes(withMarker(state));
    bytes.setSize(bytes.getSize() / 2);
    return bytes;
}

/** A tree that claims two billion children and holds none. */
juce::MemoryBlock claimingHugeChildCount()
{
    juce::MemoryOutputStream stream;
    stream.writeString("PARAMETER");
    stream.writeCompressedInt(0);
    stream.writeCompressedInt(0x7fffffff);
    return stream.getMemoryBlock();
}

/** What another plug-in of the framework saves: its parameters as XML. */
juce::MemoryBlock otherPluginsXml()
{
    juce::XmlElement other("OtherPluginState");
    auto* parameter = other.createNewChildElement("PARAM");
    parameter->setAttribute("id", "MasterTrim");
    parameter->setAttribute("value", 9.0);
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary(other, bytes);
    return bytes;
}

/** A state naming, in slot 0, a file that existed once. */
juce::MemoryBlock namingAVanishedFile(const juce::ValueTree& state)
{
    const auto file = writeImpulse();
    file.deleteFile();
    return toBytes(withFileInFirstSlot(withMarker(state), file));
}

/** A state saved before the slots were part of it: parameters only. */
juce::MemoryBlock withoutSlots(const juce::ValueTree& state)
{
    auto copy = withMarker(state);
    copy.removeChild(copy.getChildWithName("Engines"), nullptr);
    return toBytes(copy);
}

const ForeignState foreignStates[] = {
    {"Empty", [](const juce::ValueTree&) { return juce::MemoryBlock(); }, false},
    {"Truncated", truncated, false},
    {"RandomBytes", [](const juce::ValueTree&) { return randomBytes(1000, 7); }, false},
    {"ManyRandomBytes", [](const juce::ValueTree&) { return randomBytes(200000, 11); }, false},
    {"HugeChildCount", [](const juce::ValueTree&) { return claimingHugeChildCount(); }, false},
    {"OtherPluginsXml", [](const juce::ValueTree&) { return otherPluginsXml(); }, false},
    {"VanishedFile", namingAVanishedFile, true},
    {"OlderStateWithoutSlots", withoutSlots, true},
};

class AssembledPluginForeignState : public AssembledPlugin, public testing::WithParamInterface<ForeignState>
{
};

TEST_P(AssembledPluginForeignState, IsIgnoredOrPartlyAppliedAndTheInstanceKeepsWorking)
{
    const auto plugin = createWithImpulseIn({0});
    ASSERT_NE(plugin, nullptr);
    const auto current = getPluginState(*plugin);
    const auto impulsePath = getSlotFile(current, 0);

    setComponentState(*plugin, GetParam().make(current));
    // The restore runs later on the plug-in's own message thread, in order: a state that is
    // applied afterwards shows when the foreign one has been dealt with.
    if (!GetParam().partlyApplied)
        setComponentState(*plugin, withoutSlots(current));

    const auto markerApplied = [&]
    {
        return static_cast<float>(
                   getParameterEntry(getPluginState(*plugin), "MasterTrim").getProperty("value")) == markerDb;
    };
    ASSERT_TRUE(zavo::test::pumpMessagesUntil(markerApplied));

    EXPECT_EQ(getSlotFile(getPluginState(*plugin), 0), impulsePath);
    EXPECT_EQ(plugin->getLatencySamples(), impulsePeakIndex);

    constexpr int length = 16 * blockSize;
    const auto input = makeInput(length);
    juce::AudioBuffer<float> output(2, length);
    render(*plugin, zavo::test::makeBuffer(input), output, 0, length);
    EXPECT_TRUE(matches(output,
                        getExpectedOutput(Heard::Convolved, input, juce::Decibels::decibelsToGain(markerDb)),
                        0, length));

    const auto answer = get(api + "/audio-parameters");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, parametersWith("3.0", 0));
}

INSTANTIATE_TEST_SUITE_P(States, AssembledPluginForeignState, testing::ValuesIn(foreignStates),
                         caseName<ForeignState>);

//==============================================================================
// Life cycle

TEST_F(AssembledPlugin, CreatingAndDeletingInstancesQuicklyLeavesNoThreadSocketFileOrServerBehind)
{
    // The first instance may start what the framework keeps for the whole process, and the
    // threads it ends may take a moment to leave the task list.
    createPlugin().reset();
    const auto threadsBefore = getSettled(countThreads);
    const auto descriptorsBefore = getSettled(countFileDescriptors);

    for (int i = 0; i < 20; ++i)
    {
        auto instance = createPlugin();
        ASSERT_NE(instance, nullptr) << "instance " << i;
        instance.reset();
    }

    zavo::test::pumpMessagesUntil(
        [&] { return countThreads() <= threadsBefore && countFileDescriptors() <= descriptorsBefore; });
    EXPECT_LE(countThreads(), threadsBefore);
    EXPECT_LE(countFileDescriptors(), descriptorsBefore);

    const auto answer = get(api + "/is-standalone-app");
    EXPECT_FALSE(answer) << "answered " << answer->status;
    EXPECT_EQ(answer.error(), httplib::Error::Connection);
}

TEST_F(AssembledPlugin, RunsWithoutItsWebInterfaceWhenThePortIsTaken)
{
    const PortBlocker blocker;
    ASSERT_TRUE(blocker.isListening()) << blocker.getFailure();

    const auto before = listLogFolder();
    const auto plugin = createPlugin();
    ASSERT_NE(plugin, nullptr);
    const auto serverLog = findLog(getNewLogFiles(before), "Zavoc_server_log");
    ASSERT_TRUE(serverLog.existsAsFile());

    restoreAndPrepare(*plugin, withFileInFirstSlot(getPluginState(*plugin), writeImpulse()), processingRate);
    ASSERT_TRUE(waitForLatency(*plugin, impulsePeakIndex))
        << "reported latency " << plugin->getLatencySamples();
    constexpr int length = 16 * blockSize;
    const auto input = makeInput(length);
    juce::AudioBuffer<float> output(2, length);
    render(*plugin, zavo::test::makeBuffer(input), output, 0, length);
    EXPECT_TRUE(matches(output, getExpectedOutput(Heard::Convolved, input, 1.0), 0, length));

    std::string serverBody;
    ASSERT_TRUE(getLogBody(readLog(serverLog), serverBody));
    EXPECT_EQ(serverBody, "Could not listen at http://0.0.0.0:8080\r\n");
}

TEST_F(AssembledPlugin, DeletionDoesNotWaitForRequestsInFlight)
{
    // Several rounds: the requests in flight are at another point of their way each time.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        auto plugin = createWithImpulseIn({0, 1});
        ASSERT_NE(plugin, nullptr);

        const std::function<httplib::Result()> filesOfSlot0 = [] { return get(api + "/filter/0/files"); };
        const std::function<httplib::Result()> selectSlot1 = [] { return put(api + "/filter/1/select", ""); };
        const std::function<httplib::Result()> parameters = [] { return get(api + "/audio-parameters"); };
        // A filter load: the upload waits for the plug-in's message thread.
        juce::MemoryBlock impulseBytes;
        ASSERT_TRUE(writeImpulse().loadFileAsData(impulseBytes));
        const std::function<httplib::Result()> uploadIntoSlot2 = [&impulseBytes]
        {
            const httplib::MultipartFormDataItems parts{
                {"files[]",
                 std::string(static_cast<const char*>(impulseBytes.getData()), impulseBytes.getSize()),
                 "impulse.wav", "audio/wav"}};
            return makeClient().Post((api + "/filter/2/files").c_str(), parts);
        };
        const RequestLoad load({filesOfSlot0, filesOfSlot0, selectSlot1, selectSlot1, parameters, parameters,
                                uploadIntoSlot2, uploadIntoSlot2});
        ASSERT_TRUE(load.waitUntilEachAnswered());

        EXPECT_TRUE(deletesWithoutWaiting(plugin));
    }
}

TEST_F(AssembledPlugin, DeletionDoesNotWaitForSlowClients)
{
    auto plugin = createPlugin();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(waitForServer());

    // Clients that never finish their requests, or never read their answers, as a phone gone
    // to sleep mid-request does: none of them may hold up the host.
    const zavo::test::SlowClients clients(serverPort, 10, "/");
    zavo::test::pumpMessagesFor(static_cast<int>(2 * zavo::test::SlowClients::tick.count()));
    // Not after the slow clients' 5-second time-outs.
    EXPECT_TRUE(zavo::test::answeredWithin(serverPort, api + "/is-standalone-app", std::chrono::seconds(2)));

    EXPECT_TRUE(deletesWithoutWaiting(plugin));
}

//==============================================================================
// Hostile clients: the host deletes the instance without waiting for them, whatever they do,
// while its audio thread plays; the work they started stops.

/** One client's attack, kept up on a thread of its own from construction to destruction. */
class Attack
{
public:
    /** round runs again and again until the attack ends; it says whether it got as far as
        it wanted (a request sent, an answer read). */
    explicit Attack(std::function<bool(const std::atomic<bool>& stopping)> round)
        : thread(
              [this, run = std::move(round)]
              {
                  while (!stopping)
                      if (run(stopping))
                          ++rounds;
              })
    {
    }

    ~Attack()
    {
        stopping = true;
        thread.join();
    }

    [[nodiscard]] bool waitForRounds(int count) const
    {
        return zavo::test::pumpMessagesUntil([&] { return rounds >= count; }, 20000);
    }

private:
    std::atomic<bool> stopping{false};
    std::atomic<int> rounds{0};
    std::thread thread; // last: it starts once the members it uses exist

    JUCE_DECLARE_NON_COPYABLE(Attack)
};

const std::string host = "Host: 127.0.0.1\r\n";

/** Sends a request whose body is made by the piece function, a mebibyte at a time, until all
    of it is sent, the server closes, or the attack ends. */
bool sendRequest(zavo::test::RawSocket& socket, const std::string& head, std::uint64_t bodyLength,
                 const std::atomic<bool>& stopping)
{
    if (!socket.connect(serverPort) ||
        !socket.send(head + "Content-Length: " + std::to_string(bodyLength) + "\r\n\r\n"))
        return false;
    const std::string piece(1024 * 1024, ' ');
    for (std::uint64_t sent = 0; sent < bodyLength && !stopping; sent += piece.size())
        if (!socket.send(piece.substr(
                0, static_cast<size_t>(std::min<std::uint64_t>(piece.size(), bodyLength - sent)))))
            return false;
    return true;
}

/** The upload store of the instances this program hosts (its home is the test's own). */
juce::File getUploadStore()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("ZavoConvolver")
        .getChildFile("filters");
}

bool isStoringAnUpload()
{
    for (const auto& folder : getUploadStore().findChildFiles(juce::File::findDirectories, false))
        if (folder.getNumberOfChildFiles(juce::File::findFiles) > 0)
            return true;
    return false;
}

struct HostileClient
{
    const char* name;
    std::function<std::unique_ptr<Attack>()> start;
    /** The attack is under way. */
    std::function<bool(const Attack&)> underWay;
};

void PrintTo(const HostileClient& client, std::ostream* stream)
{
    *stream << client.name;
}

const HostileClient hostileClients[] = {
    {"CompressedBodiesThatWouldDecodeToTheUploadLimit",
     []
     {
         static const auto bomb = zavo::test::brotliZeros(std::size_t(512) * 1024 * 1024);
         return std::make_unique<Attack>(
             [](const std::atomic<bool>&)
             {
                 zavo::test::RawSocket socket;
                 return socket.connect(serverPort) &&
                        socket.send("POST " + api + "/filter/0/files HTTP/1.1\r\n" + host +
                                    "Content-Type: multipart/form-data; boundary=zavo\r\n"
                                    "Content-Encoding: br\r\nContent-Length: " +
                                    std::to_string(bomb.size()) + "\r\n\r\n" + bomb) &&
                        !socket.readAnswer(20000).empty();
             });
     },
     [](const Attack& attack) { return attack.waitForRounds(3); }},
    {"JsonBodiesOf64MiB",
     []
     {
         return std::make_unique<Attack>(
             [](const std::atomic<bool>& stopping)
             {
                 zavo::test::RawSocket socket;
                 sendRequest(socket, "PUT " + api + "/audio-parameters HTTP/1.1\r\n" + host, 64 * 1024 * 1024,
                             stopping);
                 return !socket.readAnswer(20000).empty();
             });
     },
     [](const Attack& attack) { return attack.waitForRounds(3); }},
    {"AnUploadOf256MiBBeingStored",
     []
     {
         return std::make_unique<Attack>(
             [](const std::atomic<bool>& stopping)
             {
                 zavo::test::RawSocket socket;
                 return socket.connect(serverPort) &&
                        zavo::test::sendUpload(socket, 1, "huge.wav", std::size_t(256) << 20, stopping) &&
                        !socket.readAnswer(20000).empty();
             });
     },
     [](const Attack&) { return zavo::test::pumpMessagesUntil(isStoringAnUpload, 20000); }},
    {"HeadsTrickledOnEveryConnectionFromOneDevice",
     []
     {
         // Kept up by the devices' own thread; the attack's rounds only wait for the end.
         auto devices = std::make_shared<zavo::test::TricklingDevices>(
             serverPort, "PUT " + api + "/audio-parameters HTTP/1.1\r\n" + host + "X-Slow: ",
             std::vector<std::string>{"127.0.0.2"}, 256);
         return std::make_unique<Attack>(
             [devices](const std::atomic<bool>&)
             {
                 std::this_thread::sleep_for(zavo::test::TricklingDevices::tick);
                 return true;
             });
     },
     [](const Attack& attack) { return attack.waitForRounds(2); }},
};

class AssembledPluginUnderAttack : public AssembledPlugin, public testing::WithParamInterface<HostileClient>
{
};

TEST_P(AssembledPluginUnderAttack, IsDeletedWithoutWaitingForTheAttackWhileItPlays)
{
    getUploadStore().deleteRecursively();
    auto plugin = createWithImpulseIn({0});
    ASSERT_NE(plugin, nullptr);
    auto audio = std::make_unique<AudioThread>(*plugin);

    const auto attack = GetParam().start();
    ASSERT_TRUE(GetParam().underWay(*attack));
    // Another device is still served meanwhile.
    EXPECT_TRUE(zavo::test::answeredWithin(serverPort, api + "/is-standalone-app", std::chrono::seconds(2)));
    EXPECT_GT(audio->getBlocks(), 0);

    // A host stops its audio, then deletes the plug-in; the attack goes on meanwhile.
    audio.reset();
    EXPECT_TRUE(deletesWithoutWaiting(plugin));
    EXPECT_TRUE(getUploadStore().findChildFiles(juce::File::findDirectories, false).isEmpty())
        << "an upload went on, or left its folder";
}

INSTANTIATE_TEST_SUITE_P(HostileClients, AssembledPluginUnderAttack, testing::ValuesIn(hostileClients),
                         caseName<HostileClient>);

} // namespace

namespace
{
/** The bytes of file. */
std::string contentOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return {static_cast<const char*>(bytes.getData()), bytes.getSize()};
}

/** CPU time, in clock ticks, that this process (the host with its plug-in) has used so far. */
long processTicks()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // After the name in parentheses: the state and eleven more fields, then user and system time.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int skipped = 0; skipped < 12; ++skipped)
        fields >> field;
    long user = 0;
    long system = 0;
    fields >> user >> system;
    return user + system;
}

/** True once the process has spent half a second of CPU time from now on: a filter set is
    being read, resampled and transformed. */
bool isBuilding()
{
    const auto from = processTicks();
    return zavo::test::pumpMessagesUntil([from] { return processTicks() - from >= sysconf(_SC_CLK_TCK) / 2; },
                                         30000);
}

/** True once the process has stayed idle for half a second, spending less than a tenth of it
    on the CPU: no filter set is being built any more. Bounded by a minute. */
bool becomesIdle()
{
    const auto window = sysconf(_SC_CLK_TCK) / 2;
    auto from = processTicks();
    auto since = juce::Time::getMillisecondCounter();
    return zavo::test::pumpMessagesUntil(
        [&]
        {
            if (processTicks() - from >= window / 5)
            {
                from = processTicks();
                since = juce::Time::getMillisecondCounter();
            }
            return juce::Time::getMillisecondCounter() - since >= 500;
        },
        60000);
}

/** A valid but heavy filter set in a new folder: a ".cfg" of paths of one long 96 kHz impulse,
    which a 48 kHz slot reads, resamples and transforms for seconds. */
struct HeavySet
{
    juce::File configuration;
    juce::File impulse;
};

HeavySet writeHeavySet(int paths)
{
    const auto folder = zavo::test::makeTempFolder("heavy");
    HeavySet set{folder.getChildFile("heavy.cfg"), folder.getChildFile("long.wav")};
    juce::AudioBuffer<float> samples(1, 1 << 21);
    for (int i = 0; i < samples.getNumSamples(); ++i)
        samples.setSample(0, i, (i % 2 == 0 ? 0.5f : -0.5f) * std::exp(-static_cast<float>(i) / 50000.0f));
    zavo::test::writeWav(set.impulse, samples, 96000.0);
    std::string configuration = "0 2 2\n";
    for (int line = 0; line < 2; ++line)
        configuration += std::string(static_cast<size_t>(2 * paths), ' ') + "\n";
    for (int path = 0; path < paths; ++path)
        configuration += "long.wav\n0\n" + std::to_string(path % 2) + "\n" + std::to_string(path % 2) + "\n";
    set.configuration.replaceWithText(configuration);
    return set;
}
} // namespace

TEST_F(AssembledPlugin, DeletionStopsAHeavyUploadsLoadWithoutWaitingForIt)
{
    auto plugin = createPlugin();
    ASSERT_NE(plugin, nullptr);
    // The narrowest transition band the slot takes makes resampling slowest.
    auto state = withFileInFirstSlot(getPluginState(*plugin), writeImpulse());
    getParameterEntry(state, "ReqTransBand_0").setProperty("value", 0.5f, nullptr);
    restoreAndPrepare(*plugin, state, processingRate);
    ASSERT_TRUE(waitForLatency(*plugin, impulsePeakIndex));
    ASSERT_TRUE(waitForServer());

    const auto heavy = writeHeavySet(32);
    const httplib::MultipartFormDataItems parts{
        {"files[]", contentOf(heavy.configuration), "heavy.cfg", "text/plain"},
        {"files[]", contentOf(heavy.impulse), "long.wav", "audio/wav"}};

    std::thread upload(
        [&parts]
        {
            auto client = makeClient();
            client.set_read_timeout(30);
            client.Post((api + "/filter/0/files").c_str(), parts);
        });
    // Deleted while the set is being built: its files are stored, and the plug-in has been
    // working on them for a while.
    const auto store = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                           .getChildFile("ZavoConvolver/filters");
    const auto stored = [&store, size = heavy.impulse.getSize()]
    {
        for (const auto& entry : juce::RangedDirectoryIterator(store, true, "long.wav"))
            if (entry.getFileSize() == size)
                return true;
        return false;
    };
    ASSERT_TRUE(zavo::test::pumpMessagesUntil(stored, 30000));
    EXPECT_TRUE(isBuilding()) << "the upload's set was never built";

    // The building stops at its flag: the process spends next to no CPU time on it during the
    // deletion (as it would waiting for the set), nor after it (as it would building it unseen),
    // however loaded the machine.
    const auto ticksPerQuarterSecond = sysconf(_SC_CLK_TCK) / 4;
    const auto beforeDeletion = processTicks();
    EXPECT_TRUE(deletesWithoutWaiting(plugin));
    const auto deleted = processTicks();
    EXPECT_LT(deleted - beforeDeletion, ticksPerQuarterSecond) << "the deletion waited for the set";
    zavo::test::pumpMessagesFor(1000);
    EXPECT_LT(processTicks() - deleted, ticksPerQuarterSecond) << "the set is still being built";
    upload.join();
}

TEST_F(AssembledPlugin, AStateNamingAFifoLeavesThatSlotEmptyAndThePlugInFree)
{
    auto plugin = createPlugin();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(waitForServer());

    // Someone else's project: slot 0 names a FIFO, slot 1 a filter. Opening the FIFO would wait
    // for a writer for ever; the rescue gives it one long after every wait below.
    const auto fifo = zavo::test::makeTempFolder("fifo").getChildFile("pipe.wav");
    ASSERT_TRUE(zavo::test::makeFifo(fifo));
    const zavo::test::FifoRescue rescue({fifo}, 15000);
    restoreAndPrepare(*plugin, withSlotFiles(getPluginState(*plugin), {fifo, writeImpulse()}),
                      processingRate);

    EXPECT_TRUE(waitForLatency(*plugin, impulsePeakIndex)) << "the plug-in went on to slot 1";
    const auto state = getPluginState(*plugin);
    EXPECT_EQ(getSlotFile(state, 0), "");
    EXPECT_NE(getSlotFile(state, 1), "");
    const auto files = get(api + "/filter/0/files");
    ASSERT_TRUE(files);
    EXPECT_EQ(files->body, R"({"loadedFilterFile":null})");

    EXPECT_TRUE(deletesWithoutWaiting(plugin));
}

//==============================================================================
// Loads from a saved state: read and built on the instance's load thread, so that neither the
// plug-in's message thread (the host's own, in hosts that lend theirs) nor the host's deletion
// of the instance waits for them.

namespace
{
/** A new instance whose host restores a project naming the heavy set in slots 0 to 2 and
    prepares it; returns once the sets are being built. */
std::unique_ptr<juce::AudioPluginInstance> createRestoringHeavySets(const HeavySet& heavy)
{
    auto plugin = createPlugin();
    if (plugin == nullptr || !waitForServer())
        return nullptr;
    const auto file = heavy.configuration;
    restoreAndPrepare(*plugin, withSlotFiles(getPluginState(*plugin), {file, file, file}), processingRate);
    EXPECT_TRUE(isBuilding()) << "the restored sets were never built";
    return plugin;
}
} // namespace

TEST_F(AssembledPlugin, DeletionStopsAHeavyRestoreAtOnceAndNothingGoesOnWithIt)
{
    const auto heavy = writeHeavySet(32);
    auto plugin = createRestoringHeavySets(heavy);
    ASSERT_NE(plugin, nullptr);

    EXPECT_TRUE(deletesWithoutWaiting(plugin));
    // The loads stopped at their flag: no thread of the deleted instance works on.
    const auto after = processTicks();
    zavo::test::pumpMessagesFor(500);
    EXPECT_LT(processTicks() - after, sysconf(_SC_CLK_TCK) / 10) << "CPU ticks after the deletion";
}

TEST_F(AssembledPlugin, AHeavyRestoreLeavesThePlugInsMessageThreadFree)
{
    const auto heavy = writeHeavySet(32);
    const auto plugin = createRestoringHeavySets(heavy);
    ASSERT_NE(plugin, nullptr);

    // A web write is a job for the plug-in's message thread, which a host lends it in hosts
    // that have one: it runs there while the sets are built, and its answer shows it done
    // (the plug-in answers with the values as they still are when the job has not run within
    // its wait of 4 seconds).
    const auto answer = put(api + "/audio-parameters", R"({"masterTrim":6})");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_NE(answer->body.find(R"("masterTrim":6.0)"), std::string::npos) << answer->body;
    auto* masterTrim = findParameter(*plugin, "MasterTrim");
    ASSERT_NE(masterTrim, nullptr);
    EXPECT_FLOAT_EQ(masterTrim->getValue(), 0.75f) << "the host heard the change at once";
    EXPECT_EQ(plugin->getLatencySamples(), 0) << "the restored sets were still being built";

    // A state the host saves meanwhile names the files the slots are loading.
    const auto state = getPluginState(*plugin);
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ(getSlotFile(state, slot), heavy.configuration.getFullPathName()) << "slot " << slot;
}

namespace
{
/** A ".cfg" of four paths of a 96 kHz impulse whose largest sample lies at 2 * peakAt48k, in a
    new folder: resampled for a 48 kHz slot, where its latency is peakAt48k. */
juce::File writeResampledSet(const juce::String& name, int peakAt48k)
{
    const auto folder = zavo::test::makeTempFolder("resampled");
    juce::AudioBuffer<float> samples(1, 1 << 17);
    for (int i = 0; i < samples.getNumSamples(); ++i)
        samples.setSample(0, i, 0.01f * std::exp(-static_cast<float>(i) / 20000.0f));
    samples.setSample(0, 2 * peakAt48k, 0.9f);
    zavo::test::writeWav(folder.getChildFile("ir.wav"), samples, 96000.0);
    const auto configuration = folder.getChildFile(name);
    configuration.replaceWithText("0 2 2\n0 0\n0 0\nir.wav\n0\n0\n0\nir.wav\n0\n1\n1\n"
                                  "ir.wav\n0\n0\n1\nir.wav\n0\n1\n0\n");
    return configuration;
}

struct RestoreOrder
{
    const char* name;
    /** Brings the three files into slots 0 to 2 of a new instance, as a host does. */
    std::function<std::unique_ptr<juce::AudioPluginInstance>(const std::vector<juce::File>&)> restore;
};

void PrintTo(const RestoreOrder& order, std::ostream* stream)
{
    *stream << order.name;
}

const RestoreOrder restoreOrders[] = {
    {"RestoredThenPrepared",
     [](const std::vector<juce::File>& files)
     {
         auto plugin = createPlugin();
         restoreAndPrepare(*plugin, withSlotFiles(getPluginState(*plugin), files), processingRate);
         return plugin;
     }},
    {"PreparedThenRestored",
     [](const std::vector<juce::File>& files)
     {
         auto plugin = createPlugin();
         plugin->prepareToPlay(processingRate, blockSize);
         setPluginState(*plugin, withSlotFiles(getPluginState(*plugin), files));
         return plugin;
     }},
    // The preparation comes while the slots are loading what the restore asked for.
    {"PreparedWhileTheRestoreLoads",
     [](const std::vector<juce::File>& files)
     {
         auto plugin = createPlugin();
         setPluginState(*plugin, withSlotFiles(getPluginState(*plugin), files));
         zavo::test::pumpMessagesUntil([&] { return getSlotFile(getPluginState(*plugin), 2).isNotEmpty(); });
         plugin->prepareToPlay(processingRate, blockSize);
         return plugin;
     }},
    // A project saved while its slots were still loading, and opened again.
    {"ReopenedProject",
     [](const std::vector<juce::File>& files)
     {
         auto saved = createPlugin();
         restoreAndPrepare(*saved, withSlotFiles(getPluginState(*saved), files), processingRate);
         zavo::test::pumpMessagesUntil([&] { return getSlotFile(getPluginState(*saved), 2).isNotEmpty(); });
         juce::MemoryBlock project;
         saved->getStateInformation(project);
         saved.reset();

         auto plugin = createPlugin();
         plugin->setStateInformation(project.getData(), static_cast<int>(project.getSize()));
         plugin->prepareToPlay(processingRate, blockSize);
         return plugin;
     }},
};

class AssembledPluginRestoreOrder : public AssembledPlugin, public testing::WithParamInterface<RestoreOrder>
{
};
} // namespace

TEST_P(AssembledPluginRestoreOrder, EverySlotLoadsItsFileForTheProcessingRate)
{
    const std::vector<juce::File> files{writeResampledSet("a.cfg", 300), writeResampledSet("b.cfg", 500),
                                        writeResampledSet("c.cfg", 700)};
    const auto plugin = GetParam().restore(files);
    ASSERT_NE(plugin, nullptr);

    // The largest slot latency, at the processing rate, once every slot is in place.
    EXPECT_TRUE(waitForLatency(*plugin, 700)) << "reported latency " << plugin->getLatencySamples();
    ASSERT_TRUE(waitForServer());
    const auto state = getPluginState(*plugin);
    for (int slot = 0; slot < 3; ++slot)
    {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(getSlotFile(state, slot), files[static_cast<size_t>(slot)].getFullPathName());
        const auto answer = get(api + "/filter/" + std::to_string(slot) + "/files");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, R"({"loadedFilterFile":")" +
                                    files[static_cast<size_t>(slot)].getFileName().toStdString() + "\"}");
    }

    // Slot 0 plays its set: its peak comes 300 samples late, plus its compensation.
    constexpr int length = 8 * blockSize;
    juce::AudioBuffer<float> input(2, length);
    input.clear();
    input.setSample(0, 0, 1.0f);
    juce::AudioBuffer<float> output(2, length);
    render(*plugin, input, output, 0, length);
    int peak = 0;
    for (int i = 0; i < length; ++i)
        if (std::abs(output.getSample(0, i)) > std::abs(output.getSample(0, peak)))
            peak = i;
    EXPECT_EQ(peak, 700);
}

INSTANTIATE_TEST_SUITE_P(Orders, AssembledPluginRestoreOrder, testing::ValuesIn(restoreOrders),
                         caseName<RestoreOrder>);

//==============================================================================
// The newest request for a slot wins, whatever road each came by and whichever finishes first.

namespace
{
/** A request for slot 0, made as its road makes it: a host restoring a project, or a browser
    uploading. */
struct SlotRequest
{
    enum class Road
    {
        restore,
        upload
    };
    Road road;
    bool heavy; ///< the heavy set, else the light impulse

    [[nodiscard]] std::string fileName() const { return heavy ? "heavy.cfg" : "impulse.wav"; }
};

struct NewestCase
{
    const char* name;
    SlotRequest older;
    SlotRequest newer;
    /** What an older upload may answer: never a success for a file the slot does not hold. */
    std::set<int> olderAnswers;
};

void PrintTo(const NewestCase& newestCase, std::ostream* stream)
{
    *stream << newestCase.name;
}

using Road = SlotRequest::Road;
const NewestCase newestCases[] = {
    {"UploadThenRestore", {Road::upload, true}, {Road::restore, false}, {409}},
    {"RestoreThenUpload", {Road::restore, true}, {Road::upload, false}, {}},
    // The upload store takes one upload at a time: the newer one is asked for once the older
    // one has answered, loaded (and then replaced) or timed out (and then never installed).
    {"UploadThenUpload", {Road::upload, true}, {Road::upload, false}, {201, 500}},
    {"RestoreThenRestore", {Road::restore, true}, {Road::restore, false}, {}},
};

class AssembledPluginNewestRequest : public AssembledPlugin, public testing::WithParamInterface<NewestCase>
{
protected:
    void TearDown() override
    {
        for (auto& upload : uploads)
            upload.join();
    }

    /** Makes the request; an upload answers later, into status. */
    void send(juce::AudioPluginInstance& plugin, const SlotRequest& request, int& status)
    {
        const auto file = request.heavy ? heavy.configuration : light;
        if (request.road == Road::restore)
        {
            setPluginState(plugin, withFileInFirstSlot(getPluginState(plugin), file));
            return;
        }
        httplib::MultipartFormDataItems parts{
            {"files[]", contentOf(file), request.fileName(), "application/octet-stream"}};
        if (request.heavy)
            parts.push_back({"files[]", contentOf(heavy.impulse), "long.wav", "audio/wav"});
        uploads.emplace_back(
            [parts = std::move(parts), &status]
            {
                auto client = makeClient();
                client.set_read_timeout(60);
                const auto answer = client.Post((api + "/filter/0/files").c_str(), parts);
                status = answer ? answer->status : -1;
            });
    }

    const HeavySet heavy = writeHeavySet(32);
    const juce::File light = writeImpulse();
    std::vector<std::thread> uploads;
};
} // namespace

TEST_P(AssembledPluginNewestRequest, IsWhatTheSlotHoldsAndAnOlderUploadIsToldSo)
{
    const auto& newestCase = GetParam();
    const auto plugin = createPlugin();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(processingRate, blockSize);
    ASSERT_TRUE(waitForServer());

    int olderStatus = 0;
    int newerStatus = 0;
    send(*plugin, newestCase.older, olderStatus);
    ASSERT_TRUE(isBuilding()) << "the older set was never built";
    send(*plugin, newestCase.newer, newerStatus);

    // Every load has ended, the older one too had it gone on.
    for (auto& upload : uploads)
        upload.join();
    uploads.clear();
    ASSERT_TRUE(becomesIdle());

    const auto answer = get(api + "/filter/0/files");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, R"({"loadedFilterFile":")" + newestCase.newer.fileName() + "\"}");
    EXPECT_TRUE(getSlotFile(getPluginState(*plugin), 0).endsWith(newestCase.newer.fileName()));
    EXPECT_EQ(plugin->getLatencySamples(), impulsePeakIndex);
    if (newestCase.older.road == Road::upload)
    {
        EXPECT_EQ(newestCase.olderAnswers.count(olderStatus), 1u)
            << "the older upload answered " << olderStatus;
    }
    if (newestCase.newer.road == Road::upload)
    {
        EXPECT_EQ(newerStatus, 201);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, AssembledPluginNewestRequest, testing::ValuesIn(newestCases),
                         caseName<NewestCase>);
