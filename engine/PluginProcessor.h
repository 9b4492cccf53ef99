#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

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
    // or transposed is rendered by the build worker, and plays as it is rendered.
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
    // or rendered (tests and benchmarks wait for it).
    bool isPreviewBuilding() const;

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
    std::atomic<double> playPosition { 0.0 };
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

    // Brackets a command from the message thread or the build worker, so that an audio
    // block running meanwhile does not write its older idea of the state back over it.
    class CommandScope;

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
    };

    std::shared_ptr<const PreviewClip> loadClip (const ClipSlot& slot) const;
    void publishClip (ClipSlot& slot, std::shared_ptr<const PreviewClip> clip);
    void releaseRetiredClips();
    void freeUnusedClips();
    void timerCallback() override;
    double progressOf (const PreviewClip* clip) const;

    // The spec wanted now for `source`, from the tempo sync, tempo and pitch asked for.
    BuildSpec wantedSpec (const PreviewClip& source) const;
    bool specMatchesApplied (const BuildSpec& spec) const;
    // An empty clip for `spec` whose frames the worker renders; null when the source serves
    // as it is (no change, too large, or out of memory).
    static std::shared_ptr<PreviewClip> makeClipFor (const PreviewClip& source, const BuildSpec& spec);

    // Message thread or build worker, with clipBuildLock held. Publishes `clip` as the playback
    // clip for `spec`, at the same relative place, handing over from the clip heard now.
    void publishPlayback (std::shared_ptr<const PreviewClip> clip, const BuildSpec& spec);
    void requestBuild (bool restart = false);

    // Build worker (PluginProcessorBuild.cpp).
    void runBuilds();
    BuildPlan planBuild();
    void renderPlan (const BuildPlan& plan);
    bool isSuperseded (const BuildPlan& plan, const PreviewClip& target) const;
    int renderedAheadOfPlayback (const PreviewClip& target) const;

    ClipSlot sourceClip;
    ClipSlot playbackClip;
    // The clip heard before the playback clip took over; it covers what the playback clip
    // has not rendered yet, and is dropped once that one is complete and heard alone.
    ClipSlot previousClip;
    juce::CriticalSection clipBuildLock; // held briefly, never while rendering

    // Replaced clips wait here until the audio thread no longer holds them, so the
    // audio thread never frees one. It holds the three published clips during a block, and
    // the playback clip it last handed over to (handOverClip) from one block to the next, so
    // no new clip can take that one's address while it is remembered.
    mutable std::mutex clipOwnerMutex;
    std::vector<std::shared_ptr<const PreviewClip>> retiredClips;
    std::vector<std::shared_ptr<const PreviewClip>> unusedClips; // for the build worker to free
    std::atomic<const PreviewClip*> audioHeld[4] {};

    // Bit 0: the audio block is storing its state; bit 1: a command is being applied;
    // the rest counts commands.
    std::atomic<uint32_t> commandStamp { 0 };

    // Audio thread only (and prepareToPlay): the weight of the playback clip against the
    // previous one (1: the playback clip alone), the previous one's weight against silence,
    // and the playback clip those refer to.
    const PreviewClip* handOverClip = nullptr;
    float playbackWeight = 1.0f;
    float previousWeight = 0.0f;
    bool playbackHeard = false; // the playback clip has sounded since it was published
    // Written by the audio thread after each block: the clip that dominated it, and the
    // playback clip once it is heard alone.
    std::atomic<const PreviewClip*> audibleClip { nullptr };
    std::atomic<const PreviewClip*> settledClip { nullptr };

    // Rebuild requests, counted; the worker has dealt with those up to buildsDone.
    std::atomic<uint64_t> buildRequests { 0 };
    std::atomic<uint64_t> buildsDone { 0 };
    std::atomic<bool> restartWanted { false };
    std::atomic<bool> closing { false };
    // A playback clip published by installPreview that the worker has yet to render
    // (guarded by clipBuildLock).
    std::shared_ptr<PreviewClip> pendingClip;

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
