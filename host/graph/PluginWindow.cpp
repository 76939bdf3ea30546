#include "PluginWindow.h"

#include "IOConfigurationWindow.h"
#include "PluginDebugWindow.h"

namespace
{
constexpr int initialWidth = 400;
constexpr int initialHeight = 300;
/** A window without a stored position gets each edge drawn from 0 to this, exclusive. */
constexpr int randomPositionRange = 500;
constexpr int maxProgramListHeight = 400;

juce::String makeTitle(juce::AudioProcessor& processor)
{
    auto title = processor.getName();
    if (const auto* instance = dynamic_cast<juce::AudioPluginInstance*>(&processor))
        if (const auto format = instance->getPluginDescription().pluginFormatName; format.isNotEmpty())
            title << " (" << format << ')';
    return title;
}

std::unique_ptr<juce::AudioProcessorEditor> makeGenericEditor(juce::AudioProcessor& processor)
{
    auto editor = std::make_unique<juce::GenericAudioProcessorEditor>(processor);
    editor->setResizeLimits(200, 300, 1000, 10000);
    return editor;
}

/** Holds the nodes of deleted windows until a later round of the message loop.

    The framework's VST3 hosting runs every plug-in editor's file descriptors through one run
    loop shared by its instances and windows. The loop gathers the callbacks of all ready
    descriptors before it calls them; when one of them deletes a window whose node was the last
    VST3 instance, the shared run loop dies with it and a callback gathered for that editor
    then calls into freed memory. The editor is gone when the window is, so its descriptors are
    no longer watched; releasing the node later lets the run loop die in a round that has
    nothing gathered for it. */
class LaterNodeRelease : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    ~LaterNodeRelease() override { clearSingletonInstance(); }

    void add(juce::AudioProcessorGraph::Node::Ptr node)
    {
        nodes.push_back(std::move(node));
        startTimer(releaseDelayMs);
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(LaterNodeRelease)

private:
    static constexpr int releaseDelayMs = 100;

    void timerCallback() override
    {
        stopTimer();
        // A processor deleted here may delete windows, and so add nodes, of its own.
        auto released = std::move(nodes);
        nodes.clear();
    }

    std::vector<juce::AudioProcessorGraph::Node::Ptr> nodes;
};

JUCE_IMPLEMENT_SINGLETON(LaterNodeRelease)

/** Where a window of these bounds goes so that it lies inside the work area of the screen it is
    (mostly) on: a window opened partly off the screen hides the controls along its edge, such as
    a plug-in's bypass and knobs. One larger than the work area keeps its title bar on it. */
juce::Point<int> keepInsideWorkArea(juce::Rectangle<int> bounds)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds);
    if (display == nullptr)
        return bounds.getPosition();

    const auto area = display->userArea;
    return {juce::jlimit(area.getX(), juce::jmax(area.getX(), area.getRight() - bounds.getWidth()),
                         bounds.getX()),
            juce::jlimit(area.getY(), juce::jmax(area.getY(), area.getBottom() - bounds.getHeight()),
                         bounds.getY())};
}
} // namespace

//==============================================================================
/** The processor's programs, one row each; selecting a row makes it the current program. */
class PluginWindow::ProgramAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit ProgramAudioProcessorEditor(juce::AudioProcessor& shown) : juce::AudioProcessorEditor(shown)
    {
        setOpaque(true);
        addAndMakeVisible(programList);
        programList.updateContent();

        const auto rowHeight = programList.getRowHeight();
        setSize(initialWidth,
                juce::jlimit(rowHeight, maxProgramListHeight, shown.getNumPrograms() * rowHeight));
    }

    ~ProgramAudioProcessorEditor() override = default;

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::grey); }

    void resized() override { programList.setBounds(getLocalBounds()); }

private:
    class Model : public juce::ListBoxModel
    {
    public:
        Model(juce::Component& editor, juce::AudioProcessor& shown) : owner(editor), processor(shown) {}
        ~Model() override = default;

        int getNumRows() override { return processor.getNumPrograms(); }

        void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool isSelected) override
        {
            const auto& lookAndFeel = owner.getLookAndFeel();
            const auto textColour = lookAndFeel.findColour(juce::ListBox::textColourId);

            if (isSelected)
                g.fillAll(lookAndFeel.findColour(juce::ListBox::backgroundColourId)
                              .interpolatedWith(textColour, 0.5f));

            g.setColour(textColour);
            g.drawText(processor.getProgramName(row), 2, 2, juce::jmax(0, width - 4),
                       juce::jmax(0, height - 4), juce::Justification::centredLeft, true);
        }

        void selectedRowsChanged(int lastRowSelected) override
        {
            if (lastRowSelected >= 0)
                processor.setCurrentProgram(lastRowSelected);
        }

    private:
        juce::Component& owner;
        juce::AudioProcessor& processor;
    };

    Model listModel{*this, processor};
    juce::ListBox programList{"Programs", &listModel};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProgramAudioProcessorEditor)
};

