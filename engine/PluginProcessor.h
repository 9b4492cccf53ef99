#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/CommandQueue.h"
#include "engine/RenderedFrames.h"
#include "engine/WorkerThread.h"
#include "service/BackgroundJobs.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tovarine
{

// The object that lives as long as the plug-in instance: it plays previews into
// the host's mix and persists the preview volume with the host project.
class BridgeAudioProcessor : public juce::AudioProcessor,
                             private juce::Timer
{
public:
    // Decoded preview audio. Immutable once published to the audio thread, apart from a clip
    // still being decoded or rendered: only its frames outside `rendered` change, and nobody
    // reads those.
    struct PreviewClip
    {
        juce::AudioBuffer<float> audio;
        double sampleRate = 44100.0;
        double bpm = 0.0;
        bool isLoop = false;
        bool isOneShot = false;
        RenderedFrames rendered; // complete unless still being decoded or rendered
    };

    // The host's transport as the last audio block saw it, and when (millisecond counter).
    struct HostSnapshot
    {
        double ppq = 0.0;
        double bpm = 120.0;
        bool playing = false;
        bool valid = false;
        double atMs = 0.0;

        // The host's position in beats at `nowMs`, projected at its tempo while it plays.
        double beatsAt (double nowMs) const;
    };

    // Handed from a decoding thread to the message thread. `playback` is `source` itself
    // or a copy stretched for host tempo `tempo` (0: not stretched) and transposed by `pitch`.
    struct PreparedPreview
    {
        std::shared_ptr<const PreviewClip> source;
        std::shared_ptr<const PreviewClip> playback;
        double tempo = 0.0;
        int pitch = 0;
    };

    BridgeAudioProcessor();
    ~BridgeAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using AudioProcessor::processBlock;
    // Audio thread.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    // Any host thread: these touch only the atomic preview volume.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Preview transport. Message thread. None of these builds a clip: what must be stretched
    // or transposed is rendered by the build worker, and plays as it is rendered. Each is a
    // command the audio thread applies, in order, at the start of its next block (the state
    // read below shows its effect at once).
    bool installPreview (PreparedPreview prepared);
    void playPreview();
    void pausePreview();
    void stopPreview();
    void clearPreview();
    void seekPreview (double proportion);
    double getPreviewProgress() const;
    void setPreviewVolume (float volume);

    // Tempo sync. Message thread; returns at once. A clip for the new tempo is rendered by
    // the build worker; requests made meanwhile coalesce to the newest.
    void updatePreviewTempo (double hostTempo);
    void setTempoSyncEnabled (bool enabled);
    void setOneShotPattern (int pattern);

    // Whether the tempo moved by a tenth of a BPM or more (or is not a number): smaller
    // moves, host jitter, never rebuild a preview. Any thread.
    static bool isTempoChange (double from, double to);

    // Any thread: touches nothing but its arguments, and builds the whole clip before it
    // returns (the window prepares the next rows' previews with it). Returns `source`
    // itself when nothing is to be done or the stretcher fails, empty only for an empty source.
    static std::shared_ptr<const PreviewClip> makeTempoSyncedClip (const std::shared_ptr<const PreviewClip>& source,
                                                                  double hostTempo,
                                                                  int semitones);

    // Transposition. Message thread; returns at once, as updatePreviewTempo.
    void requestPreviewPitch (int semitones);
    void resetPreviewPitch();

    // Any thread: a clip for the tempo and transposition asked for is still being planned
    // or rendered, or has not settled on its whole render yet (tests and benchmarks wait for it).
    bool isPreviewBuilding() const;

    // Message thread: clips a window no longer wants, freed by the build worker rather than
    // on the host's interface thread.
    void dropPrepared (PreparedPreview prepared);

    // Any thread.
    HostSnapshot hostSnapshot() const;

    // Ramps: every start mid-sound, stop, pause, clear, seek, host jump and transport stop
    // fades over this long; a newer render takes over from the sound heard over
    // handOverSeconds.
    static constexpr double rampSeconds = 0.005;
    static constexpr double handOverSeconds = 0.01;

    // Largest decoded or stretched clip, in bytes of sample data.
    static constexpr size_t maximumClipBytes = 134217728;

    // One-shot repeat grids, in host beats. nextGridPoint is strictly after `position`;
    // gridPointAtOrAfter lets a point exactly at `position` count.
    static double patternInterval (int pattern);
    static double patternOffset (int pattern);
    static double nextGridPoint (int pattern, double position);
    static double gridPointAtOrAfter (int pattern, double position);

    // The clip the audio thread plays now (message thread; for the window and tests).
    std::shared_ptr<const PreviewClip> getPlaybackClip() const;

    // Work that belongs to this instance rather than to one of its windows (a download
    // goes on when its window closes); cancelled when the instance goes.
    BackgroundJobs instanceJobs;

    // Read by the window (any thread).
    std::atomic<double> hostBpm { 120.0 };
    std::atomic<double> hostPpqPosition { 0.0 };
    std::atomic<bool> hostIsPlaying { false };
    std::atomic<bool> hostPositionValid { false };
    std::atomic<bool> hostWasPlaying { false };
    std::atomic<double> currentSampleRate { 44100.0 };
    // Where the preview plays, as of the last audio block or command: frames of the playback
    // clip, and the proportion of it.
    std::atomic<double> playPosition { 0.0 };
    std::atomic<double> playProgress { 0.0 };
    std::atomic<float> previewVolume { 1.0f };

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> volumeSmoother { 1.0f };

public:
    std::atomic<bool> previewPlaying { false };
    std::atomic<bool> previewActive { false };
    std::atomic<bool> waitingForStart { false };
    std::atomic<double> nextStartBeat { 0.0 };
    std::atomic<bool> tempoSyncEnabled { true };
    std::atomic<int> oneShotPattern { 0 };
    std::atomic<double> appliedTempo { 0.0 };
    std::atomic<int> requestedPitch { 0 };
    std::atomic<int> appliedPitch { 0 };
    // The host tempo the newest rebuild request was made for.
    std::atomic<double> wantedHostTempo { 120.0 };

private:
    // A published clip. Other threads own it through `owner` (guarded by clipOwnerMutex);
    // the audio thread reads only `raw`, announcing what it holds in audioHeld, because
    // the standard atomic shared-pointer functions take a pooled mutex in libstdc++.
    struct ClipSlot
    {
        std::shared_ptr<const PreviewClip> owner;
        std::atomic<const PreviewClip*> raw { nullptr };
    };

    // Pins the three published clips for one audio block (audio thread, lock-free).
    class AudioClipReader;

    // The preview's playback on the audio thread: its state, what it sounds and what still
    // fades out (PreviewPlayer.cpp).
    class Player;

    // Brackets a command from another thread, so that an audio block storing what it shows
    // of its state does not write it back over the command's.
    class CommandScope;

    enum class CommandType : uint8_t
    {
        play,
        pause,
        stop,
        clear,
        install,
        seek,      // value: proportion of the clip
        disarm,    // tempo sync switched
        pattern,   // value: the new one-shot pattern
        release
    };

    struct Command
    {
        CommandType type = CommandType::play;
        double value = 0.0;
    };

    // Caller holds a CommandScope. Commands the queue cannot take yet (the audio thread has
    // not run for a while) wait, in order, for the next command or the timer to pass them on.
    void sendCommand (CommandType type, double value = 0.0);
    void passOnWaitingCommands();

    // Clips the audio thread holds from one block to the next: the clip it follows and the
    // one covering it, and those still fading out.
    static constexpr int maxTails = 4;
    enum HeldSlot
    {
        heldSource,
        heldPlayback,
        heldPrevious,
        heldLine,
        heldCover,
        heldTails,
        heldCount = heldTails + maxTails
    };

    // What a clip is built for: host tempo (0: not stretched) and transposition.
    struct BuildSpec
    {
        double tempo = 0.0;
        int pitch = 0;
    };

    struct BuildPlan
    {
        std::shared_ptr<const PreviewClip> source;
        std::shared_ptr<PreviewClip> target; // published as the playback clip, being rendered
        BuildSpec spec;
        uint64_t request = 0;
        double publishedMs = 0.0; // when the target was published (millisecond counter)
        int first = 0;            // the frame the render starts from
        // A whole render replacing this provisional playback clip once done (not published
        // until then).
        std::shared_ptr<const PreviewClip> settles;
    };

    std::shared_ptr<const PreviewClip> loadClip (const ClipSlot& slot) const;
    void publishClip (ClipSlot& slot, std::shared_ptr<const PreviewClip> clip);
    void releaseRetiredClips();
    void freeUnusedClips();
    void timerCallback() override;

    // The spec wanted now for `source`, from the tempo sync, tempo and pitch asked for.
    BuildSpec wantedSpec (const PreviewClip& source) const;
    bool specMatchesApplied (const BuildSpec& spec) const;
    // An empty clip for `spec` whose frames the worker renders; null when the source serves
    // as it is (no change, too large, or out of memory).
    static std::shared_ptr<PreviewClip> makeClipFor (const PreviewClip& source, const BuildSpec& spec);

    // Message thread or build worker, with clipBuildLock held. Publishes `clip` as the playback
    // clip for `spec`, handing over from the clip heard now.
    void publishPlayback (std::shared_ptr<const PreviewClip> clip, const BuildSpec& spec);
    void requestBuild();

    // Build worker (PluginProcessorBuild.cpp).
    void runBuilds();
    BuildPlan planBuild();
    void renderPlan (const BuildPlan& plan);
    bool isSuperseded (const BuildPlan& plan, const PreviewClip& target) const;
    int renderedAheadOfPlayback (const PreviewClip& target) const;
    // Where a render of `target` should start so that its first frames are where the
    // preview will be heard: at the host's place in a loop held to its beats, else where
    // the preview plays (from the start when the host renders offline).
    int renderStartFor (const PreviewClip& target, const PreviewClip& source) const;
    int workerWaitMs() const;

    // Audio thread, offline only: waits until the clip that settles for this tempo and
    // transposition is rendered whole, or a bounded time has passed.
    void waitForSettledClips (AudioClipReader& clips, double bpm);

    // Where an offline wait last found the render and decoding not moving (audio thread).
    struct Stall
    {
        const PreviewClip* playback = nullptr;
        uint64_t playbackFrames = 0, sourceFrames = 0, rendered = 0;

        bool operator== (const Stall& other) const noexcept
        {
            return playback == other.playback && playbackFrames == other.playbackFrames && sourceFrames == other.sourceFrames
                && rendered == other.rendered;
        }

        bool operator!= (const Stall& other) const noexcept { return ! (*this == other); }
    };

    Stall offlineStall;

    ClipSlot sourceClip;
    ClipSlot playbackClip;
    // The clip heard before the playback clip took over; it covers what the playback clip
    // has not rendered yet, and is dropped once that one is complete and heard alone.
    ClipSlot previousClip;
    juce::CriticalSection clipBuildLock; // held briefly, never while rendering

    // Replaced clips wait here until the audio thread no longer holds them, so the audio
    // thread never frees one; it announces in audioHeld the clips it pins for a block and
    // those it keeps from one block to the next (HeldSlot), so no new clip can take their
    // address meanwhile.
    mutable std::mutex clipOwnerMutex;
    std::vector<std::shared_ptr<const PreviewClip>> retiredClips;
    std::vector<std::shared_ptr<const PreviewClip>> unusedClips; // for the build worker to free
    std::atomic<const PreviewClip*> audioHeld[heldCount] {};

    // Commands for the audio thread. Bit 0 of commandStamp: the audio block is storing what
    // it shows of its state; bit 1: a command is being given; the rest counts commands.
    CommandQueue<Command, 256> commands;
    std::vector<Command> waitingCommands; // guarded by CommandScope
    std::atomic<uint32_t> commandStamp { 0 };
    std::unique_ptr<Player> player; // audio thread (and prepareToPlay)

    // Written by the audio thread after each block: the clip that dominated it, the playback
    // clip once it is heard alone, when the block ran, and whether the host renders offline.
    std::atomic<const PreviewClip*> audibleClip { nullptr };
    std::atomic<const PreviewClip*> settledClip { nullptr };
    std::atomic<double> hostBlockMs { 0.0 };
    std::atomic<bool> offlineMode { false };

    // Frames the worker has rendered, counted (an offline wait sees it getting on, even with
    // a render not published yet).
    std::atomic<uint64_t> framesRendered { 0 };

    // Rebuild requests, counted; the worker has dealt with those up to buildsDone.
    std::atomic<uint64_t> buildRequests { 0 };
    std::atomic<uint64_t> buildsDone { 0 };
    std::atomic<bool> closing { false };
    // A playback clip published by installPreview that the worker has yet to render, and a
    // provisional one whose whole render failed, heard as it is (guarded by clipBuildLock).
    std::shared_ptr<PreviewClip> pendingClip;
    std::weak_ptr<const PreviewClip> unsettledClip;

    // Renders stretched and transposed clips, and frees the clips nobody uses any more.
    // Started last and stopped first: it uses everything above. A thread of this instance's
    // own rather than a background job, so the destructor can wait for it alone (at most
    // one stretcher block).
    std::unique_ptr<WorkerThread> buildWorker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgeAudioProcessor)
};

class BridgeAudioProcessor::CommandScope
{
public:
    explicit CommandScope (BridgeAudioProcessor& p) : stamp (p.commandStamp)
    {
        auto current = stamp.load (std::memory_order_acquire);

        for (;;)
        {
            // Waits only while an audio block stores its few atomics, or another command runs.
            if ((current & 3u) == 0 && stamp.compare_exchange_weak (current, current | 2u, std::memory_order_acq_rel))
                break;

            std::this_thread::yield();
            current = stamp.load (std::memory_order_acquire);
        }

        claimed = current;
    }

    ~CommandScope() { stamp.store (claimed + 4u, std::memory_order_release); }

private:
    std::atomic<uint32_t>& stamp;
    uint32_t claimed = 0;

    JUCE_DECLARE_NON_COPYABLE (CommandScope)
};

} // namespace tovarine
