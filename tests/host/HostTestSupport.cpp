/*
 * Implements the host test doubles and helpers: a graph document, content component and plug-in
 * format that only record calls, a TestHost that builds the main window over either those fakes or
 * the real graph component, ALSA null-device setup, a gtest fixture and screenshot helpers.
 * TestHost makes itself the current host services on construction and, on destruction, closes its
 * window before clearing that registration. The raw content and graph pointers are set only while
 * a window's factory runs and are cleared whenever the window is deleted.
 */
#include "HostTestSupport.h"

#include "UserSettings.h"

namespace zavo::test
{

FakeGraphDocument::FakeGraphDocument()
    : juce::FileBasedDocument(".filtergraph", "*.filtergraph", "Load a graph", "Save a graph")
{
}

juce::String FakeGraphDocument::getDocumentTitle()
{
    // The title comes from the file only when it exists on disk, so an existing
    // "beats.filtergraph" gives "beats" and a never-saved document gives "Unnamed".
    return getFile().existsAsFile() ? getFile().getFileNameWithoutExtension() : "Unnamed";
}

juce::Result FakeGraphDocument::loadDocument(const juce::File& file)
{
    loadedFiles.add(file);
    return juce::Result::ok();
}

juce::Result FakeGraphDocument::saveDocument(const juce::File& file)
{
    // The file is recorded before the result is chosen, so savedFiles also counts failed attempts.
    savedFiles.add(file);
    return failSaves ? juce::Result::fail("Couldn't write to the file") : juce::Result::ok();
}

bool FakeDocumentComponent::closeAllPluginWindows()
{
    // Returns false and logs nothing when no window is open; with 3 open it logs "close 3 plug-in
    // windows" and resets the count to 0.
    if (openPluginWindows == 0)
        return false;
    events.push_back("close " + std::to_string(openPluginWindows) + " plug-in windows");
    openPluginWindows = 0;
    return true;
}

void FakeDocumentComponent::releaseGraph()
{
    // Logs only when a graph is still held, so a second release adds nothing to the event log.
    if (graph != nullptr)
        events.push_back("release graph");
    graph.reset();
}

void FakeDocumentComponent::addPluginAt(const PluginDescriptionAndPreference& type, juce::Point<int> position)
{
    addedPlugins.push_back({type, position});
}

void FakeDocumentComponent::setDoublePrecisionRendering(bool doublePrecision)
{
    precisionChanges.push_back(doublePrecision);
}

void FakePluginFormat::findAllTypesForFile(juce::OwnedArray<juce::PluginDescription>& results,
                                           const juce::String& fileOrIdentifier)
{
    if (!fileMightContainThisPluginType(fileOrIdentifier))
        return;
    auto* type = results.add(new juce::PluginDescription());
    type->name = getNameOfPluginFromIdentifier(fileOrIdentifier);
    type->descriptiveName = type->name;
    type->pluginFormatName = getName();
    type->manufacturerName = "Fakes Inc.";
    type->category = "Effect";
    type->fileOrIdentifier = fileOrIdentifier;
    // Both ids come from the identifier's hash, so the same path yields the same ids on every
    // scan.
    type->uniqueId = type->deprecatedUid = fileOrIdentifier.hashCode();
    // For example "MyAraSynth.fakeplugin" gives the name "MyAraSynth", which contains "ara"
    // ignoring case, so the type reports an ARA extension.
    type->hasARAExtension = type->name.containsIgnoreCase("ara");
}

bool FakePluginFormat::fileMightContainThisPluginType(const juce::String& fileOrIdentifier)
{
    return fileOrIdentifier.endsWith(".fakeplugin");
}

juce::String FakePluginFormat::getNameOfPluginFromIdentifier(const juce::String& fileOrIdentifier)
{
    return juce::File(fileOrIdentifier).getFileNameWithoutExtension();
}

TestHost::TestHost() : appSettings(openUserSettings())
{
    HostServices::setCurrent(this);
}

TestHost::~TestHost()
{
    closeWindow();
    HostServices::setCurrent(nullptr);
}

void TestHost::retryQuit()
{
    events.push_back("retry quit");
    // Runs the whole quit path again, so with a window open the window is asked once more.
    systemRequestedQuit();
}

void TestHost::quitNow()
{
    events.push_back("quit");
}

void TestHost::systemRequestedQuit()
{
    // Without a window there is nothing to ask, so the quit is recorded at once.
    if (window != nullptr)
        window->tryToQuitApplication();
    else
        quitNow();
}

MainHostWindow& TestHost::openWindow(bool withContent)
{
    MainHostWindow::DocumentComponentFactory factory;
    // The lambda captures this, so content is set only when the window calls the factory.
    if (withContent)
        factory =
            [this](juce::AudioPluginFormatManager& formats, juce::AudioDeviceManager&, juce::KnownPluginList&)
        {
            formats.addFormat(new FakePluginFormat());
            auto component = std::make_unique<FakeDocumentComponent>(events);
            content = component.get();
            return component;
        };

    window = std::make_unique<MainHostWindow>(*this, commandManager, factory);
    // Registration comes after the window exists because the window itself is one of the command
    // targets.
    commandManager.registerAllCommandsForTarget(this);
    commandManager.registerAllCommandsForTarget(window.get());
    window->menuItemsChanged();
    return *window;
}

MainHostWindow& TestHost::openWindowWithGraph()
{
    window = std::make_unique<MainHostWindow>(
        *this, commandManager,
        [this](juce::AudioPluginFormatManager& formats, juce::AudioDeviceManager& devices,
               juce::KnownPluginList& known)
        {
            auto component = std::make_unique<GraphDocumentComponent>(formats, devices, known);
            graph = component.get();
            return component;
        });
    commandManager.registerAllCommandsForTarget(this);
    commandManager.registerAllCommandsForTarget(window.get());
    window->menuItemsChanged();
    return *window;
}

void TestHost::closeWindow()
{
    // The window goes first; the raw pointers referred to its content and would dangle otherwise.
    window.reset();
    content = nullptr;
    graph = nullptr;
}

namespace
{
juce::File getAlsaConfiguration()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".asoundrc");
}
} // namespace

