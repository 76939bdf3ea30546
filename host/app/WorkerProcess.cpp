/*
 * Starts a worker process with posix_spawn, sends its output and errors to /dev/null and closes
 * every inherited descriptor above stderr. hasEnded polls waitpid without blocking and remembers
 * the end and its description in problem. stop waits up to a grace period, then sends SIGKILL and
 * waits blocking. The destructor stops with no grace.
 */
#include "WorkerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
juce::String describeStatus(int status)
{
    if (WIFEXITED(status))
        return "it exited with status " + juce::String(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "it was ended by signal " + juce::String(WTERMSIG(status)) + " (" +
               juce::String(strsignal(WTERMSIG(status))) + ")";
    return "it ended";
}
} // namespace

WorkerProcess::WorkerProcess(const juce::StringArray& arguments)
{
    // argv points into these strings, so the store must live until posix_spawn returns; argv ends
    // in a null pointer as exec requires.
    std::vector<std::string> argumentStore;
    for (const auto& argument : arguments)
        argumentStore.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : argumentStore)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Descriptor 1 is opened on /dev/null first, then duplicated onto 2, so both streams go
    // nowhere.
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    // The host's sockets (a hosted plug-in's web server among them), pipes and devices stay
    // with the host.
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);

    // The child starts with no blocked signals and the default action for those the host
    // ignores (a web server in the host ignores SIGPIPE).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t started = 0;
    // posix_spawn returns its error number instead of setting errno; argv[0] is used as a path,
    // with no search of PATH.
    const auto error = posix_spawn(&started, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);

    if (error == 0)
        processId = started;
    else
        problem = "it could not be started (" + juce::String(std::strerror(error)) + ")";
}

WorkerProcess::~WorkerProcess()
{
    stop(0);
}

bool WorkerProcess::hasEnded()
{
    // processId stays 0 after a failed spawn. Once reaped, ended keeps later calls from waiting on
    // a process id that may be reused.
    if (processId <= 0 || ended)
        return true;

    int status = 0;
    const auto result = waitpid(processId, &status, WNOHANG);
    if (result == 0)
        return false;

    ended = true;
    // Any nonzero result other than the pid, such as -1, is also taken as ended, with a plain
    // description.
    problem = result == processId ? describeStatus(status) : juce::String("it ended");
    return true;
}

void WorkerProcess::stop(int graceMs)
{
    // With graceMs 500 this polls every 5 ms for about half a second; with 0 it kills at once
    // unless the process already ended.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(graceMs);
    while (!hasEnded() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep(5);

    if (hasEnded())
        return;

    kill(processId, SIGKILL);
    int status = 0;
    // A blocking wait, retried when a signal interrupts it, so the killed child is reaped.
    while (waitpid(processId, &status, 0) < 0 && errno == EINTR)
    {
    }
    ended = true;
    problem = describeStatus(status);
}
