#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

// Every test program runs with HOME in a fresh temporary folder, set before the framework
// looks up any user folder, and with its main thread as the framework's message thread.
// DISPLAY names a display that never exists: an inherited one, or the framework's fallback ":0"
// when none is set, may name a server that another test's private display takes over and stops
// mid-run (private displays take the lowest free number). Tests that open windows start their own.
int main(int argc, char** argv)
{
    setenv("DISPLAY", ":65000", 1);
    std::string home = (std::filesystem::temp_directory_path() / "zavo-test-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary HOME");
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");

    const juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    juce::File(juce::String(home)).deleteRecursively();
    return result;
}
