#include "ScopedDefaultLookAndFeel.h"

#include <algorithm>
#include <vector>

namespace zavo::editor
{

namespace
{
/** Every look installed and not yet released, oldest first. */
std::vector<juce::LookAndFeel*>& installedLooks()
{
    static std::vector<juce::LookAndFeel*> looks;
    return looks;
}
} // namespace

ScopedDefaultLookAndFeel::ScopedDefaultLookAndFeel(juce::LookAndFeel& lookToInstall) : look(lookToInstall)
{
    installedLooks().push_back(&look);
    juce::LookAndFeel::setDefaultLookAndFeel(&look);
}

ScopedDefaultLookAndFeel::~ScopedDefaultLookAndFeel()
{
    auto& looks = installedLooks();
    const bool wasDefault = !looks.empty() && looks.back() == &look;
    looks.erase(std::remove(looks.begin(), looks.end(), &look), looks.end());

    // Changing the default tells every component on the desktop: only when it does change.
    if (wasDefault)
        juce::LookAndFeel::setDefaultLookAndFeel(looks.empty() ? nullptr : looks.back());
}

} // namespace zavo::editor
