// The plug-in's editor in a real window of a real host: the built bundle loaded through the
// framework's VST3 hosting, its editor shown on the test's private X display, while the plug-in
// plays and its web interface on port 8080 loads a filter.

#include "HostSupport.h"
#include "TestSupport.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using namespace zavo::host;

constexpr int editorWidth = 737;
constexpr int editorHeight = 614;
const juce::Colour lightBlue{0xff88c2f9};

/** Sends a request from a worker thread while this thread, the host's message thread, keeps
    running: the plug-in's web writes wait for its own message thread, and the host's loop drives
    the plug-in's window. */
httplib::Result send(const std::function<httplib::Result(httplib::Client&)>& request)
{
    auto answer = std::async(std::launch::async,
                             [request]
                             {
                                 httplib::Client client("127.0.0.1", 8080);
                                 client.set_connection_timeout(1);
                                 client.set_read_timeout(10);
                                 return request(client);
                             });
    EXPECT_TRUE(zavo::test::pumpMessagesUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000));
    return answer.get();
}

/** A picture of an X window as the X server shows it, embedded plug-in window included, in
    the screenshot folder as <name>.png. */
juce::Image takeScreenshot(juce::ComponentPeer& peer, const juce::String& name)
{
    const juce::File folder(ZAVO_SCREENSHOT_FOLDER);
    folder.createDirectory();
    const auto pngFile = folder.getChildFile(name + ".png");
    pngFile.deleteFile();

    const auto window =
        static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle()));
    const auto problem = zavo::test::VirtualDisplay::get().saveScreenshot(
        window, pngFile.getFullPathName().toStdString(), zavo::test::VirtualDisplay::Capture::content);
    EXPECT_EQ(problem, "");
    return juce::ImageFileFormat::loadFrom(pngFile);
}

/** Close enough to the colour for a picture that went through the X server. */
bool looksLike(juce::Colour actual, juce::Colour expected)
{
    const auto distance = std::abs(actual.getRed() - expected.getRed()) +
                          std::abs(actual.getGreen() - expected.getGreen()) +
                          std::abs(actual.getBlue() - expected.getBlue());
    return distance <= 24;
}

/** The colour at the left end of slot panel `slot`'s AUTOGAIN button: light blue exactly when
    the slot holds a filter. */
juce::Colour autogainColour(const juce::Image& picture, int slot)
{
    return picture.getPixelAt(118 + 376 + 8, (slot == 0 ? 0 : 90 + 91 * (slot - 1)) + 63 + 10);
}

/** True when the picture shows the window with exactly the given slots loaded. */
bool showsLoadedSlots(const juce::Image& picture, const std::vector<int>& loaded)
{
    if (!picture.isValid() || picture.getWidth() < editorWidth || picture.getHeight() < editorHeight)
        return false;
    for (int slot = 0; slot < numSlots; ++slot)
        if (looksLike(autogainColour(picture, slot), lightBlue) !=
            (std::find(loaded.begin(), loaded.end(), slot) != loaded.end()))
            return false;
    return true;
}

/** Takes screenshots until one shows the window with the given slots loaded (the plug-in draws
    its window on its own thread, at its own pace), bounded; the last one is kept. */
testing::AssertionResult screenshotShowsLoadedSlots(juce::ComponentPeer& peer, const juce::String& name,
                                                    const std::vector<int>& loaded)
{
    juce::Image picture;
    const auto shown = zavo::test::pumpMessagesUntil(
        [&]
        {
            picture = takeScreenshot(peer, name);
            return showsLoadedSlots(picture, loaded);
        },
        15000);
    if (shown)
        return testing::AssertionSuccess();
    if (!picture.isValid())
        return testing::AssertionFailure() << "no screenshot";
    auto failure = testing::AssertionFailure();
    failure << picture.getWidth() << " x " << picture.getHeight() << ", AUTOGAIN colours:";
    for (int slot = 0; slot < numSlots; ++slot)
        failure << " " << autogainColour(picture, slot).toDisplayString(false);
    return failure;
}

/** True when the picture shows the editor's BYPASS text lit (light blue) rather than grey: the
    text's most bluish pixel decides, since the glyphs' edges blend into the background. */
bool showsBypassOn(const juce::Image& picture)
{
    int mostBlue = -255;
    for (int y = 558; y < 582; ++y)
        for (int x = 40; x < 100; ++x)
        {
            const auto pixel = picture.getPixelAt(x, y);
            if (pixel.getBrightness() > 0.5f)
                mostBlue = std::max(mostBlue, pixel.getBlue() - pixel.getRed());
        }
    return mostBlue > 60;
}

