/*
 * Loads a filter set described by a .cfg text file. It picks the configuration that matches the
 * processing rate, parses and checks it, and resolves each path's impulse file beside it. It then
 * reads the named channel of each file and resamples the impulses to the processing rate. load
 * drives these steps in that order; openImpulseFile checks a header before readImpulseFile reads
 * samples, and readImpulses totals lengths from headers so an oversized set is refused before any
 * read. Failures return as messages; a stop request throws from the reading steps.
 */
#include "CFGFileLoader.h"

#include "AudioFileReading.h"
#include "CFGFileParser.h"
#include "FiniteSamples.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace zavo
{
namespace
{
juce::String unreadableMessage(const juce::File& file)
{
    // Used both when a header cannot be believed and when reading yields no samples.
    return "Failed loading: check your wav file " + file.getFileName() + " is 32-bit float";
}

juce::String indexMessage(int32_t channelIndex, const juce::File& file)
{
    return "Failed loading: index " + juce::String(channelIndex) +
           " to read from does not exist in the audio file " + file.getFileName() + " - check your .cfg";
}

juce::String outsideMessage(const juce::File& file)
{
    return "Failed loading: file " + file.getFileName() +
           " lies outside the folder of the .cfg - check your .cfg";
}

juce::String notRegularImpulseMessage(const juce::File& file)
{
    return "Failed loading: file " + file.getFileName() + " is not a regular file - check your .cfg";
}

juce::String tooLongMessage(const juce::String& configName)
{
    return "Failed loading: the impulses named by " + configName + " are too long - check your .cfg";
}

std::filesystem::path toPath(const juce::File& file)
{
    // Going through the full path string lets the standard library resolve links and ".." parts.
    return std::filesystem::path(file.getFullPathName().toStdString());
}

// Entries for a channel at or past numChannels are dropped: with 2 channels, entries for channels
// 2 and 3 go while 0 and 1 stay.
std::vector<ChannelGain> withoutChannelsFrom(std::vector<ChannelGain> entries, int numChannels)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [numChannels](const ChannelGain& entry)
                                 { return entry.channel >= numChannels; }),
                  entries.end());
    return entries;
}

juce::AudioBuffer<float> copyChannel(const juce::AudioBuffer<float>& source, int channel)
{
    juce::AudioBuffer<float> impulse(1, source.getNumSamples());
    impulse.copyFrom(0, 0, source, channel, 0, source.getNumSamples());
    return impulse;
}
} // namespace

// The folder must exist to be made canonical, while the file need not, because weakly_canonical
// resolves only the part that exists; either failure gives false.
bool isInsideFolder(const juce::File& file, const juce::File& folder)
{
    std::error_code error;
    const auto root = std::filesystem::canonical(toPath(folder), error);
    if (error)
        return false;
    const auto target = std::filesystem::weakly_canonical(toPath(file), error);
    if (error)
        return false;

    // Components are compared, not characters, so "/a/b" lies inside "/a" but "/ab" does not; the
    // target needs at least one component past the root, so the folder is not inside itself.
    const auto [rootEnd, targetEnd] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    return rootEnd == root.end() && targetEnd != target.end();
}

CFGFileLoader::CFGFileLoader(juce::AudioFormatManager& formats,
                             const resampling::ImpulseResampler& impulseResampler, const StopFlag* stopToAsk)
    : formatManager(formats), resampler(impulseResampler), stop(stopToAsk)
{
}

// Searches only the requested file's own folder, not below it, and returns the first file with the
// same extension whose name contains the rate's tag. With two matches, the one taken depends on
// the directory listing's order. Under confinement, a candidate that resolves outside the folder,
// through a link for instance, is passed over; with no match the requested file is returned.
juce::File CFGFileLoader::chooseConfiguration(const juce::File& requested, double processingRate,
                                              ImpulsePaths impulsePaths)
{
    const auto folder = requested.getParentDirectory();
    const auto extension = requested.getFileExtension();
    const auto tag = sampleRateTag(processingRate);

    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
    {
        const auto& candidate = entry.getFile();
        if (candidate.getFileExtension() != extension ||
            !candidate.getFileNameWithoutExtension().contains(tag))
            continue;
        if (impulsePaths == ImpulsePaths::insideConfigurationFolder && !isInsideFolder(candidate, folder))
            continue;
        return candidate;
    }
    return requested;
}

