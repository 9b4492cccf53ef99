#pragma once

#include "TestSupport.h"
#include "engine/PluginProcessor.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace tovarine::test
{

using Clip = BridgeAudioProcessor::PreviewClip;
using ClipPtr = std::shared_ptr<const Clip>;

// A host transport the test scripts block by block.
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! present)
            return {};

        PositionInfo info;
        info.setBpm (bpm);

        if (hasPpq)
            info.setPpqPosition (ppq);

        info.setIsPlaying (playing);
        return info;
    }

    bool present = true;
    bool hasPpq = true;
    bool playing = false;
    double bpm = 120.0;
    double ppq = 0.0;
};

enum class Kind
{
    other,
    loop,
    oneShot
};

// Onsets in channel 0: the first sample above a tenth of the peak after a quiet stretch.
inline std::vector<int> onsetsIn (const juce::AudioBuffer<float>& out)
{
    const auto peak = out.getMagnitude (0, 0, out.getNumSamples());
    std::vector<int> onsets;
    int quiet = 10000;

    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        const auto level = std::abs (out.getSample (0, i));

        if (level > 0.1f * peak && quiet > 2000)
            onsets.push_back (i);

        quiet = level > 0.1f * peak ? 0 : quiet + 1;
    }

    return onsets;
}

inline ClipPtr makeClip (int channels, int samples, double sampleRate, double bpm, Kind kind,
                         const std::function<float (int channel, int index)>& value)
{
    auto clip = std::make_shared<Clip>();
    clip->audio.setSize (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            clip->audio.setSample (c, i, value (c, i));

    clip->sampleRate = sampleRate;
    clip->bpm = bpm;
    clip->isLoop = kind == Kind::loop;
    clip->isOneShot = kind == Kind::oneShot;
    return clip;
}

// Sample k holds k / 10000, so an output value names the clip position it came from.
inline ClipPtr makeRampClip (int samples, double sampleRate = 44100.0, double bpm = 0.0, Kind kind = Kind::other, int channels = 2)
{
    return makeClip (channels, samples, sampleRate, bpm, kind, [] (int, int i) { return (float) i / 10000.0f; });
}

// Short decaying bursts at the given frame positions, silence elsewhere.
inline ClipPtr makeClickClip (int samples, double sampleRate, double bpm, Kind kind, const std::vector<int>& clicks)
{
    return makeClip (2, samples, sampleRate, bpm, kind, [&] (int, int i)
    {
        for (auto at : clicks)
            if (i >= at && i < at + 220)
                return (float) (std::sin ((i - at) * 0.35) * std::exp (-(i - at) / 60.0));

        return 0.0f;
    });
}

inline ClipPtr makeSineClip (int samples, double sampleRate, double frequency, Kind kind = Kind::oneShot, double bpm = 0.0)
{
    return makeClip (2, samples, sampleRate, bpm, kind, [=] (int, int i)
    {
        return (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));
    });
}

// Frequency estimated from upward zero crossings over the middle of a channel.
inline double estimateFrequency (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto* data = audio.getReadPointer (0);
    const auto start = audio.getNumSamples() / 4;
    const auto end = audio.getNumSamples() * 3 / 4;
    int first = -1, last = -1, crossings = 0;

    for (int i = start + 1; i < end; ++i)
    {
        if (data[i - 1] < 0.0f && data[i] >= 0.0f)
        {
            if (first < 0)
                first = i;
            else
                ++crossings;

            last = i;
        }
    }

    return crossings > 0 ? sampleRate * crossings / (double) (last - first) : 0.0;
}

// Waits (running the message loop) until the processor's build worker has rendered the
// clip for the tempo and transposition asked for.
inline bool waitForBuild (const BridgeAudioProcessor& processor, int timeoutMs = 30000)
{
    return runMessageLoopUntil ([&] { return ! processor.isPreviewBuilding(); }, timeoutMs);
}

// A processor with a scripted host, rendering deterministic blocks. The play head
// advances by each block's length while the transport plays.
struct Rig
{
    explicit Rig (double sampleRate = 44100.0, int blockSize = 512)
        : rate (sampleRate), block (blockSize)
    {
        processor.setPlayHead (&head);
        processor.prepareToPlay (rate, block);
    }

    ~Rig() { processor.setPlayHead (nullptr); }

    juce::AudioBuffer<float> render (int samples)
    {
        juce::AudioBuffer<float> buffer (2, samples);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        if (head.playing && head.hasPpq)
            head.ppq += samples * head.bpm / (60.0 * rate);

        return buffer;
    }

    // Renders `total` samples in blocks of `blockSize` and returns them joined.
    juce::AudioBuffer<float> renderMany (int total, int blockSize)
    {
        juce::AudioBuffer<float> all (2, total);

        for (int done = 0; done < total; done += blockSize)
        {
            const auto count = std::min (blockSize, total - done);
            const auto buffer = render (count);

            for (int c = 0; c < 2; ++c)
                all.copyFrom (c, done, buffer, c, 0, count);
        }

        return all;
    }

    // Blocks at the pace a host asks for them, the message loop running in between, so the
    // build worker renders while they play.
    juce::AudioBuffer<float> renderInRealTime (double seconds)
    {
        const auto total = (int) (seconds * rate);
        juce::AudioBuffer<float> all (2, total);
        const auto start = std::chrono::steady_clock::now();

        for (int done = 0; done < total; done += block)
        {
            const auto count = std::min (block, total - done);
            const auto buffer = render (count);

            for (int c = 0; c < 2; ++c)
                all.copyFrom (c, done, buffer, c, 0, count);

            const auto due = start + std::chrono::duration<double> ((done + count) / rate);

            while (std::chrono::steady_clock::now() < due)
                runMessageLoopFor (1);
        }

        return all;
    }

    // Installs and waits until whatever the install asked the build worker for is rendered.
    bool install (ClipPtr source, ClipPtr playback = {}, double tempo = 0.0, int pitch = 0)
    {
        if (playback == nullptr)
            playback = source;

        return processor.installPreview ({ std::move (source), std::move (playback), tempo, pitch })
            && waitForBuild (processor);
    }

    double rate;
    int block;
    ScriptedPlayHead head;
    BridgeAudioProcessor processor;
};

} // namespace tovarine::test
