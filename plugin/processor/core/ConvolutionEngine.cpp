/*
 * Loads filter files into one convolution slot, where the newest request always wins. loadFile and
 * prepareToPlay go through request(), which retires the previous newest Request and starts an
 * attempt. build() reads the file on the context's load queue under a stop flag and posts finish()
 * to the message thread. finish() installs the result unless the request was replaced or
 * restarted. end() tells the listeners, then the request's callback, once per request. The mutex
 * guards newest, loadedFile and each request's attempt, and clearing or a config load retires the
 * pending request the same way.
 */
#include "ConvolutionEngine.h"

/** One request to load a file into the slot. */
struct ConvolutionEngine::Request
{
    Request(juce::File fileToLoad, LoadDone doneToCall)
        : file(std::move(fileToLoad)), done(std::move(doneToCall))
    {
    }

    const juce::File file;
    const LoadDone done;
    std::shared_ptr<zavo::StopFlag> attempt; // the flag of the attempt under way; guarded by mutex
    bool ended = false;                      // the listeners have been told; message thread
};

namespace
{
juce::String replacedMessage(const juce::File& file)
{
    return "Not loaded: " + file.getFileName() + " - a newer load into this slot came first";
}

juce::String clearedMessage(const juce::File& file)
{
    return "Not loaded: " + file.getFileName() + " - the slot was cleared first";
}
} // namespace

ConvolutionEngine::ConvolutionEngine(Context contextToUse, size_t index)
    : context(std::move(contextToUse)), slotIndex(index), player(context.samplesProcessed),
      loader(context.formatManager, index)
{
}

ConvolutionEngine::~ConvolutionEngine() = default;

void ConvolutionEngine::setParameters(juce::AudioParameterFloat* gain, juce::AudioParameterChoice* reqPhase,
                                      juce::AudioParameterFloat* reqAtten,
                                      juce::AudioParameterFloat* reqTransBand)
{
    gainParam = gain;
    loader.setParameters(reqPhase, reqAtten, reqTransBand);
}

zavo::SlotSetup ConvolutionEngine::currentSetup() const
{
    auto setup = player.getSetup();
    setup.processingRate = context.processingRate();
    setup.numInputChannels = context.numInputChannels();
    return setup;
}

void ConvolutionEngine::loadFile(const juce::File& file, LoadDone done)
{
    // Files the slot does not take are dropped without calling done, so their done is never
    // called.
    if (!takesFile(file))
        return;
    const std::scoped_lock lock(mutex);
    request(file, std::move(done));
}

// Both callers hold the mutex when they call this.
void ConvolutionEngine::request(const juce::File& file, LoadDone done)
{
    // Told before the new request can end, so that the listeners hear of the loads in the
    // order they were asked for.
    if (auto replaced = std::exchange(newest, nullptr))
    {
        // Setting the old flag makes its build stop or drop its result, and the posted end reports
        // the replacement.
        replaced->attempt->set();
        juce::MessageManager::callAsync(
            [engine = self, replaced]
            {
                // The end runs only while engine.get() still yields the slot.
                if (auto* slot = engine.get())
                    slot->end(*replaced, {LoadEnd::Kind::replaced, replacedMessage(replaced->file), {}});
            });
    }
    newest = std::make_shared<Request>(file, std::move(done));
    startAttempt(newest);
}

void ConvolutionEngine::startAttempt(const std::shared_ptr<Request>& request)
{
    // A restart stops the attempt under way first, so per request only the latest attempt can
    // match in finish().
    if (request->attempt != nullptr)
        request->attempt->set();
    auto attempt = std::make_shared<zavo::StopFlag>(context.loads.getStopFlag());
    request->attempt = attempt;
    context.loads.add([this, request, attempt] { build(request, attempt); });
}

void ConvolutionEngine::build(const std::shared_ptr<Request>& request,
                              const std::shared_ptr<zavo::StopFlag>& attempt)
{
    // Skips the read when the attempt was stopped while it was still queued.
    if (attempt->isSet())
        return;
    auto built = loader.read(request->file, currentSetup(), player.getCompensation(), attempt.get());
    // Replaced, started again or the instance is closing: whoever set the flag tells.
    if (attempt->isSet())
        return;
    juce::MessageManager::callAsync(
        [engine = self, request, attempt, built = std::move(built)]
        {
            if (auto* slot = engine.get())
                slot->finish(request, attempt, built);
        });
}