/** Every normalised value a hosted parameter takes, in order, as the plug-in tells the host. */
class ValueRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ValueRecorder(juce::AudioProcessorParameter& parameterToWatch) : parameter(parameterToWatch)
    {
        parameter.addListener(this);
    }
    ~ValueRecorder() override { parameter.removeListener(this); }

    [[nodiscard]] std::vector<float> getValues() const
    {
        const std::scoped_lock lock(mutex);
        return values;
    }

private:
    void parameterValueChanged(int, float value) override
    {
        const std::scoped_lock lock(mutex);
        values.push_back(value);
    }
    void parameterGestureChanged(int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    mutable std::mutex mutex;
    std::vector<float> values;
};

class HostedEditor : public testing::Test
{
protected:
    void SetUp() override
    {
        ZAVO_SKIP_WITHOUT_DISPLAY();

        juce::String error;
        plugin = loadPlugin(error);
        ASSERT_NE(plugin, nullptr) << error;
    }

    void TearDown() override
    {
        // The window first, as a host closes its windows before it unloads a plug-in.
        window.reset();
        editor.reset();
        plugin.reset();
    }

    /** What a host does when it opens a project whose slot 1 holds the test impulse. */
    void openProjectWithImpulse()
    {
        restoreAndPrepare(*plugin, withFileInFirstSlot(getPluginState(*plugin), writeImpulse()),
                          processingRate);
        ASSERT_TRUE(waitForLatency(*plugin, impulsePeakIndex));
    }

    /** Opens the editor in a window on the desktop, as a host does, and waits until it shows. */
    void openEditor()
    {
        editor.reset(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);

        window = std::make_unique<juce::DocumentWindow>("ZavoConvolver", juce::Colours::black, 0);
        window->setUsingNativeTitleBar(true);
        window->setContentNonOwned(editor.get(), true);
        window->setTopLeftPosition(40, 40);
        window->setVisible(true);

        ASSERT_TRUE(zavo::test::pumpMessagesUntil(
            [&] { return window->isShowing() && window->getPeer() != nullptr; }, 5000));
    }

