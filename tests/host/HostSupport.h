#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace tovarine::test
{

enum class BridgeFormat
{
    vst3,
    lv2
};

const char* formatName (BridgeFormat format);

// The built bundle's description as the format's scanner gives it; null (with a test failure)
// when the bundle holds no single plug-in.
std::unique_ptr<juce::PluginDescription> describeBridgePlugin (BridgeFormat format);

// Loads the built bundle; null (with a test failure) when it cannot.
std::unique_ptr<juce::AudioPluginInstance> loadBridgePlugin (double sampleRate, int blockSize,
                                                             BridgeFormat format = BridgeFormat::vst3);

// The names of the plug-in's programs as the host reads them: an LV2 host from the bundle's
// presets, a VST3 host from the plug-in's program list (the list validators scan).
juce::StringArray programNamesSeenByHost (juce::AudioPluginInstance& instance, BridgeFormat format);

// Delivers the host's messages (and the plug-in window's X events) for a while.
void pumpMessages (int milliseconds);

// The host's window around a plug-in's editor, at the screen's top left with no title bar.
class HostWindow : private juce::ComponentListener
{
public:
    explicit HostWindow (juce::AudioProcessorEditor& editor);
    ~HostWindow() override;

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    juce::AudioProcessorEditor& editor;
    juce::DocumentWindow window { "Host", juce::Colours::black, 0, true };
};

// A host transport: fixed tempo, playing, the position advancing with every block.
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    ScriptedPlayHead (double bpmToUse, double sampleRateToUse) : bpm (bpmToUse), sampleRate (sampleRateToUse) {}

    juce::Optional<PositionInfo> getPosition() const override;

    // Audio thread: moves the transport on by one block.
    void advance (int numSamples) { samplePosition += numSamples; }

    const double bpm;
    const double sampleRate;
    std::atomic<bool> playing { true };

private:
    std::atomic<juce::int64> samplePosition { 0 };
};

} // namespace tovarine::test
