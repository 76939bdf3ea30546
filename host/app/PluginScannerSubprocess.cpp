#include "PluginScannerSubprocess.h"

#include "ScanMessages.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Why a pipe at path is not one this worker may trust, or nothing when it is: only a folder of
    this user's that nobody else can enter keeps others from sending requests through it. */
juce::String checkPipeFolder(const juce::String& path)
{
    if (!juce::File::isAbsolutePath(path))
        return "the pipe \"" + path + "\" is not an absolute path";

    const auto folder = juce::File(path).getParentDirectory().getFullPathName();
    struct stat info
    {
    };
    if (lstat(folder.toRawUTF8(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "the pipe's folder " + folder + " does not exist";
    if (info.st_uid != getuid() || (info.st_mode & 077) != 0)
        return "the pipe's folder " + folder + " is open to other users";
    return {};
}
} // namespace

PluginScannerSubprocess::PluginScannerSubprocess()
{
    scanFormats.addDefaultFormats();
}

PluginScannerSubprocess::~PluginScannerSubprocess()
{
    connection.reset();
    cancelPendingUpdate();
}

bool PluginScannerSubprocess::connect(const juce::String& pipePath, int timeoutMs, juce::String& problem)
{
    problem = checkPipeFolder(pipePath);
    if (problem.isNotEmpty())
        return false;

    connection = ScanConnection::join(pipePath, *this, timeoutMs);
    if (connection == nullptr)
    {
        problem = "the pipe " + pipePath + " could not be opened";
        return false;
    }
    return true;
}

void PluginScannerSubprocess::messageReceived(const juce::MemoryBlock& message)
{
    if (message.isEmpty())
        return;

    const std::scoped_lock guard(requestLock);
    if (auto types = doScan(message); !types.isEmpty())
    {
        sendReply(types);
        return;
    }
    pendingRequests.push_back(message);
    triggerAsyncUpdate();
}

void PluginScannerSubprocess::handleAsyncUpdate()
{
    for (;;)
    {
        const std::scoped_lock guard(requestLock);
        if (pendingRequests.empty())
            return;
        sendReply(doScan(pendingRequests.front()));
        pendingRequests.pop_front();
    }
}

juce::OwnedArray<juce::PluginDescription> PluginScannerSubprocess::doScan(const juce::MemoryBlock& message)
{
    juce::OwnedArray<juce::PluginDescription> found;
    const auto request = ScanMessages::decodeRequest(message);
    if (!request.has_value())
        return found;

    juce::PluginDescription description;
    description.fileOrIdentifier = request->fileOrIdentifier;
    description.uniqueId = description.deprecatedUid = 0;

    for (auto* format : scanFormats.getFormats())
    {
        if (format->getName() != request->formatName)
            continue;
        if (juce::MessageManager::getInstance()->isThisTheMessageThread() ||
            format->requiresUnblockedMessageThreadDuringCreation(description))
            format->findAllTypesForFile(found, request->fileOrIdentifier);
        break;
    }
    return found;
}

void PluginScannerSubprocess::sendReply(const juce::OwnedArray<juce::PluginDescription>& types)
{
    if (connection != nullptr)
        connection->send(ScanMessages::encodeReply(types));
}

void PluginScannerSubprocess::connectionEnded()
{
    // Nothing of the worker's needs saving; a plug-in hanging on the message thread must not
    // keep it (and whatever the plug-in runs, a web server included) alive.
    std::_Exit(0);
}
