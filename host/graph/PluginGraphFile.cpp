// PluginGraph's ".filtergraph" files: every node with its plug-in type, position, windows, state
// and bus layout, then every connection.

#include "FilterGraphXml.h"
#include "HostServices.h"
#include "LadspaPluginTypes.h"
#include "PluginGraph.h"
#include "QuitRequest.h"

namespace
{
using NodeID = juce::AudioProcessorGraph::NodeID;
using UpdateKind = juce::AudioProcessorGraph::UpdateKind;

constexpr const char* rootTag = "FILTERGRAPH";

/** The window types in the order their attributes are written and their windows reopened. */
constexpr PluginWindow::Type windowTypes[] = {PluginWindow::Type::Normal,   PluginWindow::Type::Generic,
                                              PluginWindow::Type::Programs, PluginWindow::Type::IO,
                                              PluginWindow::Type::Debug,    PluginWindow::Type::ARAHost};

/** The highest node identifier a file may give. New nodes take the next identifier up, and the
    file stores identifiers as signed numbers, so this leaves room for a lifetime of additions. */
constexpr int maxNodeId = 1 << 30;

/** The most nodes one file restores; real graphs hold a few dozen. */
constexpr int maxNodes = 4096;

/** The highest bus index a layout may name; every index up to it can make the plug-in add a bus.
    Reading a direction stops at the first index above it, keeping the plug-in's further buses as
    they are. */
constexpr int maxBusIndex = 63;

std::unique_ptr<juce::XmlElement> createBusLayoutXml(const juce::AudioProcessor::BusesLayout& layout,
                                                     bool isInput)
{
    const auto& buses = isInput ? layout.inputBuses : layout.outputBuses;
    auto xml = std::make_unique<juce::XmlElement>(isInput ? "INPUTS" : "OUTPUTS");

    for (int i = 0; i < buses.size(); ++i)
    {
        const auto& set = buses.getReference(i);
        auto* bus = xml->createNewChildElement("BUS");
        bus->setAttribute("index", i);
        bus->setAttribute("layout", set.isDisabled() ? "disabled" : set.getSpeakerArrangementAsString());
    }
    return xml;
}

void readBusLayoutFromXml(juce::AudioProcessor::BusesLayout& layout, juce::AudioProcessor& plugin,
                          const juce::XmlElement& xml, bool isInput)
{
    auto& target = isInput ? layout.inputBuses : layout.outputBuses;
    int busCount = 0;

    if (const auto* buses = xml.getChildByName(isInput ? "INPUTS" : "OUTPUTS"))
    {
        for (const auto* bus : buses->getChildWithTagNameIterator("BUS"))
        {
            const auto index = bus->getIntAttribute("index");
            if (index < 0)
                continue;
            if (index > maxBusIndex)
                return;

            while (plugin.getBusCount(isInput) <= index)
                if (!plugin.addBus(isInput))
                    return;

            while (target.size() < index + 1)
                target.add(plugin.getChannelLayoutOfBus(isInput, target.size()));

            // A layout that names absurd channels is left as the plug-in has it.
            if (const auto text = bus->getStringAttribute("layout"); text.isNotEmpty())
                if (const auto set = filterGraphXml::parseLayout(text))
                    target.getReference(index) = *set;

            busCount = juce::jmax(busCount, index + 1);
        }
    }

    while (target.size() > busCount)
    {
        if (!plugin.removeBus(isInput))
            break;
        target.removeLast();
    }
}

juce::String describe(const juce::PluginDescription& description)
{
    auto name = description.name.isNotEmpty() ? description.name : description.fileOrIdentifier;
    if (name.isEmpty())
        name = "(a plug-in without a name)";
    if (description.pluginFormatName.isNotEmpty())
        name << " (" << description.pluginFormatName << ')';
    return name;
}

std::unique_ptr<juce::XmlElement> createNodeXml(const juce::AudioProcessorGraph::Node& node,
                                                juce::AudioPluginInstance& plugin)
{
    auto xml = std::make_unique<juce::XmlElement>("FILTER");
    const auto& properties = node.properties;
    xml->setAttribute("uid", static_cast<int>(node.nodeID.uid));
    xml->setAttribute("x", properties["x"].toString());
    xml->setAttribute("y", properties["y"].toString());
    xml->setAttribute("useARA", properties["useARA"].toString());

    for (const auto type : windowTypes)
    {
        if (!properties.contains(PluginWindow::getOpenProp(type)))
            continue;
        xml->setAttribute(PluginWindow::getLastXProp(type),
                          properties[PluginWindow::getLastXProp(type)].toString());
        xml->setAttribute(PluginWindow::getLastYProp(type),
                          properties[PluginWindow::getLastYProp(type)].toString());
        xml->setAttribute(PluginWindow::getOpenProp(type),
                          properties[PluginWindow::getOpenProp(type)].toString());
    }

    juce::PluginDescription description;
    plugin.fillInPluginDescription(description);
    xml->addChildElement(description.createXml().release());

    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    xml->createNewChildElement("STATE")->addTextElement(state.toBase64Encoding());

    auto* layout = xml->createNewChildElement("LAYOUT");
    const auto buses = plugin.getBusesLayout();
    layout->addChildElement(createBusLayoutXml(buses, true).release());
    layout->addChildElement(createBusLayoutXml(buses, false).release());
    return xml;
}

juce::Result writeGraphFile(const juce::XmlElement& xml, const juce::File& file)
{
    const auto failure = [](const juce::String& reason)
    { return juce::Result::fail("Couldn't write to the file: " + reason); };

    if (file.isDirectory())
        return failure("it is a folder");

    // The new content goes into a temporary file beside the target, which replaces the target
    // only once it is complete: a failure leaves the old file as it was.
    const juce::TemporaryFile temporary(file);
    {
        juce::FileOutputStream stream(temporary.getFile());
        if (!stream.openedOk())
            return failure(stream.getStatus().getErrorMessage());
        xml.writeTo(stream);
        stream.flush();
        if (stream.getStatus().failed())
            return failure(stream.getStatus().getErrorMessage());
    }

    if (!temporary.overwriteTargetFileWithTemporary())
        return failure("it could not be replaced");
    return juce::Result::ok();
}
} // namespace

