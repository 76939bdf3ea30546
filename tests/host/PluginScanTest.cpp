/*
 * Tests how the host scans plugin files on Linux. A KnownPluginList gets a CustomPluginScanner
 * over a private PropertiesFile, and the stored pluginScanMode decides whether each file is
 * scanned in the host process (0) or in a worker process (any other value). Scans go through
 * scanAndAddFile as the framework calls it, and scanFinished ends a run. Problems the scanner
 * reports are collected into problems and counted. Checks read /proc for child processes, threads
 * and listening TCP sockets, and each test ends by waiting until no child is left, zombies
 * included. WorkerOnPipe starts a worker by hand to test how a worker ends.
 */
#include "CustomPluginScanner.h"
#include "DroppedFileScanner.h"
#include "ScanConnection.h"
#include "ScanMessages.h"
#include "TestSupport.h"
#include "WorkerProcess.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zavo::test;

namespace
{
juce::File fixture(const juce::String& path)
{
    // Resolves a path under the folder named by ZAVO_SCAN_FIXTURES.
    return juce::File(ZAVO_SCAN_FIXTURES).getChildFile(path);
}

juce::File convolverBundle()
{
    // The bundle named by ZAVO_PLUGIN_BUNDLE, the "convolver" row of the table below.
    return juce::File(ZAVO_PLUGIN_BUNDLE);
}

/** The processes whose parent is this one, zombies included. */
std::vector<pid_t> childProcesses()
{
    std::vector<pid_t> children;
    // Every directory under /proc is read; one that is not a process has no stat file, loads as
    // empty and yields too few fields.
    for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile("stat").loadFileAsString();
        // "pid (name) state ppid ...": the name may hold blanks, so read after its bracket.
        const auto fields =
            juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false), false);
        // Splitting the text after the bracket gives an empty first token from its leading blank.
        // For example, "1234 (my proc) S 1000 ..." gives "", "S", "1000", so field 2 is the parent
        // id.
        if (fields.size() > 2 && fields[2].getIntValue() == getpid())
            children.push_back(entry.getFileName().getIntValue());
    }
    return children;
}

bool waitForNoChildren(int timeoutMs = 5000)
{
    return pumpMessagesUntil([] { return childProcesses().empty(); }, timeoutMs);
}

int countThreads()
{
    // One directory per thread of this process under /proc/self/task.
    return juce::File("/proc/self/task").getNumberOfChildFiles(juce::File::findDirectories);
}

/** The TCP sockets of this process that listen (a web server's, for one). */
int countListeningSockets()
{
    // First collects the inode of every socket this process holds, from fd links reading
    // socket:[inode].
    juce::StringArray inodes;
    for (const auto& link : juce::File("/proc/self/fd").findChildFiles(juce::File::findFiles, false))
    {
        // readlink does not end the text with a null, so its returned size bounds the string, and
        // one byte of the buffer is kept free.
        char target[256] = {};
        const auto path = link.getFullPathName().toStdString();
        if (const auto size = readlink(path.c_str(), target, sizeof(target) - 1); size > 0)
            if (const juce::String text(target, static_cast<size_t>(size)); text.startsWith("socket:["))
                inodes.add(
                    text.fromFirstOccurrenceOf("[", false, false).upToFirstOccurrenceOf("]", false, false));
    }

    int listening = 0;
    // Then counts the rows of the IPv4 and IPv6 tables whose state column (field 3) reads 0A and
    // whose inode column (field 9) is one of this process's. Header lines fail the inode match.
    for (const auto* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        juce::StringArray lines;
        lines.addLines(juce::File(table).loadFileAsString());
        for (const auto& line : lines)
        {
            const auto fields = juce::StringArray::fromTokens(line, true);
            if (fields.size() > 9 && fields[3] == "0A" && inodes.contains(fields[9]))
                ++listening;
        }
    }
    return listening;
}

/** A list of known plug-ins with the host's scanner, over settings of its own. */
class PluginScanTest : public ::testing::Test
{
protected:
    // Each test starts with a scanner whose worker program is the host executable itself.
    void SetUp() override { makeScanner(ZAVO_HOST_EXECUTABLE); }

    void TearDown() override
    {
        // Removes the scanner before checking that no worker process is left.
        list.setCustomScanner(nullptr);
        EXPECT_TRUE(waitForNoChildren()) << "every worker ends and is reaped";
    }

