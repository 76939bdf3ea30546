#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zavo::editor
{

/** Makes a look-and-feel the desktop-wide default for as long as it exists, shared fairly among
    the editors of every plug-in instance in the process: the newest one's look is the default,
    and when it goes, the newest of those still there takes over again (none once the last has
    gone). So closing one of two open editors leaves the other drawing with its own look, and
    plain fonts, which always ask the default look for their typeface, keep the editor's face.

    Message thread (or with the message manager locked), like every default look-and-feel
    change. */
class ScopedDefaultLookAndFeel
{
public:
    /** look must outlive this object. */
    explicit ScopedDefaultLookAndFeel(juce::LookAndFeel& look);
    ~ScopedDefaultLookAndFeel();

private:
    juce::LookAndFeel& look;

    JUCE_DECLARE_NON_COPYABLE(ScopedDefaultLookAndFeel)
};

} // namespace zavo::editor