juce::Result PluginGraph::saveDocument(const juce::File& file)
{
    juce::XmlElement xml(rootTag);

    for (auto* node : processorGraph.getNodes())
        if (auto* plugin = dynamic_cast<juce::AudioPluginInstance*>(node->getProcessor()))
            xml.addChildElement(createNodeXml(*node, *plugin).release());

    for (const auto& connection : processorGraph.getConnections())
    {
        auto* element = xml.createNewChildElement("CONNECTION");
        element->setAttribute("srcFilter", static_cast<int>(connection.source.nodeID.uid));
        element->setAttribute("srcChannel", connection.source.channelIndex);
        element->setAttribute("dstFilter", static_cast<int>(connection.destination.nodeID.uid));
        element->setAttribute("dstChannel", connection.destination.channelIndex);
    }

    // What is saved is what later broadcasts are compared with.
    lastShape = GraphShape(processorGraph);
    return writeGraphFile(xml, file);
}

juce::Result PluginGraph::loadDocument(const juce::File& file)
{
    // A quit signal stops a long reading: the message loop that would act on it waits for it.
    std::unique_ptr<juce::XmlElement> root;
    if (const auto read = filterGraphXml::readGraphFile(file, root, quitRequest::isPending); read.failed())
        return read;

    processorGraph.removeChangeListener(this);
    clear();

    LoadProblems problems;
    int filters = 0;
    for (const auto* filter : root->getChildWithTagNameIterator("FILTER"))
    {
        if (++filters > maxNodes)
        {
            problems.leftOut.add("The file holds more than " + juce::String(maxNodes) +
                                 " nodes; only the first ones were opened.");
            break;
        }
        createNodeFromXml(*filter, problems);
    }

    // The graph rebuilds its processing order once, below, instead of after every connection.
    for (const auto* element : root->getChildWithTagNameIterator("CONNECTION"))
    {
        const juce::AudioProcessorGraph::Connection connection{
            {NodeID(static_cast<juce::uint32>(element->getIntAttribute("srcFilter"))),
             element->getIntAttribute("srcChannel")},
            {NodeID(static_cast<juce::uint32>(element->getIntAttribute("dstFilter"))),
             element->getIntAttribute("dstChannel")}};
        processorGraph.addConnection(connection, UpdateKind::async);
    }

    processorGraph.removeIllegalConnections();
    postListeningStep();

    if (!problems.leftOut.isEmpty() || !problems.keptWithDefaults.isEmpty())
        if (auto* services = HostServices::getCurrent())
            services->showWarning("Parts of the graph could not be opened", problems.describe(file));

    return juce::Result::ok();
}

juce::String PluginGraph::LoadProblems::describe(const juce::File& file) const
{
    juce::StringArray parts;
    if (!leftOut.isEmpty())
        parts.add(leftOut.joinIntoString("\n") + "\n\nSaving the graph now stores it without them.");
    if (!keptWithDefaults.isEmpty())
        parts.add(keptWithDefaults.joinIntoString("\n") +
                  "\n\nThese plug-ins are in the graph with their default settings; saving the graph now "
                  "stores those in place of the saved states.");
    return "Opened " + file.getFullPathName() + ", but:\n\n" + parts.joinIntoString("\n\n");
}