    // The list owns the scanner and the raw pointer is kept for inspection. A new scanner takes
    // the old one's place in the list. Tests that start workers which never answer pass 3000
    // instead of 8000 as the last constructor argument.
    void makeScanner(const juce::String& executable, int startTimeoutMs = 8000)
    {
        auto newScanner = std::make_unique<CustomPluginScanner>(
            *settings, juce::File(executable), [this](const juce::String& problem) { problems.add(problem); },
            startTimeoutMs);
        scanner = newScanner.get();
        list.setCustomScanner(std::move(newScanner));
    }

    /** Stores the scan mode; the scanner follows once the settings have told it. */
    void setMode(int mode)
    {
        // The scanner learns the mode through the settings, so this waits until
        // isScanningInProcess agrees: true for 0, false for anything else.
        settings->setValue("pluginScanMode", mode);
        ASSERT_TRUE(
            pumpMessagesUntil([this, mode] { return scanner->isScanningInProcess() == (mode == 0); }));
    }

    juce::AudioPluginFormat& formatFor(const juce::File& file)
    {
        // .vst3 files go to the VST3 format; every other file is treated as LADSPA.
        return file.hasFileExtension(".vst3") ? static_cast<juce::AudioPluginFormat&>(vst3) : ladspa;
    }

    /** Scans one file as the framework does; the number of types found. */
    int scan(const juce::File& file)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        // false asks for a rescan even when the file is already in the list; only this file's
        // types land in found.
        list.scanAndAddFile(file.getFullPathName(), false, found, formatFor(file));
        return found.size();
    }

    [[nodiscard]] bool isBlacklisted(const juce::File& file) const
    {
        return list.getBlacklistedFiles().contains(file.getFullPathName());
    }

    juce::File folder = makeTempFolder("scans");
    std::unique_ptr<juce::PropertiesFile> settings = std::make_unique<juce::PropertiesFile>(
        folder.getChildFile("scan.settings"), juce::PropertiesFile::Options());
    juce::VST3PluginFormat vst3;
    juce::LADSPAPluginFormat ladspa;
    juce::KnownPluginList list;
    CustomPluginScanner* scanner = nullptr;
    juce::StringArray problems;
};

/** A plug-in file scanned in a worker, and what comes of it. */
struct WorkerScanRow
{
    const char* file;
    // The number of types the scan must report.
    int typesFound;
    // Whether the file must end up on the blacklist.
    bool recordedAsFailed;
};

// A crash or an exit in the worker adds nothing and is recorded; pair.so gives two types and the
// convolver bundle one.
const WorkerScanRow workerScanTable[] = {
    {"crash.vst3", 0, true},
    {"exit.vst3", 0, true},
    {"ladspa/pair.so", 2, false},
    {"convolver", 1, false},
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const WorkerScanRow& row, std::ostream* out)
{
    *out << row.file;
}

class WorkerScanTest : public PluginScanTest, public ::testing::WithParamInterface<WorkerScanRow>
{
};
} // namespace

TEST_P(WorkerScanTest, EachFileIsScannedInAWorkerAndOnlyAPluginThatBreaksItIsRecordedAsFailed)
{
    const auto& row = GetParam();
    // The convolver row names the built bundle; every other row names a fixture path.
    const auto file = row.file == std::string("convolver") ? convolverBundle() : fixture(row.file);
    ASSERT_TRUE(file.exists()) << file.getFullPathName();
    setMode(1);

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ(scan(file), row.typesFound);
    // A scan must answer within 20 seconds even when the worker dies.
    EXPECT_LT(juce::Time::getMillisecondCounter() - start, 20000u) << "answered within seconds";
    EXPECT_EQ(isBlacklisted(file), row.recordedAsFailed);
    EXPECT_TRUE(problems.isEmpty()) << problems.joinIntoString("\n");

    // The worker goes at the end of the run: no process is left, not even a zombie.
    list.scanFinished();
    EXPECT_TRUE(waitForNoChildren());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WorkerScanTest, ::testing::ValuesIn(workerScanTable));

