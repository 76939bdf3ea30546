/*
 * Holds the graph document: the processor graph, the windows open on its nodes, and the file they
 * are saved to. Plug-ins are created asynchronously, then added with their position and ARA wish
 * stored in node properties. Edits are detected by comparing GraphShape snapshots on each change
 * broadcast from the graph; a difference marks the document changed, and windows whose node has
 * gone are closed at the same time. Changes reported off the message thread are handed over to it
 * through the async updater.
 */
#include "PluginGraph.h"

#include "HostServices.h"
#include "InternalPluginFormat.h"
#include "RecentGraphFiles.h"

namespace
{
constexpr const char* internalFormatName = "Internal";

/** What the user is told about a plug-in that could not be created. For one whose file is gone
    the framework finds no format and says only that, which names neither the file nor a remedy. */
juce::String explainCreationError(const juce::PluginDescription& type, const juce::String& error)
{
    const auto& path = type.fileOrIdentifier;
    // Only an absolute path is checked, since only a path names a file whose absence can be told.
    if (juce::File::isAbsolutePath(path) && !juce::File(path).exists())
        return "The plug-in file " + path +
               " was not found: it was moved or deleted. Scan for plug-ins again (Options > \"Edit the List "
               "of Available Plug-ins...\") to bring the list up to date.";
    return error;
}
} // namespace

PluginGraph::PluginGraph(juce::AudioPluginFormatManager& formatManager, juce::KnownPluginList& knownTypes)
    : juce::FileBasedDocument(".filtergraph", "*.filtergraph", "Load a graph", "Save a graph"),
      pluginFormatManager(formatManager), knownPluginTypes(knownTypes)
{
    newDocument();
    processorGraph.addListener(this);
}

PluginGraph::~PluginGraph()
{
    processorGraph.removeListener(this);
    processorGraph.removeChangeListener(this);
    processorGraph.clear();
}

void PluginGraph::addPlugin(const PluginDescriptionAndPreference& type, juce::Point<double> position)
{
    // The callback captures a weak reference, so a document deleted before creation completes is
    // detected there. The position and description are captured by value.
    pluginFormatManager.createPluginInstanceAsync(
        type.description, processorGraph.getSampleRate(), processorGraph.getBlockSize(),
        [graph = juce::WeakReference<PluginGraph>(this), position, preference = type.araPreference,
         description = type.description](std::unique_ptr<juce::AudioPluginInstance> instance,
                                         const juce::String& error)
        {
            // A completion that outlives the document deletes the instance it brings.
            if (graph == nullptr)
                return;
            if (instance != nullptr)
                graph->addCreatedPlugin(std::move(instance), position, preference);
            else
                graph->showCreationError(explainCreationError(description, error));
        });
}

void PluginGraph::addCreatedPlugin(std::unique_ptr<juce::AudioPluginInstance> instance,
                                   juce::Point<double> position,
                                   PluginDescriptionAndPreference::AraPreference preference)
{
    // Buses are enabled before the processor goes into the graph.
    instance->enableAllBuses();

    // When addNode fails, no properties are set and the document is not marked changed.
    if (auto node = processorGraph.addNode(std::move(instance)))
    {
        // The boxes read these as fractions of the panel's size.
        node->properties.set("x", position.x);
        node->properties.set("y", position.y);
        node->properties.set("useARA", preference == PluginDescriptionAndPreference::AraPreference::yes);
        changed();
    }
}

void PluginGraph::showCreationError(const juce::String& error)
{
    auto box = std::make_unique<juce::AlertWindow>(TRANS("Couldn't create plugin"), error,
                                                   juce::MessageBoxIconType::WarningIcon);
    box->addButton(TRANS("OK"), 1, juce::KeyPress(juce::KeyPress::returnKey),
                   juce::KeyPress(juce::KeyPress::escapeKey));

    // Replacing the previous warning deletes it, which takes it off the screen.
    lastErrorBox = std::move(box);
    lastErrorBox->enterModalState(
        true,
        juce::ModalCallbackFunction::create(
            [graph = juce::WeakReference<PluginGraph>(this),
             shown = juce::Component::SafePointer<juce::AlertWindow>(lastErrorBox.get())](int)
            {
                // Only clears the member when it still holds the box this callback belongs to, so
                // closing an older box leaves a newer warning in place.
                if (graph != nullptr && shown != nullptr && graph->lastErrorBox.get() == shown.getComponent())
                    graph->lastErrorBox.reset();
            }));
}

