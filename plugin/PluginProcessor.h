#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

namespace tovarine
{

// The object that lives as long as the plug-in instance: it plays previews into
// the host's mix and persists the preview volume with the host project.
class BridgeAudioProcessor : public juce::AudioProcessor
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
    std::shared_ptr<const PreviewClip> sourceClip;
    std::shared_ptr<const PreviewClip> playbackClip;
    juce::CriticalSection clipBuildLock;
    std::atomic<bool> pitchJobPending { false };
    juce::ThreadPool pitchPool { 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgeAudioProcessor)
};

} // namespace tovarine