TEST_F(PluginScanTest, AfterACrashTheNextFileGetsANewWorker)
{
    setMode(1);
    EXPECT_EQ(scan(fixture("ladspa/pair.so")), 2);
    // A nonzero id shows a worker ran the first scan.
    const auto firstWorker = scanner->getWorkerProcessId();
    EXPECT_NE(firstWorker, 0);

    EXPECT_EQ(scan(fixture("crash.vst3")), 0);
    EXPECT_TRUE(isBlacklisted(fixture("crash.vst3")));

    // Removes pair.so's two types so the list is empty again before the same file is scanned in
    // the new worker.
    list.removeType(list.getTypes()[0]);
    list.removeType(list.getTypes()[0]);
    EXPECT_EQ(scan(fixture("ladspa/pair.so")), 2);
    // A new nonzero id shows the crashed worker was replaced rather than reused.
    EXPECT_NE(scanner->getWorkerProcessId(), firstWorker);
    EXPECT_NE(scanner->getWorkerProcessId(), 0);
    list.scanFinished();
}

TEST_F(PluginScanTest, APluginThatCrashesAMomentAfterAnsweringCostsNoOtherFileItsPlace)
{
    setMode(1);
    // The worker dies while it scans the slow file; the slow file is not to blame.
    EXPECT_EQ(scan(fixture("lateCrash.vst3")), 0);
    EXPECT_EQ(scan(fixture("slow.vst3")), 0);
    EXPECT_EQ(scan(fixture("ladspa/pair.so")), 2);
    list.scanFinished();

    // Neither the late crasher nor the slow file nor pair.so ends on the blacklist.
    EXPECT_TRUE(list.getBlacklistedFiles().isEmpty()) << list.getBlacklistedFiles().joinIntoString(", ");
}

TEST_F(PluginScanTest, AHangingPluginCanBeCancelledAndIsLeftUnrecorded)
{
    setMode(1);
    // The scan runs on a pool thread because it blocks while the worker hangs; the message thread
    // keeps pumping meanwhile.
    juce::ThreadPool pool(1);
    std::atomic<bool> returned{false};
    pool.addJob(
        [this, &returned]
        {
            scan(fixture("hang.vst3"));
            returned = true;
        });

    pumpMessagesFor(1500);
    EXPECT_FALSE(returned.load()) << "still waiting for the hanging plug-in";
    // Exactly one child process exists, the worker stuck in the hanging plug-in.
    ASSERT_EQ(childProcesses().size(), 1u) << "one worker";

    // Interrupts the running job with a 0 ms wait; the blocked scan must then return within 2
    // seconds, add nothing and leave no worker behind.
    pool.removeAllJobs(true, 0);
    EXPECT_TRUE(pumpMessagesUntil([&returned] { return returned.load(); }, 2000)) << "cancelled at once";
    EXPECT_FALSE(isBlacklisted(fixture("hang.vst3")));
    EXPECT_TRUE(list.getTypes().isEmpty());
    EXPECT_TRUE(waitForNoChildren(3000)) << "the hanging worker is stopped and reaped";
    list.scanFinished();
}

TEST_F(PluginScanTest, AWorkerThatCannotStartIsReportedOnceAndTheFilesStayUnrecorded)
{
    // A program that stays but never takes up the pipe.
    const auto silent = folder.getChildFile("silent-worker.sh");
    // The script replaces itself with sleep through exec, so the process lives for 60 seconds
    // without ever opening the pipe.
    silent.replaceWithText("#!/bin/sh\nexec sleep 60\n", false, false, "\n");
    ASSERT_TRUE(silent.setExecutePermission(true));

    // Three ways to fail at starting: a program that exits at once, a path that does not exist,
    // and the silent script.
    for (const auto& executable :
         {juce::String("/bin/true"), juce::String("/nonexistent/ZavoHost"), silent.getFullPathName()})
    {
        SCOPED_TRACE(executable);
        problems.clear();
        // A 3000 ms start timeout keeps the silent case short; three files waiting that long each
        // would come close to the 10-second limit checked below.
        makeScanner(executable, 3000);
        setMode(1);

        const auto start = juce::Time::getMillisecondCounter();
        for (const auto& file : {fixture("ladspa/pair.so"), fixture("crash.vst3"), convolverBundle()})
            EXPECT_EQ(scan(file), 0);
        list.scanFinished();
        EXPECT_LT(juce::Time::getMillisecondCounter() - start, 10000u)
            << "one try per scan, and a worker that is not there keeps nothing waiting";
        EXPECT_TRUE(waitForNoChildren()) << "the silent one is killed and reaped";

        EXPECT_TRUE(list.getBlacklistedFiles().isEmpty());
        // Waits for the first problem, then 100 ms more for any repeat, and expects exactly one
        // per run.
        EXPECT_TRUE(pumpMessagesUntil([this] { return !problems.isEmpty(); }));
        pumpMessagesFor(100);
        EXPECT_EQ(problems.size(), 1) << problems.joinIntoString("\n");
        // The failed start must not switch the stored mode back to 0.
        EXPECT_EQ(settings->getIntValue("pluginScanMode"), 1) << "the user's choice stays";
    }
}