void PluginGraph::clear()
{
    closeAllPluginWindows();
    processorGraph.clear();
    // A graph file reuses the identifiers of the nodes it replaces.
    processorGraph.forgetPreparedNodes();
    changed();
}

void PluginGraph::newDocument()
{
    clear();
    setFile({});
    // Listening stops while the starting nodes are created, so adding them doesn't count as an
    // edit. postListeningStep resumes it.
    processorGraph.removeChangeListener(this);

    const InternalPluginFormat internalFormat;
    const auto& nodeTypes = internalFormat.getNodeTypes();
    // The first two internal types go to the top and bottom centre of the panel.
    addPlugin(PluginDescriptionAndPreference(nodeTypes[0]), {0.5, 0.1});
    addPlugin(PluginDescriptionAndPreference(nodeTypes[1]), {0.5, 0.9});

    postListeningStep();
}

void PluginGraph::postListeningStep()
{
    // The message thread runs queued work first in, first out: every creation queued before this
    // step has completed, and marked the document changed, when it runs.
    juce::MessageManager::callAsync(
        [graph = juce::WeakReference<PluginGraph>(this)]
        {
            if (graph == nullptr)
                return;
            graph->setChangedFlag(false);
            graph->lastShape = GraphShape(graph->processorGraph);
            graph->processorGraph.addChangeListener(graph.get());
        });
}

bool PluginGraph::closeAllPluginWindows()
{
    // Returns whether there were any windows to close.
    if (openWindows.isEmpty())
        return false;
    openWindows.clear();
    return true;
}

PluginWindow* PluginGraph::getOrCreateWindowFor(juce::AudioProcessorGraph::Node* node,
                                                PluginWindow::Type type)
{
    if (node == nullptr)
        return nullptr;

    // An existing window for the same node and type is reused rather than opened again.
    for (auto* window : openWindows)
        if (&window->getNode() == node && window->getType() == type)
            return window;

    auto* plugin = dynamic_cast<juce::AudioPluginInstance*>(node->getProcessor());
    if (plugin == nullptr)
        return nullptr;

    // An internal node without an editor opens the audio settings instead of a window, and nothing
    // is returned.
    if (!plugin->hasEditor() && plugin->getPluginDescription().pluginFormatName == internalFormatName)
    {
        if (auto* services = HostServices::getCurrent())
            services->getCommandManager().invokeDirectly(HostServices::showAudioSettingsCommand, false);
        return nullptr;
    }

    return openWindows.add(std::make_unique<PluginWindow>(*node, type, openWindows));
}

void PluginGraph::changeListenerCallback(juce::ChangeBroadcaster*)
{
    if (GraphShape shape(processorGraph); shape != lastShape)
    {
        lastShape = std::move(shape);
        changed();
    }

    // Walks backwards so removing a window doesn't skip the next one. A window goes when its
    // node's id no longer resolves to that same node object.
    for (int i = openWindows.size(); --i >= 0;)
    {
        auto& node = openWindows.getUnchecked(i)->getNode();
        if (processorGraph.getNodeForId(node.nodeID) != &node)
            openWindows.remove(i);
    }
}

juce::String PluginGraph::getDocumentTitle()
{
    // Falls back to "Unnamed" while the document has no file on disk.
    if (const auto file = getFile(); file.existsAsFile())
        return file.getFileNameWithoutExtension();
    return "Unnamed";
}

juce::File PluginGraph::getLastDocumentOpened()
{
    // The first entry of the recent files list.
    return readRecentGraphFiles(*getAppProperties().getUserSettings()).getFile(0);
}

void PluginGraph::setLastDocumentOpened(const juce::File& file)
{
    addRecentGraphFile(*getAppProperties().getUserSettings(), file);
}

void PluginGraph::audioProcessorParameterChanged(juce::AudioProcessor*, int, float) {}

void PluginGraph::audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&)
{
    // The document's flag and its change broadcast belong to the message thread; a change
    // reported elsewhere (the audio thread, a plug-in's own threads) is handed over to it.
    if (juce::MessageManager::existsAndIsCurrentThread())
        changed();
    else
        triggerAsyncUpdate();
}

void PluginGraph::handleAsyncUpdate()
{
    // Runs on the message thread for changes handed over from other threads.
    changed();
}