std::unique_ptr<juce::AudioPluginInstance>
PluginGraph::createSavedPlugin(const juce::PluginDescription& saved)
{
    // Only a registered format creates anything, and only its libraries are ever opened.
    juce::AudioPluginFormat* format = nullptr;
    for (auto* registered : pluginFormatManager.getFormats())
        if (registered->getName() == saved.pluginFormatName)
        {
            format = registered;
            break;
        }
    if (format == nullptr)
        return nullptr;

    const auto sampleRate = processorGraph.getSampleRate();
    const auto blockSize = processorGraph.getBlockSize();
    const auto create = [&](const juce::PluginDescription& description)
    {
        juce::String error;
        return pluginFormatManager.createPluginInstance(description, sampleRate, blockSize, error);
    };

    // A saved LADSPA description names its plug-in by UniqueID, which its format would take for
    // the plug-in's index in the library: it is created only through the library's own list.
    const auto isLadspa = ladspaPluginTypes::isLadspa(saved);
    if (!isLadspa)
    {
        if (auto instance = create(saved))
            return instance;
    }
    else if (const auto creatable = ladspaPluginTypes::findInLibrary(saved, saved.fileOrIdentifier))
    {
        if (auto instance = create(*creatable))
            return instance;
    }

    // A plug-in that moved, or whose saved description is outdated, is found again through the
    // scanned list by its format and unique identifier; a LADSPA one in the libraries scanned.
    juce::StringArray librariesTried{saved.fileOrIdentifier};
    for (const auto& known : knownPluginTypes.getTypesForFormat(*format))
    {
        if (!isLadspa)
        {
            if (known.uniqueId == saved.uniqueId)
                return create(known);
        }
        else if (librariesTried.addIfNotAlreadyThere(known.fileOrIdentifier))
        {
            if (const auto creatable = ladspaPluginTypes::findInLibrary(saved, known.fileOrIdentifier))
                return create(*creatable);
        }
    }
    return nullptr;
}

void PluginGraph::createNodeFromXml(const juce::XmlElement& filter, LoadProblems& problems)
{
    // Every element counts as a change, also one that brings no node.
    changed();

    juce::PluginDescription description;
    for (const auto* child : filter.getChildIterator())
        if (description.loadFromXml(*child))
            break;

    const auto uid = filter.getIntAttribute("uid");
    if (uid < 0 || uid > maxNodeId)
    {
        problems.leftOut.add(describe(description) + " was left out: its node identifier " +
                             juce::String(uid) + " is out of range.");
        return;
    }
    if (uid != 0 && processorGraph.getNodeForId(NodeID(static_cast<juce::uint32>(uid))) != nullptr)
    {
        problems.leftOut.add(describe(description) + " was left out: another node has its identifier " +
                             juce::String(uid) + ".");
        return;
    }

    auto instance = createSavedPlugin(description);
    if (instance == nullptr)
    {
        problems.leftOut.add(describe(description) +
                             " could not be found; it was left out with its settings and connections.");
        return;
    }

    if (const auto* layout = filter.getChildByName("LAYOUT"))
    {
        auto buses = instance->getBusesLayout();
        readBusLayoutFromXml(buses, *instance, *layout, true);
        readBusLayoutFromXml(buses, *instance, *layout, false);
        instance->setBusesLayout(buses);
    }

    const auto node = processorGraph.addNode(std::move(instance), NodeID(static_cast<juce::uint32>(uid)),
                                             UpdateKind::async);
    if (node == nullptr)
        return;

    if (const auto* state = filter.getChildByName("STATE"))
    {
        const auto bytes = filterGraphXml::decodeState(state->getAllSubText());
        auto* processor = node->getProcessor();
        if (!bytes.has_value())
            problems.keptWithDefaults.add("The saved state of " + describe(description) +
                                          " could not be read; the plug-in starts from its defaults.");
        else if (const auto fits = ladspaPluginTypes::checkStateFits(*processor, bytes->getSize());
                 fits.failed())
            problems.keptWithDefaults.add("The saved state of " + describe(description) +
                                          " does not fit the plug-in: " + fits.getErrorMessage() +
                                          "; the plug-in starts from its defaults.");
        else
            processor->setStateInformation(bytes->getData(), static_cast<int>(bytes->getSize()));
    }

    node->properties.set("x", filter.getDoubleAttribute("x"));
    node->properties.set("y", filter.getDoubleAttribute("y"));
    node->properties.set("useARA", filter.getBoolAttribute("useARA"));

    for (const auto type : windowTypes)
    {
        const auto openProp = PluginWindow::getOpenProp(type);
        if (!filter.hasAttribute(openProp))
            continue;

        node->properties.set(PluginWindow::getLastXProp(type),
                             filter.getIntAttribute(PluginWindow::getLastXProp(type)));
        node->properties.set(PluginWindow::getLastYProp(type),
                             filter.getIntAttribute(PluginWindow::getLastYProp(type)));
        node->properties.set(openProp, filter.getIntAttribute(openProp));

        if (filter.getIntAttribute(openProp) != 0)
            if (auto* window = getOrCreateWindowFor(node.get(), type))
                window->toFront(true);
    }
}