TEST_F(PluginScanTest, TheModeDecidesForEveryFileAndAnyValueButZeroMeansAWorker)
{
    // 2 and -1 check that any nonzero value, not only 1, selects a worker.
    for (const auto mode : {0, 1, 2, -1})
    {
        SCOPED_TRACE(mode);
        setMode(mode);
        list.clear();
        EXPECT_EQ(scan(fixture("ladspa/pair.so")), 2);
        // A worker id is nonzero exactly when the mode is nonzero.
        EXPECT_EQ(scanner->getWorkerProcessId() != 0, mode != 0);
    }

    // Back to the host process within a run: the worker goes at the next file.
    setMode(0);
    list.clear();
    EXPECT_EQ(scan(fixture("ladspa/pair.so")), 2);
    EXPECT_EQ(scanner->getWorkerProcessId(), 0);
    EXPECT_TRUE(waitForNoChildren());
}

TEST_F(PluginScanTest, ScanningTheConvolverInTheHostLeavesNoSocketOrThreadBehind)
{
    setMode(0);
    // Its module stays loaded once opened; a first scan lets it start what stays with the module.
    EXPECT_EQ(scan(convolverBundle()), 1);
    // Lets what the module started at its first load settle before the thread baseline is taken.
    pumpMessagesFor(200);
    const auto threadsBefore = countThreads();
    // The baseline has no listening socket, so any socket seen later comes from the second scan.
    ASSERT_EQ(countListeningSockets(), 0);

    list.clear();
    // The module is already loaded, so the threads and sockets this scan leaves belong to the new
    // instance.
    EXPECT_EQ(scan(convolverBundle()), 1);
    EXPECT_EQ(countListeningSockets(), 0) << "the instance's web server is stopped with it";
    // Threads may end shortly after the scan returns, so the count is polled for up to 3 seconds.
    EXPECT_TRUE(pumpMessagesUntil([&threadsBefore] { return countThreads() <= threadsBefore; }, 3000))
        << countThreads() << " threads, " << threadsBefore << " before";
}

TEST_F(PluginScanTest, ScanningTheConvolverInAWorkerLeavesNothingInTheHost)
{
    setMode(1);
    // The settings' save timer starts the framework's timer thread; that one is not the scan's.
    pumpMessagesFor(100);
    // Taken after the timer thread exists; once the worker is reaped the host must be at or below
    // this count.
    const auto threadsBefore = countThreads();
    EXPECT_EQ(scan(convolverBundle()), 1);
    EXPECT_EQ(countListeningSockets(), 0);
    list.scanFinished();
    EXPECT_TRUE(waitForNoChildren());
    EXPECT_TRUE(pumpMessagesUntil([&threadsBefore] { return countThreads() <= threadsBefore; }, 3000))
        << countThreads() << " threads, " << threadsBefore << " before";
}

TEST_F(PluginScanTest, DroppedFilesOverTheTimeLimitAreLeftUnrecorded)
{
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    // In a worker, and in the host process, where the plug-in stays behind, hanging.
    for (const auto mode : {1, 0})
    {
        SCOPED_TRACE(mode);
        setMode(mode);
        problems.clear();
        // 1000 is the time limit the test name refers to, given to a scanner over the list and the
        // default formats.
        DroppedFileScanner drops(list, formats, 1000);
        std::optional<int> typesFound;

        drops.scan({fixture("hang.vst3").getFullPathName()},
                   [&typesFound](const juce::Array<juce::PluginDescription>& types)
                   { typesFound = types.size(); });
        // The callback has not run when scan returns, so the scan has not been done on the calling
        // thread.
        EXPECT_FALSE(typesFound.has_value()) << "the scan runs off the message thread";

        EXPECT_TRUE(pumpMessagesUntil([&typesFound] { return typesFound.has_value(); }, 10000));
        // When the limit passes, the hanging file yields zero types in both modes and is not
        // blacklisted.
        EXPECT_EQ(typesFound, std::optional<int>(0));
        EXPECT_TRUE(list.getBlacklistedFiles().isEmpty());
        EXPECT_TRUE(waitForNoChildren());
        // Only in the host process does the plug-in stay hanging, so only there must a problem
        // tell the user to restart.
        if (mode == 0)
        {
            EXPECT_TRUE(pumpMessagesUntil([this] { return !problems.isEmpty(); }));
            EXPECT_TRUE(problems.joinIntoString("\n").contains("restart ZavoHost to free it"))
                << problems.joinIntoString("\n");
        }
    }
}

