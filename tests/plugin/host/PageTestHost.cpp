// Hosts one instance of the built ZavoConvolver.vst3 through the framework's VST3 hosting, as a
// real host does, and plays audio through it in real time, so that the browser page's tests can
// drive the instance's web server on port 8080 from a browser.
//
//     PageTestHost
//
// Prints "serving" once the instance exists, and runs until its standard input ends (the test
// runner closes it, or dies). HOME points at a fresh temporary folder meanwhile, so uploads and
// logs never touch the user's own folders; the folder is deleted on exit.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

std::unique_ptr<juce::AudioPluginInstance> createInstance(juce::String& error)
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
    explicit PacedAudio(juce::AudioProcessor& instance)
        : thread(
              [this, &instance]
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

int main()
{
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
        juce::String error;
        auto instance = createInstance(error);
        if (instance == nullptr)
        {
            std::cerr << "cannot create the plug-in: " << error << "\n";
            result = EXIT_FAILURE;
        }
        else
        {
            instance->prepareToPlay(sampleRate, blockSize);
            {
                const PacedAudio audio(*instance);
                std::cout << "serving" << std::endl;
                stopAtEndOfInput();
                juce::MessageManager::getInstance()->runDispatchLoop();
            }
            instance->releaseResources();
        }
    }

    std::filesystem::remove_all(home);
    return result;
}