tl::expected<CFGFile, juce::String> CFGFileLoader::load(const juce::File& requested,
                                                        const CFGLoadSettings& settings) const
{
    const auto folder = requested.getParentDirectory();
    const auto chosen = chooseConfiguration(requested, settings.processingRate, settings.impulsePaths);
    const auto name = chosen.getFileName();
    const bool confined = settings.impulsePaths == ImpulsePaths::insideConfigurationFolder;

    // The chosen file is checked itself, as a link named by the requested path may lead elsewhere.
    if (confined && !isInsideFolder(chosen, folder))
        return tl::unexpected(outsideMessage(chosen));

    // Only an existing path is checked; a missing one leaves the bytes empty for the configuration
    // checks below.
    if (chosen.exists() && !isRegularFile(chosen))
        return tl::unexpected(notRegularFileMessage(chosen));
    // Checked before reading: the text is read whole.
    if (chosen.getSize() > configurationLimits::maxTextBytes)
        return tl::unexpected("Failed loading: " + name + " is too large for a .cfg file");

    juce::MemoryBlock bytes;
    if (chosen.existsAsFile())
        chosen.loadFileAsData(bytes);
    const auto config = parseConfiguration(configurationText(bytes));
    if (auto problem = findConfigurationProblem(config, name); problem.isNotEmpty())
        return tl::unexpected(problem);
    // readImpulses reads the first path unconditionally, so at least one path must remain.
    if (config.paths.empty())
        return tl::unexpected("Failed loading: " + name + " describes no convolution path - check your .cfg");

    CFGFile set;
    set.file = chosen;
    set.numInputs = config.numInputs;
    set.numOutputs = config.numOutputs;
    set.inputDelays = config.inputDelays;
    set.outputDelays = config.outputDelays;

    for (const auto& configured : config.paths)
    {
        CFGAudioFile path;
        // Names resolve against the requested file's folder, which is also the chosen file's
        // folder, since the chosen file is taken from that folder's listing.
        path.file = folder.getChildFile(configured.impulseName);
        if (confined && !isInsideFolder(path.file, folder))
            return tl::unexpected(outsideMessage(path.file));
        // Existence is checked again at read time, because a file may vanish in between.
        if (!path.file.existsAsFile())
            return tl::unexpected("Failed loading: file " + path.file.getFileName() +
                                  " does not exist or filename spelled incorrectly - check your .cfg");
        path.channelIndex = configured.channelIndex;
        // The audio thread must never see a channel its buffers lack; a preparation for more
        // channels reloads the set and brings these entries back.
        path.inputs = withoutChannelsFrom(configured.inputs, settings.numInputChannels);
        path.outputs = withoutChannelsFrom(configured.outputs, settings.numOutputChannels);
        set.paths.push_back(std::move(path));
    }

    // Impulses left at their own rate are adapted to the convolutions' rate when installed.
    const auto lengthRate =
        settings.processingRate > 0.0 ? settings.processingRate : settings.convolutionRate;
    std::vector<double> pathRates;
    // Lengths are measured at the processing rate when it is known, otherwise at the convolution
    // rate, so the limit applies to what will actually be played.
    if (auto read = readImpulses(set, pathRates, name, lengthRate); !read)
        return tl::unexpected(read.error());

    // After readImpulses, set.sampleRate holds the rate of the last path read, which becomes the
    // fallback if resampling fails.
    resampleImpulses(set, pathRates, set.sampleRate, settings);
    return set;
}

tl::expected<std::unique_ptr<juce::AudioFormatReader>, juce::String>
CFGFileLoader::openImpulseFile(const juce::File& file, const juce::String& configName,
                               double lengthRate) const
{
    // Refused before opening: opening a FIFO could block forever.
    if (!isRegularFile(file))
        return tl::unexpected(notRegularImpulseMessage(file));
    // The file's extension picks the format, as a user naming impulses in a text file expects.
    std::unique_ptr<juce::AudioFormatReader> reader(formatManager.createReaderFor(file));
    if (reader == nullptr)
        return tl::unexpected(notReadableMessage(file.getFileName()));
    if (!hasReadableHeader(*reader))
        return tl::unexpected(unreadableMessage(file));
    if (auto problem = findImpulseRateProblem(*reader, file.getFileName(), lengthRate); problem.isNotEmpty())
        return tl::unexpected(problem);
    // Every channel is counted, since the whole file is read even when a path uses only one
    // channel.
    if (reader->lengthInSamples * static_cast<juce::int64>(reader->numChannels) > maxConfigurationSamples)
        return tl::unexpected(tooLongMessage(configName));
    return reader;
}

tl::expected<CFGFileLoader::ImpulseFile, juce::String>
CFGFileLoader::readImpulseFile(juce::AudioFormatReader& reader, const juce::File& file) const
{
    ImpulseFile impulseFile;
    impulseFile.samples =
        getBufferFromReader(reader, impulseFile.sampleRate, impulseFile.bitsPerSample, stop);
    // An empty buffer means getBufferFromReader refused the header or a read failed.
    if (impulseFile.samples.getNumSamples() == 0 || impulseFile.samples.getNumChannels() == 0)
        return tl::unexpected(unreadableMessage(file));
    if (!hasOnlyFiniteSamples(impulseFile.samples))
        return tl::unexpected(nonFiniteSamplesMessage(file.getFileName()));
    return impulseFile;
}