//==============================================================================
juce::String PluginWindow::getTypeName(Type type)
{
    switch (type)
    {
    case Type::Normal:
        return "Normal";
    case Type::Generic:
        return "Generic";
    case Type::Programs:
        return "Programs";
    case Type::IO:
        return "IO";
    case Type::Debug:
        return "Debug";
    case Type::ARAHost:
        return "ARAHost";
    }
    return {};
}

juce::String PluginWindow::getOpenProp(Type type)
{
    return "uiopen_" + getTypeName(type);
}

juce::String PluginWindow::getLastXProp(Type type)
{
    return "uiLastX_" + getTypeName(type);
}

juce::String PluginWindow::getLastYProp(Type type)
{
    return "uiLastY_" + getTypeName(type);
}

PluginWindow::PluginWindow(juce::AudioProcessorGraph::Node& shownNode, Type windowType,
                           juce::OwnedArray<PluginWindow>& windows)
    : juce::DocumentWindow(
          makeTitle(*shownNode.getProcessor()),
          juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      ownerList(windows), node(&shownNode), type(windowType)
{
    setSize(initialWidth, initialHeight);

    if (auto content = createContent())
    {
        const auto resizable = content->isResizable();
        setContentOwned(content.release(), true);
        setResizable(resizable, false);
    }
    else
    {
        setResizable(false, false);
    }

    setConstrainer(&decoratorConstrainer);

    auto& random = juce::Random::getSystemRandom();
    const auto& stored = node->properties;
    const int x = stored.contains(getLastXProp(type)) ? static_cast<int>(stored[getLastXProp(type)])
                                                      : random.nextInt(randomPositionRange);
    const int y = stored.contains(getLastYProp(type)) ? static_cast<int>(stored[getLastYProp(type)])
                                                      : random.nextInt(randomPositionRange);
    setTopLeftPosition(keepInsideWorkArea({x, y, getWidth(), getHeight()}));
    // A window moved to where it already stood is not told it moved.
    recordPosition();

    node->properties.set(getOpenProp(type), true);
    setVisible(true);
}

PluginWindow::~PluginWindow()
{
    clearContentComponent();
    LaterNodeRelease::getInstance()->add(std::move(node));
}

std::unique_ptr<juce::AudioProcessorEditor> PluginWindow::createContent()
{
    auto& processor = *node->getProcessor();

    switch (type)
    {
    case Type::Normal:
        if (processor.hasEditor())
            if (auto* editor = processor.createEditorIfNeeded())
                return std::unique_ptr<juce::AudioProcessorEditor>(editor);
        return makeGenericEditor(processor);
    case Type::Generic:
        return makeGenericEditor(processor);
    case Type::Programs:
        return std::make_unique<ProgramAudioProcessorEditor>(processor);
    case Type::IO:
        return std::make_unique<IOConfigurationWindow>(processor);
    case Type::Debug:
        return std::make_unique<PluginDebugWindow>(processor);
    case Type::ARAHost:
        // An ARA host window stays empty.
        break;
    }
    return nullptr;
}

float PluginWindow::getDesktopScaleFactor() const
{
    return 1.0f;
}

void PluginWindow::moved()
{
    juce::DocumentWindow::moved();
    recordPosition();
}

void PluginWindow::recordPosition()
{
    node->properties.set(getLastXProp(type), getX());
    node->properties.set(getLastYProp(type), getY());
}

void PluginWindow::closeButtonPressed()
{
    node->properties.set(getOpenProp(type), false);
    ownerList.removeObject(this);
}

//==============================================================================
void PluginWindow::DecoratorConstrainer::checkBounds(juce::Rectangle<int>& bounds,
                                                     const juce::Rectangle<int>& previousBounds,
                                                     const juce::Rectangle<int>& limits, bool isStretchingTop,
                                                     bool isStretchingLeft, bool isStretchingBottom,
                                                     bool isStretchingRight)
{
    auto* wrapped = getWrappedConstrainer();
    if (wrapped == nullptr)
    {
        juce::ComponentBoundsConstrainer::checkBounds(bounds, previousBounds, limits, isStretchingTop,
                                                      isStretchingLeft, isStretchingBottom,
                                                      isStretchingRight);
        return;
    }

    const auto border = getAdditionalBorder();
    auto contentBounds = border.subtractedFrom(bounds);
    wrapped->checkBounds(contentBounds, border.subtractedFrom(previousBounds), limits, isStretchingTop,
                         isStretchingLeft, isStretchingBottom, isStretchingRight);
    bounds = border.addedTo(contentBounds);
}

juce::ComponentBoundsConstrainer* PluginWindow::DecoratorConstrainer::getWrappedConstrainer() const
{
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*>(window.getContentComponent()))
        return editor->getConstrainer();
    return nullptr;
}

juce::BorderSize<int> PluginWindow::DecoratorConstrainer::getAdditionalBorder() const
{
    auto border = window.getContentComponentBorder();
    if (auto* peer = window.getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            border = border.addedTo(*frame);
    return border;
}