namespace
{
/** A worker started by hand on a pipe in a private folder, as the scanner starts one. */
class WorkerOnPipe : public ScanConnection::Listener
{
public:
    WorkerOnPipe()
    {
        char pattern[] = "/tmp/zavo-scan-test-XXXXXX";
        // mkdtemp fills the XXXXXX in pattern in place and creates the folder with owner-only
        // access; the pipe path inside it goes both to ScanConnection::create and to the worker's
        // command line.
        folder = juce::File(mkdtemp(pattern));
        const auto pipe = folder.getChildFile("pipe").getFullPathName();
        connection = ScanConnection::create(pipe, *this, 8000);
        process = std::make_unique<WorkerProcess>(
            juce::StringArray{ZAVO_HOST_EXECUTABLE, "--Zavopluginhost:" + pipe});
    }

    ~WorkerOnPipe() override
    {
        // The connection goes first, then the process, then the folder that holds the pipe.
        connection.reset();
        process.reset();
        folder.deleteRecursively();
    }

    // Messages and the end of the connection are ignored; the tests only look at the process.
    void messageReceived(const juce::MemoryBlock&) override {}
    void connectionEnded() override {}

    bool waitForEnd(int timeoutMs)
    {
        return pumpMessagesUntil([this] { return process->hasEnded(); }, timeoutMs);
    }

    juce::File folder;
    std::unique_ptr<ScanConnection> connection;
    std::unique_ptr<WorkerProcess> process;
};
} // namespace

TEST_F(PluginScanTest, AWorkerHangingInAPluginExitsWhenAskedAndWhenItsHostIsGone)
{
    // Once the worker is asked to stop, once its connection is dropped; both times it must leave
    // by itself with status 0.
    for (const auto hostGone : {false, true})
    {
        SCOPED_TRACE(hostGone ? "host gone" : "asked to stop");
        WorkerOnPipe worker;
        ASSERT_NE(worker.connection, nullptr);
        // Waits for the worker to speak first, sends it a request for the hanging bundle, and half
        // a second later requires it to still be running.
        ASSERT_TRUE(pumpMessagesUntil([&worker] { return worker.connection->hasHeardFromPeer(); }, 10000));
        ASSERT_TRUE(worker.connection->send(
            ScanMessages::encodeRequest({"VST3", fixture("hang.vst3").getFullPathName()})));
        pumpMessagesFor(500);
        ASSERT_FALSE(worker.process->hasEnded());

        if (hostGone)
            worker.connection.reset();
        else
            worker.connection->sendStop();

        EXPECT_TRUE(worker.waitForEnd(5000));
        EXPECT_EQ(worker.process->getProblem(), "it exited with status 0") << "it went by itself";
    }
}

TEST_F(PluginScanTest, AWorkerRefusesAPipeInAFolderOthersCanEnter)
{
    const auto open = folder.getChildFile("open");
    ASSERT_TRUE(open.createDirectory());
    // The folder gets 0755 so others can enter it, while both fifos, pipe_in and pipe_out, are
    // owner-only at 0600. The worker must still refuse and exit with status 1.
    chmod(open.getFullPathName().toRawUTF8(), 0755);
    const auto pipe = open.getChildFile("pipe").getFullPathName();
    mkfifo((pipe + "_in").toRawUTF8(), 0600);
    mkfifo((pipe + "_out").toRawUTF8(), 0600);

    WorkerProcess worker({ZAVO_HOST_EXECUTABLE, "--Zavopluginhost:" + pipe});
    EXPECT_TRUE(pumpMessagesUntil([&worker] { return worker.hasEnded(); }, 10000));
    EXPECT_EQ(worker.getProblem(), "it exited with status 1");
}
