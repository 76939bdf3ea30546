// Hosts one instance of the built ZavoConvolver.vst3 through the framework's VST3 hosting, as a
// real host does, and plays audio through it in real time, so that the browser page's tests can
// drive the instance's web server on port 8080 from a browser.
//
//     PageTestHost [--block-size <samples>]
//
// Prints "control <port>", then "serving" once the instance exists, and runs until its standard
// input ends (the test runner closes it, or dies). HOME points at a fresh temporary folder
// meanwhile, so uploads and logs never touch the user's own folders; the folder is deleted on
// exit.
//
// The tests act as the host through a small HTTP server of its own on 127.0.0.1 at that port,
// parameters named by their identifiers and given as normalised values (0 to 1):
//     GET  /parameters/<id>   the value the host holds
//     PUT  /parameters/<id>   body: a value; set as a host's automation sets it
//     PUT  /recording/<id>    starts recording every value the parameter takes (as the plug-in
//                             tells the host), forgetting any recording before
//     GET  /recording         what was recorded since, as a JSON array
//     POST /instance/close    keeps the instance's state and deletes it, as a host closing or
//                             reloading the plug-in does: its server stops, nothing answers on
//                             port 8080 until it is opened again
//     POST /instance/open     creates the instance again and gives it the state kept (its files
//                             load on the message thread after the answer); 409 while it is open

#include <httplib.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

std::unique_ptr<juce::AudioPluginInstance> createInstance(int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, ZAVO_PLUGIN_BUNDLE);
    if (types.size() != 1)
    {
        error = "expected one plug-in type in " ZAVO_PLUGIN_BUNDLE ", found " + juce::String(types.size());
        return nullptr;
    }
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    return formats.createPluginInstance(*types[0], sampleRate, blockSize, error);
}

/** A host's audio callback: one block of quiet noise after another, paced at the sample rate. */
class PacedAudio
{
public:
    PacedAudio(juce::AudioProcessor& instance, int blockSize)
        : thread(
              [this, &instance, blockSize]
              {
                  juce::AudioBuffer<float> block(2, blockSize);
                  juce::MidiBuffer midi;
                  juce::Random random(1);
                  const auto period =
                      std::chrono::microseconds(static_cast<long long>(1.0e6 * blockSize / sampleRate));
                  auto next = std::chrono::steady_clock::now();
                  while (!stopping)
                  {
                      for (int c = 0; c < block.getNumChannels(); ++c)
                          for (int i = 0; i < blockSize; ++i)
                              block.setSample(c, i, 0.01f * (random.nextFloat() - 0.5f));
                      instance.processBlock(block, midi);
                      next += period;
                      std::this_thread::sleep_until(next);
                  }
              })
    {
    }

    ~PacedAudio()
    {
        stopping = true;
        thread.join();
    }

private:
    std::atomic<bool> stopping{false};
    std::thread thread; // last: it starts once the members it uses exist

    JUCE_DECLARE_NON_COPYABLE(PacedAudio)
};

/** The hosted parameter with the plug-in's identifier: the framework's VST3 wrapper numbers a
    parameter by its identifier's hash. */
juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance,
                                             const std::string& identifier)
{
    const auto id =
        juce::String(static_cast<juce::uint32>(juce::String(identifier).hashCode()) & 0x7fffffffu);
    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            if (hosted->getParameterID() == id)
                return hosted;
    return nullptr;
}

/** Runs job on the message thread, where a host changes parameters, and waits for it. */
template <typename Job> auto onMessageThread(Job job)
{
    auto task = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
    auto result = task->get_future();
    juce::MessageManager::callAsync([task] { (*task)(); });
    return result.get();
}

/** Records every value one parameter takes, from whichever thread the plug-in tells it on. */
class ValueRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    ~ValueRecorder() override { watch(nullptr); }

    void watch(juce::AudioProcessorParameter* parameter)
    {
        if (watched != nullptr)
            watched->removeListener(this);
        {
            const std::scoped_lock lock(mutex);
            values.clear();
        }
        watched = parameter;
        if (watched != nullptr)
            watched->addListener(this);
    }

    [[nodiscard]] std::string toJson() const
    {
        const std::scoped_lock lock(mutex);
        std::string json = "[";
        for (const auto value : values)
            json += (json.size() > 1 ? "," : "") + juce::String(value, 7).toStdString();
        return json + "]";
    }

private:
    void parameterValueChanged(int, float value) override
    {
        const std::scoped_lock lock(mutex);
        values.push_back(value);
    }
    void parameterGestureChanged(int, bool) override {}

    juce::AudioProcessorParameter* watched = nullptr;
    mutable std::mutex mutex;
    std::vector<float> values;
};

/** The plug-in instance as its host holds it: created, prepared and played in real time;
    closed and opened again as a host reloading the plug-in does, with its state kept across.
    Message thread only. */
class HostedPlugin
{
public:
    explicit HostedPlugin(int blockSizeToUse) : blockSize(blockSizeToUse) {}

    ~HostedPlugin() { close(); }

