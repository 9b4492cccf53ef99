#pragma once

#include "engine/PluginProcessor.h"
#include "engine/SincKernel.h"

#include <array>

namespace tovarine
{

// The preview's playback, owned by the audio thread: where it plays, whether it sounds or
// waits for a beat, and the sound itself. Commands from other threads reach it in order at
// the start of a block (apply), after the host's transport edges, so neither is ever lost
// and no block is played twice. Every change of what sounds is a ramp: a start anywhere but
// the clip's beginning fades in, a stop, jump or clear leaves what sounded fading out as a
// tail, and a newer render takes over from whatever sounds, crossfades included. Nothing
// here allocates, locks or waits.
class BridgeAudioProcessor::Player
{
public:
    explicit Player (BridgeAudioProcessor& processor);

    struct Host
    {
        double bpm = 120.0;
        double ppq = 0.0;
        bool playing = false;
        bool ppqUsable = false;
        bool positionValid = false;
    };

    struct Clips
    {
        const PreviewClip* source = nullptr;
        const PreviewClip* playback = nullptr;
        const PreviewClip* previous = nullptr;
    };

    struct State
    {
        bool active = false;   // started by the user and not stopped
        bool sounding = false;
        bool waiting = false;  // armed for nextStart
        double position = 0.0; // frames of the playback clip
        double nextStart = 0.0;
    };

    // prepareToPlay: the output rate; nothing keeps sounding across it.
    void prepare (double sampleRate);

    // A block begins: the clips published now are taken over (a newer render, a new
    // preview), then the commands given since the last block are applied as the host was
    // when they were given, then the host's transport edges follow.
    void takeOver (const Clips& clips);
    void apply (const Command& command);
    void followTransport (const Host& host);
    // Adds the block's sound to `out`, at a gain going from startGain by gainStep a sample.
    void render (juce::AudioBuffer<float>& out, float startGain, float gainStep);

    const State& state() const noexcept { return playState; }

    // The clip that dominated the last block, and the playback clip once heard alone.
    const PreviewClip* audible() const noexcept { return heard; }
    const PreviewClip* settled() const noexcept { return settledOn; }

private:
    struct Tail
    {
        const PreviewClip* clip = nullptr;
        double position = 0.0;
        double increment = 0.0;
        float weight = 0.0f;
        float step = 0.0f;
        bool wraps = false;
    };

    // What a block holds: where the preview starts or is hit, and how fast it is read.
    struct Block
    {
        double ppq = 0.0;
        double beatsPerSample = 0.0;
        double interval = 1.0;    // of the one-shot grid
        double increment = 0.0;   // playback clip frames a sample
        int nextHit = -1;         // a one-shot grid hit in this block
        int startIndex = -1;      // a deferred start in this block
        bool soundingBeforeStart = false;
        bool synchronised = false;
        bool waitsAtEnd = false;
    };

    // The host's place for a loop held to it (a jump is crossfaded), the one-shot grid's hits
    // and a deferred start, for a block of n samples.
    Block schedule (int n);
    void renderLine (const Block& block);

    bool sync() const noexcept;
    int pattern() const noexcept;
    bool oneShotGrid() const noexcept;

    // What sounds is left to fade out, at `step` a sample, and the preview starts again.
    void detach (float step);
    void addTail (const PreviewClip* clip, double position, double increment, float weight, float step, bool wraps);
    void renderTail (Tail& tail, float* const* out, int channels, int from, int to) noexcept;
    // A new sound starts here: whole from a clip's beginning, faded in anywhere else.
    void beginSound (bool fromTheTop) noexcept;
    void hold (int slot, const PreviewClip* clip) noexcept;

    BridgeAudioProcessor& processor;
    State playState;
    Host host;
    Clips clips;
    bool wasPlaying = false;

    // The sound of the preview: the playback clip it follows and the clip covering what that
    // one has not rendered, their crossfade weights, and a fade-in for the whole.
    const PreviewClip* lineClip = nullptr;
    const PreviewClip* lineCover = nullptr;
    const PreviewClip* lineSource = nullptr; // compared only, never read
    double lineIncrement = 0.0;
    float playbackWeight = 1.0f;
    float coverWeight = 0.0f;
    float lineGain = 1.0f;
    bool freshStart = true;  // weights chosen at the first sample
    bool lineHeard = false;  // something of the playback clip has sounded since it started
    bool lineSounded = false; // anything of the preview has, so there is something to fade out
    bool lineAdvanced = false;

    bool lineWraps = false;
    std::array<Tail, maxTails> tails {};

    float rampStep = 0.0f;
    float handOverStep = 0.0f;
    double outputRate = 44100.0;

    // The block being rendered: its volume ramp, its output, and the sample from which a
    // tail begun now sounds (-1 before the line is rendered: the tails' pass renders it).
    float gainStart = 1.0f, gainStep = 0.0f;
    float* const* blockOut = nullptr;
    int blockChannels = 0;
    int blockSamples = 0;
    int renderingFrom = -1;
    SincKernel::Weights kernelWeights;

    const PreviewClip* heard = nullptr;
    const PreviewClip* settledOn = nullptr;
};

} // namespace tovarine