    void closeEditor()
    {
        window->clearContentComponent();
        window.reset();
        editor.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

TEST_F(HostedEditor, ShowsInAWindowFollowsAWebUploadAndClosesWhileThePluginPlays)
{
    ASSERT_NO_FATAL_FAILURE(openProjectWithImpulse());
    ASSERT_TRUE(plugin->hasEditor());

    AudioThread audio(*plugin);
    openEditor();
    EXPECT_EQ(editor->getWidth(), editorWidth);
    EXPECT_EQ(editor->getHeight(), editorHeight);

    // A filter arrives through the web interface while the window is open, and gets selected.
    juce::MemoryBlock impulse;
    ASSERT_TRUE(writeImpulse().loadFileAsData(impulse));
    const auto uploaded = send(
        [&impulse](httplib::Client& client)
        {
            const httplib::MultipartFormDataItems parts{
                {"files[]", std::string(static_cast<const char*>(impulse.getData()), impulse.getSize()),
                 "second.wav", "audio/wav"}};
            return client.Post("/api/v1/filter/1/files", parts);
        });
    ASSERT_TRUE(uploaded) << httplib::to_string(uploaded.error());
    EXPECT_EQ(uploaded->status, 201) << uploaded->body;
    const auto selected = send([](httplib::Client& client)
                               { return client.Put("/api/v1/filter/1/select", "", "application/json"); });
    ASSERT_TRUE(selected && selected->status == 200);
    // Time for the window's 100 ms timers to show the selection and the latency in the picture.
    zavo::test::pumpMessagesFor(500);

    // The picture the X server shows: both loaded slots drawn as loaded, the empty ones not.
    EXPECT_TRUE(screenshotShowsLoadedSlots(*window->getPeer(), "editor-in-host", {0, 1}));

    // Closed while the plug-in plays: it goes on playing and serving.
    const auto blocksBeforeClosing = audio.getBlocks();
    closeEditor();
    zavo::test::pumpMessagesFor(300);
    EXPECT_GT(audio.getBlocks(), blocksBeforeClosing);
    const auto parameters =
        send([](httplib::Client& client) { return client.Get("/api/v1/audio-parameters"); });
    ASSERT_TRUE(parameters && parameters->status == 200);
    EXPECT_NE(parameters->body.find(R"("selectedFilterbankIndex":1)"), std::string::npos) << parameters->body;
    EXPECT_EQ(plugin->getActiveEditor(), nullptr);

    // And it opens again, showing the same state.
    openEditor();
    EXPECT_TRUE(screenshotShowsLoadedSlots(*window->getPeer(), "editor-in-host-reopened", {0, 1}));
    closeEditor();
}

TEST_F(HostedEditor, ADoubleClickPutsASlotGainBackWithoutTheClickedPlaceEverBeingHeld)
{
    ASSERT_NO_FATAL_FAILURE(openProjectWithImpulse());
    auto* gain = findParameter(*plugin, "Gain_0");
    ASSERT_NE(gain, nullptr);
    const AudioThread audio(*plugin);
    openEditor();

    // -6 dB of -12..12, set through the web interface as a phone would.
    const auto set =
        send([](httplib::Client& client)
             { return client.Put("/api/v1/filter/0/gain", R"({"gainDb":-6})", "application/json"); });
    ASSERT_TRUE(set && set->status == 200);
    constexpr float before = 0.25f;
    constexpr float atDefault = 0.5f;
    ASSERT_TRUE(zavo::test::pumpMessagesUntil([&] { return gain->getValue() == before; }));
    zavo::test::pumpMessagesFor(300);

    // A double-click with the mouse far to the right on slot 1's gain track (about +8 dB), as
    // the X server delivers it to the plug-in's window.
    const ValueRecorder recorder(*gain);
    const auto onTrack = editor->getScreenPosition() + juce::Point<int>(118 + 150 + 10 + 212, 4 + 15);
    ASSERT_EQ(zavo::test::VirtualDisplay::get().click(onTrack.x, onTrack.y, 2), "");
    ASSERT_TRUE(zavo::test::pumpMessagesUntil([&] { return gain->getValue() == atDefault; }));
    // Longer than the double-click time: a first click held back would have landed by now.
    zavo::test::pumpMessagesFor(800);

    const auto values = recorder.getValues();
    ASSERT_FALSE(values.empty());
    for (const auto value : values)
        EXPECT_TRUE(value == before || value == atDefault) << "held " << value;
    EXPECT_EQ(values.back(), atDefault);

    // A single click still moves the gain to where it was made. Made a little further along the
    // track than the pointer's tolerance, it can never be counted with the double-click, however
    // late a loaded machine delivers it.
    const auto furtherOn = onTrack + juce::Point<int>(12, 0);
    ASSERT_EQ(zavo::test::VirtualDisplay::get().click(furtherOn.x, furtherOn.y, 1), "");
    ASSERT_TRUE(zavo::test::pumpMessagesUntil([&] { return gain->getValue() > 0.8f; }))
        << "the gain stayed at " << gain->getValue();
    closeEditor();
}

TEST_F(HostedEditor, BypassShowsTheHostsOwnChangeOfBypassAsTheWebInterfaceDoes)
{
    ASSERT_NO_FATAL_FAILURE(openProjectWithImpulse());
    auto* bypass = findParameter(*plugin, "Bypass");
    ASSERT_NE(bypass, nullptr);
    const AudioThread audio(*plugin);
    openEditor();
    ASSERT_TRUE(screenshotShowsLoadedSlots(*window->getPeer(), "editor-bypass-off", {0}));
    ASSERT_FALSE(showsBypassOn(takeScreenshot(*window->getPeer(), "editor-bypass-off")));

    // The host's automation switches the plug-in's bypass on: the plug-in plays dry and the web
    // interface says so; the window must not say otherwise.
    bypass->setValueNotifyingHost(1.0f);
    bool bypassed = false;
    for (int attempt = 0; attempt < 50 && !bypassed; ++attempt)
    {
        const auto answer =
            send([](httplib::Client& client) { return client.Get("/api/v1/audio-parameters"); });
        bypassed = answer && answer->body.find(R"("isBypassed":true)") != std::string::npos;
        if (!bypassed)
            zavo::test::pumpMessagesFor(100);
    }
    ASSERT_TRUE(bypassed);
    juce::Image picture;
    EXPECT_TRUE(zavo::test::pumpMessagesUntil(
        [&]
        {
            picture = takeScreenshot(*window->getPeer(), "editor-bypass-by-host");
            return showsBypassOn(picture);
        },
        5000));

    bypass->setValueNotifyingHost(0.0f);
    EXPECT_TRUE(zavo::test::pumpMessagesUntil(
        [&] { return !showsBypassOn(takeScreenshot(*window->getPeer(), "editor-bypass-off-again")); }, 5000));
    closeEditor();
}
