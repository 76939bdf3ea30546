/*
 * Adds itself as key listener to every top-level desktop component, refreshing that set on each
 * focus change. It turns any key mapped to the quit command into an asynchronous call of that
 * command.
 */
#include "QuitKeyListener.h"

#include <algorithm>

QuitKeyListener::QuitKeyListener(juce::ApplicationCommandManager& manager) : commandManager(manager)
{
    juce::Desktop::getInstance().addFocusChangeListener(this);
    // Joins the windows already on the desktop before any focus change happens.
    globalFocusChanged(nullptr);
}

QuitKeyListener::~QuitKeyListener()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    for (auto& window : windows)
        if (window != nullptr)
            window->removeKeyListener(this);
}

bool QuitKeyListener::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto quit = juce::StandardApplicationCommandIDs::quit;
    // Other keys return false, so the window's own key handling goes on.
    if (!commandManager.getKeyMappings()->getKeyPressesAssignedToCommand(quit).contains(key))
        return false;
    commandManager.invokeDirectly(quit, true);
    return true;
}

void QuitKeyListener::globalFocusChanged(juce::Component*)
{
    // Drops the pointers of windows deleted since the last change.
    windows.erase(std::remove(windows.begin(), windows.end(), nullptr), windows.end());

    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent(i);
        // The search keeps a window from getting this listener twice.
        if (std::find(windows.begin(), windows.end(), window) != windows.end())
            continue;
        window->addKeyListener(this);
        windows.emplace_back(window);
    }
}
