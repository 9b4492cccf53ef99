#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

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
    // Decoded preview audio, immutable once published to the audio thread.
    struct PreviewClip
    {
        juce::AudioBuffer<float> audio;
        double sampleRate = 44100.0;
        double bpm = 0.0;
        bool isLoop = false;
        bool isOneShot = false;
    };

    // Handed from a decoding thread to the message thread.
    struct PreparedPreview
    {
        std::shared_ptr<const PreviewClip> source;
        std::shared_ptr<const PreviewClip> playback;
        double tempo = 0.0;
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

    // Preview transport. Message thread.
    bool installPreview (PreparedPreview prepared);
    void playPreview();
    void pausePreview();
    void stopPreview();
    void clearPreview();
    void seekPreview (double proportion);
    double getPreviewProgress() const;
    void setPreviewVolume (float volume);

    // Tempo sync. Message thread, or the pitch worker for updatePreviewTempo.
    void updatePreviewTempo (double hostTempo);
    void setTempoSyncEnabled (bool enabled);
    void setOneShotPattern (int pattern);

    // Whether the tempo moved by a tenth of a BPM or more (or is not a number): smaller
    // moves, host jitter, never rebuild a preview. Any thread.
    static bool isTempoChange (double from, double to);

    // Any thread: touches nothing but its arguments. Returns `source` itself when nothing
    // is to be done or the stretcher fails, empty only for an empty source.
    static std::shared_ptr<const PreviewClip> makeTempoSyncedClip (const std::shared_ptr<const PreviewClip>& source,
                                                                  double hostTempo,
                                                                  int semitones);

    // Transposition. Message thread; the rebuild runs on the pitch worker.
    void requestPreviewPitch (int semitones);
    void resetPreviewPitch();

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

private:
    // A published clip. Other threads own it through `owner` (guarded by clipOwnerMutex);
    // the audio thread reads only `raw`, announcing what it holds in audioHeld, because
    // the standard atomic shared-pointer functions take a pooled mutex in libstdc++.
    struct ClipSlot
    {
        std::shared_ptr<const PreviewClip> owner;
        std::atomic<const PreviewClip*> raw { nullptr };
    };

    // Pins the two clips for one audio block (audio thread, lock-free).
    class AudioClipReader;

    // Brackets a command from the message thread or the pitch worker, so that an audio
    // block running meanwhile does not write its older idea of the state back over it.
    class CommandScope;

    std::shared_ptr<const PreviewClip> loadClip (const ClipSlot& slot) const;
    void publishClip (ClipSlot& slot, std::shared_ptr<const PreviewClip> clip);
    void releaseRetiredClips();
    void timerCallback() override;
    void runPitchJob();
    double progressOf (const PreviewClip* clip) const;

    ClipSlot sourceClip;
    ClipSlot playbackClip;
    juce::CriticalSection clipBuildLock;
    std::atomic<bool> pitchJobPending { false };

    // Replaced clips wait here until the audio thread no longer holds them, so the
    // audio thread never frees one.
    mutable std::mutex clipOwnerMutex;
    std::vector<std::shared_ptr<const PreviewClip>> retiredClips;
    std::atomic<const PreviewClip*> audioHeld[2] {};

    // Bit 0: the audio block is storing its state; bit 1: a command is being applied;
    // the rest counts commands.
    std::atomic<uint32_t> commandStamp { 0 };

    juce::ThreadPool pitchPool { 1 };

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
