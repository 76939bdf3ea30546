/*
 * Writes a processor's raw saved state into a file of its own and hands such a file back to a
 * processor, turning each failure into a Result that names the processor, the file and the reason.
 * Saving writes into a hidden temporary file beside the target and swaps it in only when complete.
 * Loading checks existence, size, readability and fit before the processor sees any byte.
 */
#include "PluginStateFile.h"

#include "LadspaPluginTypes.h"

#include <limits>

namespace
{
constexpr size_t writeBufferSize = 8192;

juce::Result saveFailure(juce::AudioProcessor& processor, const juce::File& file, const juce::String& reason)
{
    return juce::Result::fail("Couldn't save the state of " + processor.getName() + " to " +
                              file.getFullPathName() + ": " + reason);
}

juce::Result loadFailure(juce::AudioProcessor& processor, const juce::File& file, const juce::String& reason)
{
    return juce::Result::fail("Couldn't load the state of " + processor.getName() + " from " +
                              file.getFullPathName() + ": " + reason);
}
} // namespace

namespace pluginStateFile
{
juce::Result save(juce::AudioProcessor& processor, const juce::File& file)
{
    // Replacing goes through deleting the target, which would take an empty folder with it.
    if (file.isDirectory())
        return saveFailure(processor, file, "it is a folder");

    juce::MemoryBlock state;
    processor.getStateInformation(state);
    // Checked before the temporary file exists, so an empty state creates no file at all.
    if (state.isEmpty())
        return saveFailure(processor, file, "the plug-in gave no state; the file was left as it was");

    const juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream(temporary.getFile(), writeBufferSize);
        if (!stream.openedOk())
            return saveFailure(processor, file, stream.getStatus().getErrorMessage());
        // write reports a short write only by returning false; the stream's own error message is
        // preferred when it has one.
        const auto written = stream.write(state.getData(), state.getSize());
        stream.flush();
        if (!written || stream.getStatus().failed())
            return saveFailure(processor, file,
                               stream.getStatus().failed() ? stream.getStatus().getErrorMessage()
                                                           : "the file could not be written");
    }

    // The target changes only here; every earlier return leaves it untouched.
    if (!temporary.overwriteTargetFileWithTemporary())
        return saveFailure(processor, file, "the file could not be replaced");
    return juce::Result::ok();
}

juce::Result load(juce::AudioProcessor& processor, const juce::File& file)
{
    if (!file.existsAsFile())
        return loadFailure(processor, file, file.isDirectory() ? "it is a folder" : "there is no such file");
    // Keeps the later cast of the size to int exact: a 3 GiB file is refused here instead of
    // reaching setStateInformation with a wrapped length.
    if (file.getSize() > std::numeric_limits<int>::max())
        return loadFailure(processor, file, "the file is too large to be a plug-in state");

    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return loadFailure(processor, file, stream.getStatus().getErrorMessage());

    juce::MemoryBlock state;
    stream.readIntoMemoryBlock(state);
    if (stream.getStatus().failed())
        return loadFailure(processor, file, stream.getStatus().getErrorMessage());
    if (state.isEmpty())
        return loadFailure(processor, file, "the file is empty");
    // The fit check runs before setStateInformation, so a refused state leaves the processor as it
    // was.
    if (const auto fits = ladspaPluginTypes::checkStateFits(processor, state.getSize()); fits.failed())
        return loadFailure(processor, file, fits.getErrorMessage());

    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    return juce::Result::ok();
}
} // namespace pluginStateFile
