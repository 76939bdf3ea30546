#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** A desktop window showing one view of one graph node: the plug-in's own editor, all its
    parameters, its programs, its bus layout, or the log of its parameter changes.

    The window keeps the node (and so its processor) alive while it exists, and records in the
    node's properties whether it is open ("uiopen_" + type name) and where its top-left corner
    stands on screen ("uiLastX_" and "uiLastY_" + type name), so that a saved graph brings it
    back at its place. Only PluginGraph::getOrCreateWindowFor makes windows; the graph's list
    of open windows owns them. Message thread only. */
class PluginWindow : public juce::DocumentWindow
{
public:
    /** The kinds of window, with the values graph files store. */
    enum class Type
    {
        Normal = 0, ///< the plug-in's own editor, or the generic one when it has none
        Generic,    ///< the framework's generic editor of all parameters
        Programs,   ///< the list of programs
        IO,         ///< the bus layout editor
        Debug,      ///< the log of parameter changes and gestures
        ARAHost     ///< an empty window
    };

    /** The name a type is stored under: "Normal", "Generic", "Programs", "IO", "Debug" or
        "ARAHost"; empty for a value outside the enumeration. */
    [[nodiscard]] static juce::String getTypeName(Type type);

    /** The node property telling whether the window of that type is open: "uiopen_" + name. */
    [[nodiscard]] static juce::String getOpenProp(Type type);

    /** The node properties holding the last left and top edges of that type's window. */
    [[nodiscard]] static juce::String getLastXProp(Type type);
    [[nodiscard]] static juce::String getLastYProp(Type type);

    /** Builds the window for the node's processor, places it at the node's last position of
        that type (a random spot from 0 to 499 for an edge it has none of), moved as far as it
        takes to lie inside the screen's work area, and shows it. The window removes itself
        from windows when its close button is pressed. */
    PluginWindow(juce::AudioProcessorGraph::Node& node, Type type, juce::OwnedArray<PluginWindow>& windows);

    /** Deletes the content, then lets go of the node a moment later (see PluginWindow.cpp). */
    ~PluginWindow() override;

    /** Always 1: plug-in windows are never scaled. */
    float getDesktopScaleFactor() const override;

    /** Records the window's left and top edges on the node. */
    void moved() override;

    /** Records on the node that the window is closed, then removes (deletes) it. */
    void closeButtonPressed() override;

    /** The node shown. */
    [[nodiscard]] juce::AudioProcessorGraph::Node& getNode() const noexcept { return *node; }

    /** The kind of window. */
    [[nodiscard]] Type getType() const noexcept { return type; }

private:
    /** Keeps the content editor's own size limits when the window is resized: the window's
        bounds less its title bar and frame go through the editor's constrainer. */
    class DecoratorConstrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        explicit DecoratorConstrainer(juce::DocumentWindow& owner) : window(owner) {}

        void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                         const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                         bool isStretchingBottom, bool isStretchingRight) override;

        /** The constrainer of the content, when it is an editor that has one. */
        [[nodiscard]] juce::ComponentBoundsConstrainer* getWrappedConstrainer() const;

        /** The native frame (when the window system reports one) plus the window's title bar
            and border. */
        [[nodiscard]] juce::BorderSize<int> getAdditionalBorder() const;

    private:
        juce::DocumentWindow& window;
    };

    class ProgramAudioProcessorEditor;

    [[nodiscard]] std::unique_ptr<juce::AudioProcessorEditor> createContent();
    void recordPosition();

    juce::OwnedArray<PluginWindow>& ownerList;
    juce::AudioProcessorGraph::Node::Ptr node;
    const Type type;
    DecoratorConstrainer decoratorConstrainer{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginWindow)
};
