/*
 * Checks the processor's bypassState in four ways. setBypass stores the requested value and always
 * tells value listeners. A slot with more than two paths locks bypass off and tells the permission
 * listeners. Slot events reach value listeners only while the raw value is on. A listener removed
 * during a call from another thread is never called again. The fixture registers a ValueRecorder
 * and a PermissionRecorder in SetUp and removes them in TearDown, so every test reads what both
 * heard.
 */
#include "ProcessorTestSupport.h"

#include <thread>

using namespace zavo::test;

namespace
{
struct ValueRecorder : juce::AudioProcessorParameter::Listener
{
    // Keeps every (index, value) pair in arrival order, duplicates included.
    void parameterValueChanged(int index, float value) override { values.emplace_back(index, value); }
    void parameterGestureChanged(int, bool) override {}
    std::vector<std::pair<int, float>> values;
};

struct PermissionRecorder : zavo::BypassChangeEnabledListener
{
    // Counts calls only; the new permission itself is read from bypassState.
    void onBypassChangeEnabledChanged() override { ++calls; }
    int calls = 0;
};

class BypassStateTest : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        processor->bypassState.addValueChangedListener(&values);
        processor->bypassState.addBypassChangeEnabledListener(&permission);
    }
    void TearDown() override
    {
        processor->bypassState.removeValueChangedListener(&values);
        processor->bypassState.removeBypassChangeEnabledListener(&permission);
    }

    /** Installs a set of the given number of paths into a slot, as a ".cfg" reader would. */
    void installPaths(size_t slot, int numPaths)
    {
        // Each path p feeds input p to output p at gain 1 with a two-sample unit impulse, so
        // numPaths alone decides how many paths the slot holds.
        CFGFile set;
        set.file = folder.getChildFile("multi.cfg");
        set.sampleRate = rate;
        set.numInputs = numPaths;
        set.numOutputs = numPaths;
        for (int p = 0; p < numPaths; ++p)
        {
            CFGAudioFile path;
            path.channelIndex = p;
            path.inputs = {{p, 1.0f}};
            path.outputs = {{p, 1.0f}};
            path.impulse = makeBuffer({{1.0f, 0.0f}});
            set.paths.push_back(std::move(path));
        }
        auto& engine = *processor->engines[slot];
        // Installed straight into the engine and then announced, which is how the bypass state in
        // the lock test learns the path count without a file being read.
        engine.loadFromConfigFile(std::move(set));
        engine.notifyListenersOfLoad();
    }

    int bypassIndex() const { return processor->bypassState.getParameter().getParameterIndex(); }

    ValueRecorder values;
    PermissionRecorder permission;
};
} // namespace

TEST_F(BypassStateTest, SetBypassStoresTheWishAndAlwaysTellsTheValueListeners)
{
    auto& bypass = processor->bypassState;
    // The bypass parameter has index 0, the index every recorded pair below carries.
    EXPECT_EQ(bypassIndex(), 0);
    EXPECT_FALSE(bypass.isBypassed());

    bypass.setBypass(true);
    EXPECT_TRUE(bypass.isBypassed());
    EXPECT_TRUE(bypass.getParameter().get());

    bypass.setBypass(true); // no change, still told
    EXPECT_EQ(values.values, (std::vector<std::pair<int, float>>{{0, 1.0f}, {0, 1.0f}}));
    EXPECT_EQ(permission.calls, 0);
}

TEST_F(BypassStateTest, MoreThanTwoPathsLockBypassOff)
{
    auto& bypass = processor->bypassState;
    const auto impulse = makeImpulse(16, 1, 0.5f);
    EXPECT_TRUE(loadAndWait(*processor->engines[1], writeStereoWav("two.wav", impulse, impulse)));
    EXPECT_TRUE(bypass.isBypassChangeEnabled()) << "two paths never lock";

    bypass.setBypass(true);
    values.values.clear();
    permission.calls = 0;

    // Three paths lock bypass: the effective state reads off and value listeners hear 0, while the
    // stored raw value stays true.
    installPaths(3, 3);
    EXPECT_FALSE(bypass.isBypassChangeEnabled());
    EXPECT_FALSE(bypass.isBypassed());
    EXPECT_TRUE(bypass.getParameter().get()) << "the lock never changes the raw value";
    EXPECT_EQ(values.values, (std::vector<std::pair<int, float>>{{0, 0.0f}}));
    EXPECT_EQ(permission.calls, 1);

    values.values.clear();
    bypass.setBypass(false); // ignored while locked: nothing changes, nobody is told
    EXPECT_TRUE(bypass.getParameter().get());
    EXPECT_TRUE(values.values.empty());

    // Clearing the three-path slot lifts the lock, so the stored true takes effect again and
    // listeners hear 1.
    processor->engines[3]->clearLoadedImpulse();
    EXPECT_TRUE(bypass.isBypassed());
    EXPECT_EQ(values.values, (std::vector<std::pair<int, float>>{{0, 1.0f}}));
    EXPECT_EQ(permission.calls, 2);
}

TEST_F(BypassStateTest, EngineEventsTellValueListenersOnlyWhileTheRawValueIsOn)
{
    const auto impulse = makeImpulse(16, 1, 0.5f);
    const auto file = writeStereoWav("a.wav", impulse, impulse);

    // A missing file still completes its load as a failure. So three events reach the permission
    // listener while the raw value is off, and none reaches the value listeners.
    EXPECT_TRUE(loadAndWait(*processor->engines[0], file));
    EXPECT_TRUE(loadAndWait(*processor->engines[0], folder.getChildFile("missing.wav")));
    processor->engines[0]->clearLoadedImpulse();
    EXPECT_TRUE(values.values.empty());
    EXPECT_EQ(permission.calls, 3) << "load, failed load and clear";

    setParameter("Bypass", 1.0f); // the host's change reaches only the parameter's own listeners
    EXPECT_TRUE(values.values.empty());
    // With the raw value now on, a load makes the state report its value, 1, to value listeners.
    EXPECT_TRUE(loadAndWait(*processor->engines[0], file));
    EXPECT_EQ(values.values, (std::vector<std::pair<int, float>>{{0, 1.0f}}));
}

TEST_F(BypassStateTest, ARemovedListenerIsNeverCalledAgainFromAnotherThread)
{
    // A web worker walks the list while the message thread removes a listener and deletes it.
    struct SlowListener : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float) override
        {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (deleted)
                called_after_delete = true;
            inside = false;
        }
        void parameterGestureChanged(int, bool) override {}
        std::atomic<bool> inside{false}, deleted{false}, called_after_delete{false};
    } slow;

    processor->bypassState.addValueChangedListener(&slow);
    // setBypass on the worker calls slow, which sleeps 50 ms inside the call.
    std::thread worker([&] { processor->bypassState.setBypass(true); });
    while (!slow.inside)
        std::this_thread::yield();
    // Removed while the worker is inside the call. The callback checks deleted only after its
    // sleep, so called_after_delete stays false only if removal waits for the running call to end
    // and the later setBypass no longer reaches slow.
    processor->bypassState.removeValueChangedListener(&slow);
    slow.deleted = true; // from here on, calling it would touch a dead object
    worker.join();
    processor->bypassState.setBypass(false);
    EXPECT_FALSE(slow.called_after_delete);
}
