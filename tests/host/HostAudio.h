#pragma once

#include "HostSupport.h"

#include <atomic>
#include <thread>
#include <vector>

namespace tovarine::test
{

// The host's audio thread at real-time pace, keeping the left channel of everything rendered.
class RecordingAudioThread
{
public:
    RecordingAudioThread (juce::AudioPluginInstance& plugin, ScriptedPlayHead& playHead, int blockSize, int seconds);
    ~RecordingAudioThread();

    // Host samples rendered so far; the play head's position is the same count.
    juce::int64 position() const { return written.load(); }
    const std::vector<float>& samples() const { return recorded; }
    bool outputFinite() const { return finite.load(); }

    // The first rendered sample at or after `from` whose level reaches `level`, or -1.
    juce::int64 firstSoundAfter (juce::int64 from, float level = 0.01f) const;

private:
    void run();

    juce::AudioPluginInstance& plugin;
    ScriptedPlayHead& playHead;
    const int blockSize;
    std::vector<float> recorded;
    std::atomic<juce::int64> written { 0 };
    std::atomic<bool> finite { true };
    std::atomic<bool> running { true };
    std::thread thread;
};

// Samples where hits begin: the level reaches a third of the loudest after 30 ms of quiet.
std::vector<juce::int64> onsetsBetween (const std::vector<float>& samples, juce::int64 from, juce::int64 to, double rate);

// How hits sit on a tempo's grid counting from sample 0: within 20 ms of a sixteenth note, or
// of a beat.
struct BeatGridFit
{
    int onGrid = 0, onBeats = 0;
    juce::String offGrid; // the beats where hits missed the grid
};

BeatGridFit fitToBeatGrid (const std::vector<juce::int64>& onsets, double rate, double bpm);

} // namespace tovarine::test
