#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** Gives every window of the host the quit key (the key the command manager maps to the quit
    command, Ctrl+Q): the command manager's key mappings listen to the main window only, but a
    user quits from the plug-in list, a plug-in window or a dialog as well, and the quit sequence
    closes those first. The key runs the quit command asynchronously, since the quit sequence may
    delete the window that took it.

    It joins every window on the desktop whenever the keyboard focus moves, so a window has it
    before it can take a key. Message thread only; the command manager must outlive it. */
class QuitKeyListener : public juce::KeyListener, private juce::FocusChangeListener
{
public:
    explicit QuitKeyListener(juce::ApplicationCommandManager& commandManager);
    ~QuitKeyListener() override;

    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;

private:
    void globalFocusChanged(juce::Component* focusedComponent) override;

    juce::ApplicationCommandManager& commandManager;
    std::vector<juce::Component::SafePointer<juce::Component>> windows;

    JUCE_DECLARE_NON_COPYABLE(QuitKeyListener)
};
