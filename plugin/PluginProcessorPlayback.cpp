#include "plugin/PluginProcessor.h"
#include "plugin/PreviewLevel.h"

#include <algorithm>
#include <cmath>

namespace tovarine
{

// Pins the two published clips for one block: each pointer is announced in audioHeld
// before it is confirmed as still published, so the releasing side can see it.
class BridgeAudioProcessor::AudioClipReader
{
public:
    explicit AudioClipReader (BridgeAudioProcessor& p)
        : held (p.audioHeld),
          source (pin (held[0], p.sourceClip.raw)),
          playback (pin (held[1], p.playbackClip.raw))
    {
    }

    ~AudioClipReader()
    {
        held[0].store (nullptr, std::memory_order_release);
        held[1].store (nullptr, std::memory_order_release);
    }

    std::atomic<const PreviewClip*> (&held)[2];
    const PreviewClip* const source;
    const PreviewClip* const playback;

private:
    static const PreviewClip* pin (std::atomic<const PreviewClip*>& slot, const std::atomic<const PreviewClip*>& published)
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

    JUCE_DECLARE_NON_COPYABLE (AudioClipReader)
};

namespace
{
int roundedIndex (double samples)
{
    // Halves away from zero; callers clamp, so a huge distance only needs to stay huge.
    return (int) juce::jlimit (-1.0e9, 1.0e9, std::round (samples));
}
} // namespace

// Audio thread. No allocation, lock or wait: the clips are pinned through atomics and
// every state change is computed locally and stored at the end, unless a command from
// another thread arrived meanwhile (the command wins).
void BridgeAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();

    const auto n = buffer.getNumSamples();
    const auto outputChannels = buffer.getNumChannels();

    if (n <= 0)
        return;

    volumeSmoother.setTargetValue (previewVolume.load());
    const auto startGain = volumeSmoother.getCurrentValue();
    volumeSmoother.skip (n);
    const auto gainStep = (volumeSmoother.getCurrentValue() - startGain) / (float) n;