void ConvolutionEngine::finish(const std::shared_ptr<Request>& request,
                               const std::shared_ptr<zavo::StopFlag>& attempt,
                               const tl::expected<std::shared_ptr<zavo::PreparedSet>, juce::String>& built)
{
    LoadEnd how;
    {
        const std::scoped_lock lock(mutex);
        if (request != newest || request->attempt != attempt)
            return; // replaced, or started again since this attempt began
        if (built && !player.install(**built))
        {
            // Built for a setup the slot no longer has: built again, for the one it has.
            startAttempt(request);
            return;
        }
        // Clearing newest before end() makes isLoading() false by the time the listeners and done
        // run.
        newest.reset();
        if (built)
        {
            loadedFile = player.getSet().file;
            how = {LoadEnd::Kind::loaded, {}, loadedFile};
        }
        else
        {
            // The slot keeps what it held; a preparation may have left it silent.
            player.reopen();
            how = {LoadEnd::Kind::failed, built.error(), {}};
        }
    }
    // The listeners and done are called after the lock is released.
    end(*request, how);
}

void ConvolutionEngine::end(Request& request, const LoadEnd& how)
{
    // Only the first end of a request reaches the listeners and done.
    if (std::exchange(request.ended, true))
        return;
    if (how.kind == LoadEnd::Kind::loaded)
        notifyListenersOfLoad();
    else
        listeners.call([&how](Listener& listener) { listener.fileLoadFailed(how.message); });
    // done runs after the listeners, so their reactions come first.
    if (request.done)
        request.done(how);
}

void ConvolutionEngine::clearLoadedImpulse()
{
    std::shared_ptr<Request> replaced;
    {
        const std::scoped_lock lock(mutex);
        // The pending request is stopped and the slot emptied under one lock.
        replaced = std::exchange(newest, nullptr);
        if (replaced != nullptr)
            replaced->attempt->set();
        loadedFile = juce::File();
        player.clear();
    }
    // The cleared request is ended directly here, not posted, and the clear itself is reported
    // after it.
    if (replaced != nullptr)
        end(*replaced, {LoadEnd::Kind::replaced, clearedMessage(replaced->file), {}});
    // fileCleared is told even when the slot held nothing.
    listeners.call([this](Listener& listener) { listener.fileCleared(slotIndex); });
}

void ConvolutionEngine::loadFromConfigFile(CFGFile&& newSet)
{
    // The set is built synchronously on the calling thread, with no stop flag.
    const auto built = loader.build(std::move(newSet), currentSetup(), player.getCompensation(), nullptr);
    std::shared_ptr<Request> replaced;
    {
        const std::scoped_lock lock(mutex);
        replaced = std::exchange(newest, nullptr);
        if (replaced != nullptr)
            replaced->attempt->set();
        // When install refuses the set, loadedFile keeps its previous value.
        if (player.install(*built))
            loadedFile = player.getSet().file;
    }
    if (replaced != nullptr)
        end(*replaced, {LoadEnd::Kind::replaced, replacedMessage(replaced->file), {}});
}

void ConvolutionEngine::notifyListenersOfLoad()
{
    listeners.call([this](Listener& listener) { listener.fileLoaded(player.getSet()); });
}

void ConvolutionEngine::prepareToPlay(double newSampleRate, int newBlockSize, int newNumChannels)
{
    // The player is prepared for the new setup before the lock is taken. A pending request is then
    // built again for that setup, or the loaded file is requested again with no callback.
    player.prepare(newSampleRate, newBlockSize, newNumChannels);

    const std::scoped_lock lock(mutex);
    if (newest != nullptr)
        startAttempt(newest);
    else if (loadedFile != juce::File())
        request(loadedFile, {});
    // else: stays silent until its next load or clear
}

juce::File ConvolutionEngine::getLoadedFile() const
{
    const std::scoped_lock lock(mutex);
    return loadedFile;
}

juce::File ConvolutionEngine::getRequestedFile() const
{
    const std::scoped_lock lock(mutex);
    // While a load is pending this gives its file, and otherwise the loaded one.
    return newest != nullptr ? newest->file : loadedFile;
}

bool ConvolutionEngine::isLoading() const
{
    const std::scoped_lock lock(mutex);
    // A request stays newest from request() until finish, clearLoadedImpulse, loadFromConfigFile
    // or a newer request takes it.
    return newest != nullptr;
}