void installNullAudioDevices(const juce::File& home)
{
    // The framework skips a device whose name is exactly "null", and lists a device only with a
    // description.
    ASSERT_TRUE(home.getChildFile(".asoundrc")
                    .replaceWithText(
                        "pcm.!default {\n    type null\n}\n"
                        "pcm.zavotest {\n    type null\n    hint {\n        show on\n        description \"" +
                        testAlsaDevice + "\"\n    }\n}\n"));
}

void installNullAudioDevices()
{
    // The parent of ~/.asoundrc is the home folder itself.
    installNullAudioDevices(getAlsaConfiguration().getParentDirectory());
}

void removeNullAudioDevices()
{
    getAlsaConfiguration().deleteFile();
}

juce::File getSettingsFile()
{
    return getUserSettingsOptions().getDefaultFile();
}

void removeSettingsFolder()
{
    getSettingsFile().getParentDirectory().deleteRecursively();
}

void MainWindowFixture::SetUp()
{
    ZAVO_SKIP_WITHOUT_DISPLAY();
    // Settings must be removed before TestHost is built, because its constructor opens them.
    removeSettingsFolder();
    host = std::make_unique<TestHost>();
}

void MainWindowFixture::TearDown()
{
    // Pending messages are pumped both before and after the host is destroyed, so that work queued
    // by the closed modals and by the window's deletion is handled before the next test.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpMessagesFor(20);
    host.reset();
    pumpMessagesFor(20);
}

juce::Component* MainWindowFixture::topModalComponent()
{
    return juce::ModalComponentManager::getInstance()->getModalComponent(0);
}

void MainWindowFixture::answerAlert(int returnValue)
{
    auto* alert = dynamic_cast<juce::AlertWindow*>(topModalComponent());
    // On failure ASSERT_NE returns from this function, so a null alert is never dereferenced.
    ASSERT_NE(alert, nullptr) << "no alert window is showing";
    alert->exitModalState(returnValue);
    pumpMessagesFor(20);
}

juce::Image saveScreenshot(unsigned long window, const std::string& name)
{
    const juce::File folder(ZAVO_SCREENSHOT_FOLDER);
    folder.createDirectory();
    const auto file = folder.getChildFile(juce::String(name) + ".png");
    const auto problem = VirtualDisplay::get().saveScreenshot(window, file.getFullPathName().toStdString());
    EXPECT_EQ(problem, "");
    // A non-empty problem string means no file was written, so an invalid image is returned.
    return problem.empty() ? loadPicture(file) : juce::Image();
}

juce::Image takePicture(unsigned long window)
{
    // The temporary file is deleted when this function returns, after the picture has been loaded
    // from it.
    const juce::TemporaryFile file(".png");
    const auto problem = VirtualDisplay::get().saveScreenshot(
        window, file.getFile().getFullPathName().toStdString(), VirtualDisplay::Capture::content);
    EXPECT_EQ(problem, "");
    return problem.empty() ? loadPicture(file.getFile()) : juce::Image();
}

unsigned long getNativeWindow(juce::Component& component)
{
    auto* peer = component.getPeer();
    // A component that is not on the desktop has no peer and gets 0.
    return peer != nullptr ? static_cast<unsigned long>(
                                 reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()))
                           : 0;
}

} // namespace zavo::test