    // Host snapshot.
    auto bpm = 120.0;
    auto ppq = 0.0;
    auto playing = false;
    auto ppqUsable = false;
    auto positionValid = false;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto tempo = position->getBpm(); tempo.hasValue() && std::isfinite (*tempo))
                bpm = *tempo;

            if (const auto quarterNotes = position->getPpqPosition(); quarterNotes.hasValue() && std::isfinite (*quarterNotes))
            {
                ppq = *quarterNotes;
                ppqUsable = true;
            }

            playing = position->getIsPlaying();
            positionValid = true;
        }
    }

    hostPositionValid.store (positionValid);
    hostBpm.store (bpm);
    hostPpqPosition.store (ppq);
    hostIsPlaying.store (playing);
    const auto wasPlaying = hostWasPlaying.exchange (playing);

    const auto stamp = commandStamp.load (std::memory_order_acquire);
    const AudioClipReader clips (*this);
    const auto* clip = clips.playback;
    const auto* source = clips.source;

    auto active = previewActive.load();
    auto sounding = previewPlaying.load();
    auto waiting = waitingForStart.load();
    auto position = playPosition.load();
    auto next = nextStartBeat.load();
    const auto sync = tempoSyncEnabled.load();
    const auto pattern = oneShotPattern.load();
    const auto outputRate = std::max (currentSampleRate.load(), 1.0);
    const auto beatsPerSample = bpm / (outputRate * 60.0);
    const auto oneShotGrid = clip != nullptr && clip->isOneShot && pattern != 5;

    // Transport edges.
    if (sync && positionValid)
    {
        if (wasPlaying && ! playing)
        {
            sounding = false;
            waiting = false;
        }
        else if (! wasPlaying && playing && active)
        {
            if (oneShotGrid)
            {
                // A transport starting right on a grid point plays that point.
                next = gridPointAtOrAfter (pattern, ppq);
                waiting = true;
                sounding = false;
            }
            else
            {
                position = 0.0;
                waiting = false;
                sounding = true;
            }
        }
    }

    // Loop phase lock: the loop sits at the host's place within it.
    auto sourceBeats = 0.0;

    if (source != nullptr && source->sampleRate > 0.0)
        sourceBeats = (double) source->audio.getNumSamples() / source->sampleRate * source->bpm / 60.0;

    const auto length = clip != nullptr ? clip->audio.getNumSamples() : 0;
    auto phaseLocked = false;

    if (clip != nullptr && clip->isLoop && ! clip->isOneShot && active && sync && playing && ppqUsable
        && bpm > 0.0 && std::isfinite (sourceBeats) && sourceBeats > 0.0)
    {
        auto phase = std::fmod (ppq, sourceBeats);

        if (phase < 0.0)
            phase += sourceBeats;

        position = phase / sourceBeats * (double) length;
        waiting = false;
        sounding = true;
        phaseLocked = true;
    }

    const auto soundingBeforeStart = sounding;

    // One-shot grid: every grid point inside the block sounds on its exact sample.
    const auto gridRuns = oneShotGrid && active && sync && playing && bpm > 0.0;
    const auto interval = patternInterval (pattern);
    auto nextHit = -1;

    const auto hitIndexOf = [&] (double beat) { return roundedIndex ((beat - ppq) / beatsPerSample); };

    if (gridRuns)
    {
        // Late, a host jump or a host loop (cycle) going back: take the grid from here.
        if (ppq - beatsPerSample > next || next > ppq + interval + 1.0e-6)
            next = gridPointAtOrAfter (pattern, ppq);

        waiting = true;

        if (const auto index = hitIndexOf (next); index < n)
            nextHit = std::max (0, index);
    }

    // Deferred start.
    auto startIndex = -1;

    if (! gridRuns && waiting && playing && bpm > 0.0 && ppq + n * beatsPerSample >= next)
    {
        startIndex = juce::jlimit (0, n - 1, hitIndexOf (next));
        position = 0.0;
        waiting = false;
        sounding = true;
    }

    if (clip != nullptr && length > 0 && outputChannels > 0 && (sounding || nextHit >= 0))
    {
        const auto increment = phaseLocked ? bpm * ((double) length / sourceBeats) / (outputRate * 60.0)
                                           : clip->sampleRate / outputRate;
        const auto synchronised = sync && positionValid && playing;
        const auto wrapsAtEnd = clip->isLoop || (oneShotGrid && ! synchronised);
        const auto waitsAtEnd = oneShotGrid && synchronised;
        const auto clipChannels = clip->audio.getNumChannels();
        const auto* const* data = clip->audio.getArrayOfReadPointers();
        auto* const* out = buffer.getArrayOfWritePointers();
        const auto lastIndex = length - 1;

        auto i = soundingBeforeStart ? 0 : (startIndex >= 0 ? startIndex : nextHit);

        for (; i < n; ++i)
        {
            if (i == nextHit)
            {
                position = 0.0;
                sounding = true;
                next += interval;
                const auto index = hitIndexOf (next);
                nextHit = index >= n ? -1 : std::max (i + 1, index);
            }
            else if (! sounding)
            {
                if (nextHit < 0)
                    break;

                i = nextHit - 1;
                continue;
            }

            auto k = (int) position;

            if (k >= length)
            {
                if (wrapsAtEnd && active)
                {
                    position = std::fmod (position, (double) length);
                    k = (int) position;
                }
                else
                {
                    if (waitsAtEnd && active)
                        waiting = true;
                    else
                        active = false;

                    sounding = false;
                    position = (double) length;
                    continue;
                }
            }

            const auto frac = (float) (position - (double) k);
            const auto k1 = std::min (k + 1, lastIndex);
            const auto gain = startGain + (float) (i + 1) * gainStep;

            for (int c = 0; c < outputChannels; ++c)
            {
                const auto* samples = data[std::min (c, clipChannels - 1)];
                const auto a = samples[k];
                out[c][i] += gain * (a + (samples[k1] - a) * frac);
            }

            position += increment;
        }

        // Clips are finite and within full scale, and so is their interpolation at a gain of
        // at most 1; this keeps it so whatever was installed.
        for (int c = 0; c < outputChannels; ++c)
            for (int s = 0; s < n; ++s)
                out[c][s] = atFullScale (out[c][s]);
    }

    // Store, unless a command came in since the block read the state.
    auto expected = stamp;

    if ((stamp & 3u) == 0
        && commandStamp.compare_exchange_strong (expected, stamp | 1u, std::memory_order_acq_rel))
    {
        playPosition.store (position);
        previewPlaying.store (sounding);
        previewActive.store (active);
        waitingForStart.store (waiting);
        nextStartBeat.store (next);
        commandStamp.store (stamp, std::memory_order_release);
    }
}

} // namespace tovarine
