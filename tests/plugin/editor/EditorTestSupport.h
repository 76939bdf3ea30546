#pragma once

#include "FilterbankPanel.h"
#include "Pictures.h"
#include "PluginProcessor.h"
#include "ProcessorTestSupport.h"
#include "TestSupport.h"
#include "ZavocLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace zavo::test
{

/** Draws component over the part of the editor's background it sits on (at positionInWindow),
    scaled up for a closer look when asked, writes the picture to the screenshot folder in the
    build tree as <name>.png for a person to look at, and returns it for the test to look at. */
juce::Image saveScreenshot(juce::Component& component, const juce::String& name,
                           juce::Point<int> positionInWindow, float scale = 1.0f);

/** Writes an image to the screenshot folder as <name>.png. */
void saveScreenshot(const juce::Image& image, const juce::String& name);

/** The light blue pixels of the sample rate, taps, channels and bit depth a slot panel shows, in
    a picture of pictured (panel or a component holding it) drawn at scale. */
int countValuePixels(const juce::Image& picture, juce::Component& pictured, FilterbankPanel& panel,
                     float scale = 1.0f);

/** The first child of parent that is a T and passes the test, or nullptr. */
template <typename T, typename Predicate> T* findChild(juce::Component& parent, Predicate test)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<T*>(child); typed != nullptr && test(*typed))
            return typed;
    return nullptr;
}

/** The child of parent with the given component name, or nullptr. */
template <typename T> T* findNamedChild(juce::Component& parent, const juce::String& name)
{
    return findChild<T>(parent, [&name](T& child) { return child.getName() == name; });
}

/** Records what a parameter tells its listeners, from any thread. */
struct ParameterRecorder : juce::AudioProcessorParameter::Listener
{
    explicit ParameterRecorder(juce::AudioProcessorParameter& parameterToWatch) : parameter(parameterToWatch)
    {
        parameter.addListener(this);
    }
    ~ParameterRecorder() override { parameter.removeListener(this); }

    void parameterValueChanged(int, float) override { ++valueChanges; }
    void parameterGestureChanged(int, bool starting) override { ++(starting ? gestureStarts : gestureEnds); }

    juce::AudioProcessorParameter& parameter;
    std::atomic<int> valueChanges{0};
    std::atomic<int> gestureStarts{0};
    std::atomic<int> gestureEnds{0};
};

/** A processor and the editor's look-and-feel installed as the default one, as the editor
    window does, so that plain fonts draw in the embedded face. */
class EditorFixture : public ::testing::Test
{
protected:
    EditorFixture() { juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel); }
    ~EditorFixture() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    /** A stereo 32-bit float WAV of length samples at rate, at name (a relative path) in the
        test's folder. */
    juce::File writeFilter(const juce::String& name, int length = 512, double rate = 44100.0);

    /** A file with the given name and content that no reader accepts. */
    juce::File writeBrokenFile(const juce::String& name);

    [[nodiscard]] juce::AudioParameterFloat& gainParameter(int slot) const;
    [[nodiscard]] ConvolutionEngine& engine(int slot) const;

    ZavocLookAndFeel lookAndFeel;
    juce::File folder = makeTempFolder("editor");
    std::unique_ptr<PluginProcessor> processor = std::make_unique<PluginProcessor>();
};

} // namespace zavo::test
