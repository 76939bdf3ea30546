#pragma once

#include <juce_core/juce_core.h>

/** Keeps one plug-in that crashes while its graph opens from crashing the host at every start.

    The host opens a graph at start and creates its plug-ins in its own process. Before that load
    each copy of the host writes a marker of its own, named after its process, that names the
    graph, and holds a lock on it; it removes the marker once the load has returned. A marker
    whose lock nobody holds was left by a copy that ended during its load: a start that is about
    to open the graph it names skips that graph once and removes the marker, so the start after
    it tries again. Markers of copies still running, and those naming other graphs, are left as
    they are. Message thread only. */
class StartupGraphGuard
{
public:
    /** The guard over the markers in markerFolder. */
    explicit StartupGraphGuard(juce::File markerFolder);

    /** Ends an opening that was begun and not ended. */
    ~StartupGraphGuard();

    /** The folder of the user settings file, where the host keeps its markers. */
    [[nodiscard]] static juce::File getDefaultMarkerFolder();

    /** Whether a copy of the host ended while it opened graphFile at its start; the markers that
        say so are removed. */
    [[nodiscard]] bool takeUnfinishedOpening(const juce::File& graphFile);

    /** Records, on disk, that this process opens the start-up graph graphFile; false when the
        marker cannot be written (the graph is then opened without the guard). */
    bool beginOpening(const juce::File& graphFile);

    /** Records that the opening has returned. */
    void endOpening();

    /** What the user is told when the start-up graph graphFile is skipped, saying what the next
        start does: a start without a graph named on its command line opens the most recent
        graph, so it opens graphFile again only when that is the most recent graph. */
    [[nodiscard]] static juce::String describeSkippedOpening(const juce::File& graphFile,
                                                             bool isMostRecentGraph);

private:
    const juce::File folder;
    juce::File marker;
    /** The open marker, locked for as long as the opening runs; -1 when there is none. */
    int markerHandle = -1;

    JUCE_DECLARE_NON_COPYABLE(StartupGraphGuard)
};
