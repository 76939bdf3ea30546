#pragma once

#include <juce_core/juce_core.h>

/** Keeps one plug-in that crashes while its graph opens from crashing the host at every start.

    The host reopens a graph at every start and creates its plug-ins in its own process. Before
    that load it writes a marker file naming the graph, and removes the marker once the load has
    returned. A marker found at the next start means that load never returned: that start opens
    no graph and tells the user which file it skipped; the marker goes, so the start after it
    tries again. Message thread only. */
class StartupGraphGuard
{
public:
    /** The guard over the marker file markerFile. */
    explicit StartupGraphGuard(juce::File markerFile);

    /** The marker beside the user settings file. */
    [[nodiscard]] static juce::File getDefaultMarkerFile();

    /** The graph whose opening at the last start never finished, or no file; the marker is
        removed either way. A marker that names no file still counts: the result is then the
        marker itself, so that the caller skips the start-up graph. */
    [[nodiscard]] juce::File takeUnfinishedOpening();

    /** Records, on disk, that the start-up graph graphFile is being opened; false when the marker
        cannot be written (the graph is then opened without the guard). */
    bool beginOpening(const juce::File& graphFile);

    /** Records that the opening has returned. */
    void endOpening();

private:
    const juce::File marker;
};