tl::expected<void, juce::String> CFGFileLoader::readImpulses(CFGFile& set, std::vector<double>& pathRates,
                                                             const juce::String& configName,
                                                             double lengthRate) const
{
    const auto& firstFile = set.paths.front().file;
    // Full path strings are compared, so two spellings of one file count as two files and are read
    // separately.
    const bool oneFile = std::all_of(set.paths.begin(), set.paths.end(),
                                     [&firstFile](const CFGAudioFile& path)
                                     { return path.file.getFullPathName() == firstFile.getFullPathName(); });

    // Counted from the headers, at the rate the impulses are played at, before any sample is read.
    double retained = 0.0;
    // The total grows across calls, so each answer covers every file counted so far; one shared
    // file of 100000 samples used by 3 paths at an unchanged rate adds 300000.
    const auto retain = [&retained, lengthRate](const juce::AudioFormatReader& reader, size_t paths)
    {
        retained +=
            static_cast<double>(paths) * samplesAtRate(reader.lengthInSamples, reader.sampleRate, lengthRate);
        return retained <= static_cast<double>(maxConfigurationSamples);
    };

    pathRates.assign(set.paths.size(), 0.0);
    ImpulseFile shared;
    if (oneFile)
    {
        // The shared file is opened, counted and read once; each path then copies a channel from
        // it.
        auto reader = openImpulseFile(firstFile, configName, lengthRate);
        if (!reader)
            return tl::unexpected(reader.error());
        // Every path copies a channel of the shared file.
        if (!retain(**reader, set.paths.size()))
            return tl::unexpected(tooLongMessage(configName));
        auto read = readImpulseFile(**reader, firstFile);
        if (!read)
            return tl::unexpected(read.error());
        shared = std::move(*read);
    }

    for (size_t p = 0; p < set.paths.size(); ++p)
    {
        // Checked once per path, so a stop request ends a set of many files between reads.
        StopFlag::throwIfSet(stop);
        auto& path = set.paths[p];
        ImpulseFile own;
        if (!oneFile)
        {
            // Skipping leaves the impulse empty and its rate 0, so resampleImpulses neither
            // resamples nor scales that path.
            if (!path.file.existsAsFile())
                continue; // gone since the configuration was read: the path stays silent
            auto reader = openImpulseFile(path.file, configName, lengthRate);
            if (!reader)
                return tl::unexpected(reader.error());
            if (!retain(**reader, 1))
                return tl::unexpected(tooLongMessage(configName));
            auto read = readImpulseFile(**reader, path.file);
            if (!read)
                return tl::unexpected(read.error());
            own = std::move(*read);
        }
        const auto& source = oneFile ? shared : own;

        // The index is checked against the source actually read, so a negative index or one past
        // its channels is refused.
        if (path.channelIndex < 0 || path.channelIndex >= source.samples.getNumChannels())
            return tl::unexpected(indexMessage(path.channelIndex, path.file));

        path.impulse = copyChannel(source.samples, path.channelIndex);
        pathRates[p] = source.sampleRate;
        // These set-wide fields end up holding the last path's values; with files of mixed rates
        // the set reports the last file's rate.
        set.sampleRate = source.sampleRate;
        set.bitsPerSample = source.bitsPerSample;
        set.numFileChannels = source.samples.getNumChannels();
    }
    return {};
}

void CFGFileLoader::resampleImpulses(CFGFile& set, const std::vector<double>& pathRates, double lastFileRate,
                                     const CFGLoadSettings& settings) const
{
    const double target = settings.processingRate;
    // Before the first preparation there is no rate to aim at; the preparation reloads the set.
    if (!(target > 0.0))
        return;

    // Each path is resampled from its own file's rate, so files of different rates still line up.
    std::vector<juce::AudioBuffer<float>> resampled(set.paths.size());
    for (size_t p = 0; p < set.paths.size(); ++p)
    {
        const auto& impulse = set.paths[p].impulse;
        // Empty paths and paths already at the target rate are left alone.
        if (impulse.getNumSamples() == 0 || pathRates[p] == target)
            continue;
        // Results are collected apart from the impulses, so a failure midway leaves every impulse
        // as read.
        resampled[p] = resampler.resample(impulse, pathRates[p], target, settings.quality);
        // When a path yields nothing, every path keeps its own rate and the convolution adapts
        // them all at install time, rather than mixing rates within one set.
        if (resampled[p].getNumSamples() == 0)
        {
            // No impulse has changed yet, so the set stays wholly at file rates.
            set.sampleRate = lastFileRate;
            return;
        }
    }

    for (size_t p = 0; p < set.paths.size(); ++p)
    {
        auto& impulse = set.paths[p].impulse;
        if (resampled[p].getNumSamples() > 0)
            impulse = std::move(resampled[p]);
        // More samples per second carry the same energy: scale so the filter's gain stays put.
        if (pathRates[p] > 0.0)
            impulse.applyGain(static_cast<float>(pathRates[p] / target));
    }
    set.sampleRate = target;
}

} // namespace zavo