    /** Creates the instance, gives it the state kept at the last close (if any) and plays it;
        why it failed otherwise. */
    [[nodiscard]] juce::String open()
    {
        juce::String error;
        instance = createInstance(blockSize, error);
        if (instance == nullptr)
            return error;
        instance->prepareToPlay(sampleRate, blockSize);
        if (savedState.getSize() > 0)
            instance->setStateInformation(savedState.getData(), static_cast<int>(savedState.getSize()));
        audio = std::make_unique<PacedAudio>(*instance, blockSize);
        return {};
    }

    /** Keeps the instance's state, stops its audio and deletes it. */
    void close()
    {
        if (instance == nullptr)
            return;
        savedState.reset();
        instance->getStateInformation(savedState);
        audio.reset();
        instance->releaseResources();
        instance.reset();
    }

    /** The instance, or null while it is closed. */
    [[nodiscard]] juce::AudioPluginInstance* get() const noexcept { return instance.get(); }

private:
    int blockSize;
    juce::MemoryBlock savedState;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<PacedAudio> audio; // after the instance: it stops before the instance goes
};

/** The tests' way to act as the host, on a port of its own (see the top of this file). */
class HostControl
{
public:
    explicit HostControl(HostedPlugin& pluginToControl) : plugin(pluginToControl)
    {
        server.Get("/parameters/(.+)",
                   [this](const httplib::Request& request, httplib::Response& response)
                   {
                       withParameter(request, response,
                                     [&response](juce::AudioProcessorParameter& parameter) {
                                         response.set_content(
                                             juce::String(parameter.getValue(), 7).toStdString(),
                                             "text/plain");
                                     });
                   });
        server.Put("/parameters/(.+)",
                   [this](const httplib::Request& request, httplib::Response& response)
                   {
                       const auto value = juce::String(request.body).getFloatValue();
                       withParameter(request, response,
                                     [value](juce::AudioProcessorParameter& parameter)
                                     {
                                         parameter.beginChangeGesture();
                                         parameter.setValueNotifyingHost(value);
                                         parameter.endChangeGesture();
                                     });
                   });
        server.Put("/recording/(.+)",
                   [this](const httplib::Request& request, httplib::Response& response)
                   {
                       withParameter(request, response,
                                     [this](juce::AudioProcessorParameter& parameter)
                                     { recorder.watch(&parameter); });
                   });
        server.Get("/recording", [this](const httplib::Request&, httplib::Response& response)
                   { response.set_content(recorder.toJson(), "application/json"); });
        server.Post("/instance/close",
                    [this](const httplib::Request&, httplib::Response&)
                    {
                        onMessageThread(
                            [this]
                            {
                                // The recorded parameter goes with the instance.
                                recorder.watch(nullptr);
                                plugin.close();
                            });
                    });
        server.Post("/instance/open",
                    [this](const httplib::Request&, httplib::Response& response)
                    {
                        const auto [status, error] = onMessageThread(
                            [this]() -> std::pair<int, juce::String>
                            {
                                if (plugin.get() != nullptr)
                                    return {409, "the instance is open"};
                                const auto failure = plugin.open();
                                return {failure.isEmpty() ? 200 : 500, failure};
                            });
                        response.status = status;
                        response.set_content(error.toStdString(), "text/plain");
                    });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }

    ~HostControl()
    {
        server.stop();
        thread.join();
    }

    [[nodiscard]] int getPort() const { return port; }

private:
    template <typename Action>
    void withParameter(const httplib::Request& request, httplib::Response& response, Action action)
    {
        const auto identifier = request.matches[1].str();
        const auto found = onMessageThread(
            [this, &identifier, &action]
            {
                auto* instance = plugin.get();
                auto* parameter = instance != nullptr ? findParameter(*instance, identifier) : nullptr;
                if (parameter != nullptr)
                    action(*parameter);
                return parameter != nullptr;
            });
        if (!found)
        {
            response.status = 404;
            response.set_content("no parameter " + identifier, "text/plain");
        }
    }

    HostedPlugin& plugin;
    ValueRecorder recorder;
    httplib::Server server;
    int port = -1;
    std::thread thread; // last: it starts once the members it uses exist
};

/** Ends the message loop when standard input ends. */
void stopAtEndOfInput()
{
    std::thread(
        []
        {
            std::string line;
            while (std::getline(std::cin, line))
            {
            }
            juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        })
        .detach();
}
} // namespace

int main(int argc, char* argv[])
{
    int blockSize = 256;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--block-size")
            blockSize = std::max(1, std::atoi(argv[i + 1]));

    std::string home = (std::filesystem::temp_directory_path() / "zavo-page-host-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr)
    {
        std::cerr << "cannot create a temporary HOME\n";
        return EXIT_FAILURE;
    }
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");

    int result = EXIT_SUCCESS;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        HostedPlugin plugin(blockSize);
        const auto error = plugin.open();
        if (error.isNotEmpty())
        {
            std::cerr << "cannot create the plug-in: " << error << "\n";
            result = EXIT_FAILURE;
        }
        else
        {
            const HostControl control(plugin);
            std::cout << "control " << control.getPort() << std::endl;
            std::cout << "serving" << std::endl;
            stopAtEndOfInput();
            juce::MessageManager::getInstance()->runDispatchLoop();
        }
    }

    std::filesystem::remove_all(home);
    return result;
}
