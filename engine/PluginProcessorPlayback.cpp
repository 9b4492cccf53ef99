#include "engine/PluginProcessor.h"
#include "engine/PreviewPlayer.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace tovarine
{

namespace
{
// Offline, a block waits at most this long for its clip to be rendered, however the build
// worker is held up, and gives up sooner when neither the render nor the decoding has moved
// for stallMs (a decode given up: the library closing); a clip that stalled so is not waited
// for again until it moves...
constexpr double offlineWaitLimitMs = 20000.0;
constexpr double offlineStallMs = 2000.0;
// ...polling this often.
constexpr auto offlinePollPeriod = std::chrono::microseconds (250);

// How far a clip's frames are final, to see whether a wait gets anywhere.
uint64_t progressOf (const BridgeAudioProcessor::PreviewClip* clip)
{
    if (clip == nullptr)
        return 0;

    const auto length = clip->audio.getNumSamples();
    const auto frames = clip->rendered.loadAll (length);
    return frames.complete ? ~(uint64_t) 0 : ((uint64_t) (uint32_t) frames.current.first << 32) + (uint64_t) frames.current.count;
}
} // namespace

// Pins the published clips for one block: each pointer is announced in audioHeld before it
// is confirmed as still published, so the releasing side can see it.
class BridgeAudioProcessor::AudioClipReader
{
public:
    explicit AudioClipReader (BridgeAudioProcessor& p) : processor (p) { pinAll(); }
    ~AudioClipReader() { release(); }

    // Offline waits let go of the clips meanwhile, so the worker can replace them.
    void release() noexcept
    {
        for (auto slot : { heldSource, heldPlayback, heldPrevious })
            processor.audioHeld[slot].store (nullptr, std::memory_order_release);
    }

    void pinAll() noexcept
    {
        clips.source = pin (processor.audioHeld[heldSource], processor.sourceClip.raw);
        clips.playback = pin (processor.audioHeld[heldPlayback], processor.playbackClip.raw);
        clips.previous = pin (processor.audioHeld[heldPrevious], processor.previousClip.raw);
    }

    Player::Clips clips;

private:
    static const PreviewClip* pin (std::atomic<const PreviewClip*>& slot, const std::atomic<const PreviewClip*>& published) noexcept
    {
        auto* clip = published.load();

        for (;;)
        {
            slot.store (clip);
            auto* now = published.load();

            if (now == clip)
                return clip;

            clip = now;
        }
    }

    BridgeAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (AudioClipReader)
};

// Audio thread. No allocation, lock or wait (but the bounded offline wait): the clips are
// pinned through atomics, commands arrive through a lock-free queue, and what the block
// shows of its state is stored at the end unless a command came in meanwhile (the
// command's own picture stands until the next block has applied it).
void BridgeAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();

    const auto n = buffer.getNumSamples();

    if (n <= 0)
        return;

    volumeSmoother.setTargetValue (previewVolume.load());
    const auto startGain = volumeSmoother.getCurrentValue();
    volumeSmoother.skip (n);
    const auto gainStep = (volumeSmoother.getCurrentValue() - startGain) / (float) n;

    // Host snapshot.
    Player::Host host;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto tempo = position->getBpm(); tempo.hasValue() && std::isfinite (*tempo))
                host.bpm = *tempo;

            if (const auto quarterNotes = position->getPpqPosition(); quarterNotes.hasValue() && std::isfinite (*quarterNotes))
            {
                host.ppq = *quarterNotes;
                host.ppqUsable = true;
            }

            host.playing = position->getIsPlaying();
            host.positionValid = true;
        }
    }

    hostPositionValid.store (host.positionValid);
    hostBpm.store (host.bpm);
    hostPpqPosition.store (host.ppq);
    hostIsPlaying.store (host.playing);
    hostBlockMs.store (juce::Time::getMillisecondCounterHiRes());

    const auto offline = isNonRealtime();
    offlineMode.store (offline);

    const auto stamp = commandStamp.load (std::memory_order_acquire);
    AudioClipReader pinned (*this);

    if (offline)
        waitForSettledClips (pinned, host.bpm);

    player->takeOver (pinned.clips);

    // The commands given since the last block, in order, as the host was when they were given.
    Command command;

    while (commands.pop (command))
        player->apply (command);

    player->followTransport (host);
    player->render (buffer, startGain, gainStep);

    audibleClip.store (player->audible(), std::memory_order_relaxed);
    settledClip.store (player->settled(), std::memory_order_relaxed);

    // Shown, unless a command came in since the block read the state.
    auto expected = stamp;

    if ((stamp & 3u) == 0 && commandStamp.compare_exchange_strong (expected, stamp | 1u, std::memory_order_acq_rel))
    {
        const auto& state = player->state();
        const auto* clip = pinned.clips.playback;
        playPosition.store (state.position);
        playProgress.store (clip != nullptr && clip->audio.getNumSamples() > 0
                                ? juce::jlimit (0.0, 1.0, state.position / (double) clip->audio.getNumSamples())
                                : 0.0);
        previewPlaying.store (state.sounding);
        previewActive.store (state.active);
        waitingForStart.store (state.waiting);
        nextStartBeat.store (state.nextStart);
        commandStamp.store (stamp, std::memory_order_release);
    }
}

void BridgeAudioProcessor::waitForSettledClips (AudioClipReader& pinned, double bpm)
{
    // Nothing to wait for when nothing plays or is about to.
    if (! buildWorker->isRunning() || (! player->state().active && commands.isEmpty()))
        return;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto movedAt = start;
    auto asked = false;
    Stall seen;

    for (;;)
    {
        const auto* source = pinned.clips.source;
        const auto* playback = pinned.clips.playback;

        if (source == nullptr || playback == nullptr)
            return;

        const BuildSpec wanted { tempoSyncEnabled.load() && source->isLoop ? bpm : 0.0, requestedPitch.load() };
        const auto specApplied = specMatchesApplied (wanted);

        if (specApplied && ! playback->rendered.isProvisional() && playback->rendered.isComplete())
            return;

        const Stall now { playback, progressOf (playback), progressOf (source), framesRendered.load() };
        const auto ms = juce::Time::getMillisecondCounterHiRes();

        if (now != seen)
        {
            seen = now;
            movedAt = ms;
        }

        if (closing.load() || ms - start > offlineWaitLimitMs || now == offlineStall)
            return;

        if (ms - movedAt > offlineStallMs)
        {
            offlineStall = now;
            return;
        }

        // The worker looks for requests every millisecond while the host renders offline.
        if (! specApplied && ! asked)
        {
            wantedHostTempo.store (bpm);
            buildRequests.fetch_add (1);
            asked = true;
        }

        pinned.release();
        std::this_thread::sleep_for (offlinePollPeriod);
        pinned.pinAll();
    }
}

} // namespace tovarine
