#include "engine/PluginProcessor.h"
#include "engine/PreviewLevel.h"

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
          playback (pin (held[1], p.playbackClip.raw)),
          previous (pin (held[2], p.previousClip.raw))
    {
    }

    ~AudioClipReader()
    {
        for (int i = 0; i < 3; ++i)
            held[i].store (nullptr, std::memory_order_release);
    }

    std::atomic<const PreviewClip*> (&held)[4];
    const PreviewClip* const source;
    const PreviewClip* const playback;
    const PreviewClip* const previous;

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

// Reads a clip with linear interpolation, only within the frames that are final. A clip
// that `wraps` is interpolated from its last frame into its first, so a loop's seam is as
// smooth as the loop.
class ClipReader
{
public:
    ClipReader (const BridgeAudioProcessor::PreviewClip* clip, bool wrapsAround) : wraps (wrapsAround)
    {
        if (clip == nullptr || clip->audio.getNumSamples() < 1 || clip->audio.getNumChannels() < 1)
            return;

        data = clip->audio.getArrayOfReadPointers();
        length = clip->audio.getNumSamples();
        channels = clip->audio.getNumChannels();
        window = clip->rendered.load (length);
        complete = window.count >= length;
    }

    bool exists() const noexcept { return length > 0; }

    // Frame k and the one it is interpolated towards are final.
    bool canRead (int k) const noexcept
    {
        if (k < 0 || k >= length)
            return false;

        return complete || (window.contains (k, length) && window.contains (following (k), length));
    }

    // The frames `ahead` beyond `position` are final too (beyond a clip that does not wrap
    // there is nothing to wait for).
    bool canReadAhead (double position, double ahead, bool wraps) const noexcept
    {
        if (complete)
            return true;

        auto at = position + ahead;

        if (at >= (double) length)
        {
            if (! wraps)
                return true;

            at = std::fmod (at, (double) length);
        }

        return canRead ((int) at);
    }

    float sample (int outputChannel, int k, float frac) const noexcept
    {
        const auto* samples = data[std::min (outputChannel, channels - 1)];
        const auto a = samples[k];
        return a + (samples[following (k)] - a) * frac;
    }

    int length = 0;

private:
    int following (int k) const noexcept { return k + 1 < length ? k + 1 : (wraps ? 0 : length - 1); }

    bool wraps = false;
    const float* const* data = nullptr;
    int channels = 0;
    RenderedFrames::Window window;
    bool complete = false;
};

// Moves `value` one step towards 0 or 1.
float stepTowards (float value, bool up, float step) noexcept
{
    return up ? std::min (1.0f, value + step) : std::max (0.0f, value - step);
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

    // Transport edges. A restart from the clip's beginning is noted: sound that starts
    // there starts whole.
    auto restartedAtBlockStart = false;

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
                restartedAtBlockStart = true;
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

    // A newly published playback clip takes over from the one heard before it (or from
    // silence) as its frames become final, over a short crossfade.
    if (clip != handOverClip)
    {
        // Held until the next change, while still pinned for this block.
        audioHeld[3].store (clip);
        handOverClip = clip;
        playbackHeard = false;
        previousWeight = 1.0f;
        playbackWeight = clips.previous == nullptr && clip != nullptr && clip->rendered.isComplete() ? 1.0f : 0.0f;
    }

    const PreviewClip* heard = nullptr;

    if (clip != nullptr && length > 0 && outputChannels > 0 && (sounding || nextHit >= 0))
    {
        const auto increment = phaseLocked ? bpm * ((double) length / sourceBeats) / (outputRate * 60.0)
                                           : clip->sampleRate / outputRate;
        const auto synchronised = sync && positionValid && playing;
        const auto wrapsAtEnd = clip->isLoop || (oneShotGrid && ! synchronised);
        const auto waitsAtEnd = oneShotGrid && synchronised;
        auto* const* out = buffer.getArrayOfWritePointers();

        const ClipReader current (clip, wrapsAtEnd);
        const ClipReader before (clips.previous, clip->isLoop);
        const auto previousScale = before.exists() ? (double) before.length / (double) length : 0.0;
        const auto fadeSamples = 0.01 * outputRate;
        const auto fadeStep = (float) (1.0 / fadeSamples);
        const auto lookAhead = fadeSamples * increment;

        auto i = soundingBeforeStart ? 0 : (startIndex >= 0 ? startIndex : nextHit);
        const auto firstIndex = i;

        for (; i < n; ++i)
        {
            auto fromTheTop = i == startIndex || (i == firstIndex && restartedAtBlockStart);

            if (i == nextHit)
            {
                fromTheTop = true;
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

            // Where the previous clip is at the same relative place.
            auto previousK = -1;
            auto previousFrac = 0.0f;

            if (before.exists())
            {
                auto at = position * previousScale;

                if (at >= (double) before.length && clip->isLoop)
                    at = std::fmod (at, (double) before.length);

                previousK = (int) at;
                previousFrac = (float) (at - (double) previousK);
            }

            const auto previousReadable = before.canRead (previousK);

            if (current.canRead (k))
            {
                // From the clip's beginning, or at the first frames of a preview that
                // waited for them, the sound starts whole; anywhere else it fades in, or
                // takes over from the previous clip.
                if (! previousReadable && (fromTheTop || (! synchronised && ! playbackHeard)))
                    playbackWeight = 1.0f;
                else
                    playbackWeight = stepTowards (playbackWeight, current.canReadAhead (position, lookAhead, wrapsAtEnd), fadeStep);
            }
            else
            {
                // A preview that runs free waits here, silent, for its first frames when
                // nothing was heard of it yet and there is nothing to hand over from.
                // Anything tied to the host's beats goes on.
                if (! synchronised && ! playbackHeard && ! previousReadable)
                    continue;

                playbackWeight = 0.0f;
            }

            const auto gain = startGain + (float) (i + 1) * gainStep;
            const auto frac = (float) (position - (double) k);
            const auto fromPrevious = 1.0f - playbackWeight;

            if (playbackWeight > 0.0f)
            {
                playbackHeard = true;

                for (int c = 0; c < outputChannels; ++c)
                    out[c][i] += gain * playbackWeight * current.sample (c, k, frac);
            }

            if (fromPrevious > 0.0f && previousReadable)
            {
                previousWeight = stepTowards (previousWeight,
                                              before.canReadAhead (position * previousScale, lookAhead * previousScale, clip->isLoop),
                                              fadeStep);
                const auto weight = gain * fromPrevious * previousWeight;

                for (int c = 0; c < outputChannels; ++c)
                    out[c][i] += weight * before.sample (c, previousK, previousFrac);
            }
            else if (before.exists())
            {
                previousWeight = 0.0f;
            }

            heard = playbackWeight >= 0.5f ? clip : (previousReadable && fromPrevious * previousWeight > 0.0f ? clips.previous : nullptr);
            position += increment;
        }

        // Clips are finite and within full scale, and so is their interpolation at a gain of
        // at most 1; this keeps it so whatever was installed.
        for (int c = 0; c < outputChannels; ++c)
            for (int s = 0; s < n; ++s)
                out[c][s] = atFullScale (out[c][s]);
    }

    audibleClip.store (heard, std::memory_order_relaxed);
    settledClip.store (heard == clip && playbackWeight >= 1.0f ? clip : nullptr, std::memory_order_relaxed);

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
