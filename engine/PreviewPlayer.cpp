/*
 * Renders the preview on the audio thread from the clips the processor has pinned for the block.
 * One line reads the playback clip, blended with the previous clip as a cover until the playback
 * can be read far enough ahead, and up to maxTails tails fade out whatever sound was cut off. Each
 * block the processor calls takeOver with the pinned clips, apply for every queued command,
 * followTransport with the host snapshot, then render, which runs schedule, the tails, renderLine
 * and a full-scale guard in that order. playState holds what the processor shows once the block is
 * done, and every clip kept between blocks is announced through hold in the processor's audioHeld
 * slots.
 */
#include "engine/PreviewPlayer.h"

#include "engine/ClipReader.h"
#include "engine/PreviewLevel.h"

#include <algorithm>
#include <cmath>

namespace tovarine
{

namespace
{
// Converts a distance in output samples to an index: 240.4 becomes 240, and 3.0e12 becomes
// 1000000000 before the cast, so the int cannot overflow.
int roundedIndex (double samples)
{
    // Halves away from zero; callers clamp, so a huge distance only needs to stay huge.
    return (int) juce::jlimit (-1.0e9, 1.0e9, std::round (samples));
}

// Moves `value` one step towards 0 or 1.
float stepTowards (float value, bool up, float step) noexcept
{
    // Clamped at the ends: 0.9 stepped up by 0.25 gives 1.0, and 0.1 stepped down by 0.25 gives
    // 0.0.
    return up ? std::min (1.0f, value + step) : std::max (0.0f, value - step);
}

// A phase-locked loop further than this from where it played goes there with a crossfade
// (a host jump or cycle); nearer, it follows the host's position as it is.
constexpr double jumpFrames = 2.0;

} // namespace

BridgeAudioProcessor::Player::Player (BridgeAudioProcessor& p) : processor (p) {}

// Both read the processor's atomics at each call, so a change made on the message thread is seen
// by the next call rather than cached here.
bool BridgeAudioProcessor::Player::sync() const noexcept { return processor.tempoSyncEnabled.load(); }
int BridgeAudioProcessor::Player::pattern() const noexcept { return processor.oneShotPattern.load(); }

// Pattern 5 turns the grid off, so such a one-shot starts at once on play and is never
// retriggered.
bool BridgeAudioProcessor::Player::oneShotGrid() const noexcept
{
    return clips.playback != nullptr && clips.playback->isOneShot && pattern() != 5;
}

// Announces in the processor's audioHeld slot which clip this part of the player reads, as
// AudioClipReader does for the pinned clips, so the releasing side can see it.
void BridgeAudioProcessor::Player::hold (int slot, const PreviewClip* clip) noexcept
{
    processor.audioHeld[slot].store (clip, std::memory_order_release);
}

// The ramp steps are per output sample: a ramp lasts rampSeconds * outputRate samples, for example
// 480 samples for 0.01 s at 48000 Hz, and std::max keeps each step at most 1 when that is under
// one sample.
void BridgeAudioProcessor::Player::prepare (double sampleRate)
{
    outputRate = std::max (1.0, sampleRate);
    rampStep = (float) (1.0 / std::max (1.0, rampSeconds * outputRate));
    handOverStep = (float) (1.0 / std::max (1.0, handOverSeconds * outputRate));

    // Drops every tail and empties its slot; with lineClip null, the next takeOver sees a change
    // and treats the line as not sounding, so it starts fresh.
    for (int t = 0; t < maxTails; ++t)
    {
        tails[(size_t) t] = {};
        hold (heldTails + t, nullptr);
    }

    lineClip = nullptr;
    lineCover = nullptr;
    hold (heldLine, nullptr);
    hold (heldCover, nullptr);
    // Whole gain only at the clip's start; anywhere else the line fades in.
    beginSound (playState.position == 0.0);
}

// Resets the line's per-sound flags: renderLine picks the weights anew through freshStart, and
// lineGain either starts whole or ramps up from 0 by rampStep per sample.
void BridgeAudioProcessor::Player::beginSound (bool fromTheTop) noexcept
{
    lineGain = fromTheTop ? 1.0f : 0.0f;
    freshStart = true;
    lineHeard = false;
    lineSounded = false;
    lineAdvanced = false;
}

// A tail fades from weight by step per sample; a null clip, or a weight of zero or less, adds
// nothing.
void BridgeAudioProcessor::Player::addTail (const PreviewClip* clip, double position, double increment, float weight,
                                            float step, bool wraps)
{
    if (clip == nullptr || weight <= 0.0f)
        return;

    // A free place, else the quietest tail gives way.
    auto slot = 0;

    // Takes the first free slot; with all busy, the lowest weight is overwritten, so weights 0.3,
    // 0.1 and 0.6 give slot 1.
    for (int t = 0; t < maxTails; ++t)
    {
        if (tails[(size_t) t].clip == nullptr)
        {
            slot = t;
            break;
        }

        if (tails[(size_t) t].weight < tails[(size_t) slot].weight)
            slot = t;
    }

    auto& tail = tails[(size_t) slot];
    tail = { clip, position, increment, weight, step, wraps };
    // The slot is announced before the tail reads anything from the clip.
    hold (heldTails + slot, clip);

    // Started part-way through the block: it sounds from there.
    if (renderingFrom >= 0)
        renderTail (tail, blockOut, blockChannels, renderingFrom, blockSamples);
}

// Turns what the line sounds into tails with the same split renderLine uses, playback lineGain *
// playbackWeight and cover lineGain * (1 - playbackWeight) * coverWeight: lineGain 1,
// playbackWeight 0.75 and coverWeight 1 give tails of 0.75 and 0.25.
void BridgeAudioProcessor::Player::detach (float step)
{
    if (playState.sounding && lineSounded && lineClip != nullptr)
    {
        const auto playbackPart = lineGain * playbackWeight;
        const auto coverPart = lineGain * (1.0f - playbackWeight) * coverWeight;
        addTail (lineClip, playState.position, lineIncrement, playbackPart, step, lineWraps);

        if (lineCover != nullptr && lineClip->audio.getNumSamples() > 0)
        {
            // The cover runs at the same relative place: playback 100000 frames, cover 50000 and
            // position 40000 put the cover tail at 20000, with half the increment.
            const auto scale = (double) lineCover->audio.getNumSamples() / (double) lineClip->audio.getNumSamples();
            addTail (lineCover, playState.position * scale, lineIncrement * scale, coverPart, step, lineCover->isLoop);
        }
    }

    // The line itself starts again silent and fades in wherever it resumes.
    playbackWeight = 0.0f;
    coverWeight = 0.0f;
    beginSound (false);
}

// Mixes one tail into out from sample from up to to, at the block's volume ramp times its weight,
// until the weight runs out, a non-wrapping clip ends or a place cannot be read; the slot is then
// freed.
void BridgeAudioProcessor::Player::renderTail (Tail& tail, float* const* out, int channels, int from, int to) noexcept
{
    const ClipReader reader (tail.clip, tail.wraps);
    const auto speed = std::abs (tail.increment);
    float values[2] {};

    for (int i = from; i < to && tail.clip != nullptr; ++i)
    {
        const auto length = (double) reader.length;

        // A wrapping tail folds back into the clip: position 1050 in 1000 frames reads 50.
        if (tail.wraps && tail.position >= length && length > 0.0)
            tail.position = std::fmod (tail.position, length);

        if (tail.weight <= 0.0f || tail.position >= length || ! reader.canRead (tail.position))
        {
            tail.clip = nullptr;
            break;
        }

        reader.read (tail.position, speed, kernelWeights, values);
        const auto gain = (gainStart + (float) (i + 1) * gainStep) * tail.weight;

        // Only two values are read; a mono clip feeds every output channel from its one channel.
        for (int c = 0; c < channels; ++c)
            out[c][i] += gain * values[std::min (c, reader.channelCount() - 1)];

        tail.position += tail.increment;
        tail.weight -= tail.step;
    }

    if (tail.clip == nullptr || tail.weight <= 0.0f)
    {
        // The slot number comes from the tail's address within tails, since callers pass only the
        // reference.
        const auto slot = (int) (&tail - tails.data());
        tail = {};
        hold (heldTails + slot, nullptr);
    }
}

// Called once per block with the freshly pinned clips, before the block's commands are applied.
void BridgeAudioProcessor::Player::takeOver (const Clips& c)
{
    clips = c;

    // A new playback clip (a newer render, or a new preview) or cover: what sounded goes on
    // where it is still wanted, with its weight, and fades out where it is not.
    if (clips.playback != lineClip || clips.previous != lineCover)
    {
        // The old line's playback and cover parts, each zero unless the line has actually sounded.
        const auto sounding = playState.sounding && lineSounded && lineClip != nullptr;
        const auto playbackPart = sounding ? lineGain * playbackWeight : 0.0f;
        const auto coverPart = sounding && lineCover != nullptr ? lineGain * (1.0f - playbackWeight) * coverWeight : 0.0f;
        const auto oldLength = lineClip != nullptr ? (double) lineClip->audio.getNumSamples() : 0.0;
        const auto oldCoverScale = lineCover != nullptr && oldLength > 0.0 ? (double) lineCover->audio.getNumSamples() / oldLength : 1.0;

        // How much of the old sound a clip carries if it stays on: the old playback clip kept as
        // the new cover carries the old playback part.
        const auto partOf = [&] (const PreviewClip* clip)
        {
            return (clip != nullptr && clip == lineClip ? playbackPart : 0.0f) + (clip != nullptr && clip == lineCover ? coverPart : 0.0f);
        };

        // A render handed over crossfades; a new preview (or none) replaces what sounded.
        const auto step = clips.source == lineSource ? handOverStep : rampStep;
        // Remembered so the next change can tell a new render of the same source from a new
        // preview.
        lineSource = clips.source;
        const auto newPlayback = partOf (clips.playback);
        // A clip that is both playback and cover is counted once.
        const auto newCover = clips.previous != clips.playback ? partOf (clips.previous) : 0.0f;

        // An old clip kept by neither new slot fades out as a tail from where it was.
        if (lineClip != nullptr && lineClip != clips.playback && lineClip != clips.previous)
            addTail (lineClip, playState.position, lineIncrement, playbackPart, step, lineWraps);

        if (lineCover != nullptr && lineCover != clips.playback && lineCover != clips.previous && lineCover != lineClip)
            addTail (lineCover, playState.position * oldCoverScale, lineIncrement * oldCoverScale, coverPart, step,
                     lineCover->isLoop);

        // The same place in a render for another tempo is the same proportion of it.
        if (lineClip != nullptr && clips.playback != nullptr && clips.playback != lineClip && oldLength > 0.0)
        {
            // Old length 100000 and new 120000 move position 50000 to 60000, and the increment
            // scales by the same 1.2.
            const auto scale = (double) clips.playback->audio.getNumSamples() / oldLength;
            playState.position *= scale;
            lineIncrement *= scale;
        }

        lineClip = clips.playback;
        lineCover = clips.previous;
        hold (heldLine, lineClip);
        hold (heldCover, lineCover);

        if (sounding && clips.playback != nullptr)
        {
            // The weights are chosen so the mix goes on unchanged: an old playback part of 0.6 now
            // held by the cover, with a new render carrying 0, gives playbackWeight 0 and
            // coverWeight 0.6, while the dropped old cover's 0.4 fades as a tail.
            playbackWeight = newPlayback;
            coverWeight = newPlayback < 1.0f ? std::min (1.0f, newCover / (1.0f - newPlayback)) : 0.0f;
            lineGain = 1.0f;
            freshStart = false;
        }
        else
        {
            // Nothing carried over: renderLine picks the weights at the first readable sample.
            freshStart = true;
        }
    }
}

// Edges are found against wasPlaying from the previous block; a stop keeps active set, so the next
// start can begin the preview again with the host.
void BridgeAudioProcessor::Player::followTransport (const Host& h)
{
    host = h;

    // Transport edges, where tempo sync follows a host that gives a position.
    if (sync() && host.positionValid)
    {
        if (wasPlaying && ! host.playing)
        {
            if (playState.sounding)
                detach (rampStep);

            playState.sounding = false;
            playState.waiting = false;
        }
        else if (! wasPlaying && host.playing && playState.active)
        {
            if (playState.sounding)
                detach (rampStep);

            // gridPointAtOrAfter, unlike the nextGridPoint used by play, keeps a point lying
            // exactly at ppq: pattern 0 at ppq 4.0 gives 4.0, not 5.0.
            if (oneShotGrid())
            {
                // A transport starting right on a grid point plays that point.
                playState.nextStart = gridPointAtOrAfter (pattern(), host.ppq);
                playState.waiting = true;
                playState.sounding = false;
            }
            else
            {
                // From the clip's beginning with the host (a loop is then held to the host's place).
                playState.position = 0.0;
                playState.waiting = false;
                playState.sounding = true;
                beginSound (true);
            }
        }
    }

    // Updated whether or not tempo sync is on, so turning sync on while the host plays does not
    // look like a start edge.
    wasPlaying = host.playing;
    processor.hostWasPlaying.store (host.playing);
}

// Runs one queued command against this block's pinned playback clip; with a null clip, play and
// seek do nothing.
void BridgeAudioProcessor::Player::apply (const Command& command)
{
    const auto* clip = clips.playback;
    const auto length = clip != nullptr ? (double) clip->audio.getNumSamples() : 0.0;

    const auto silence = [this]
    {
        if (playState.sounding)
            detach (rampStep);

        playState.sounding = false;
        playState.active = false;
        playState.waiting = false;
    };

    switch (command.type)
    {
        case CommandType::play:
        {
            if (clip == nullptr)
                return;

            // A clip played to its end plays again from the top.
            if (playState.position >= length)
                playState.position = 0.0;

            playState.active = true;
            // Starts at once when free-running, for loops (schedule then locks them to the host's
            // place) and for one-shots without a grid; anything else is armed.
            const auto startNow = ! sync() || ! host.positionValid || ! host.playing || clip->isLoop
                               || (clip->isOneShot && pattern() == 5);

            if (startNow)
            {
                if (! playState.sounding)
                    beginSound (playState.position == 0.0);

                playState.waiting = false;
                playState.sounding = true;
                return;
            }

            if (playState.sounding)
                detach (rampStep);

            // Other clips wait for the next whole beat strictly after now: ppq 3.2 arms 4.0, and
            // ppq 4.0 arms 5.0 because of the 0.0001.
            playState.nextStart = clip->isOneShot ? nextGridPoint (pattern(), host.ppq) : std::ceil (host.ppq + 0.0001);
            playState.sounding = false;
            playState.waiting = true;
            return;
        }

        case CommandType::pause:
            silence();
            return;

        // Like pause, but back to the clip's start.
        case CommandType::stop:
        case CommandType::clear:
        case CommandType::install:
            silence();
            playState.position = 0.0;
            return;

        case CommandType::seek:
        {
            // A loop held to the host's position does not follow seeks.
            if (clip == nullptr || (clip->isLoop && sync() && host.playing && playState.active))
                return;

            // The value is a fraction of the clip, clamped to 0 to 1: 0.25 of 100000 frames is
            // 25000.
            const auto position = length * juce::jlimit (0.0, 1.0, command.value);

            if (playState.sounding)
            {
                // The old place fades out as a tail while the new one fades in, unless it is the
                // clip's start.
                detach (rampStep);
                beginSound (position == 0.0);
            }

            playState.position = position;
            return;
        }

        case CommandType::disarm:
            playState.waiting = false;
            return;

        case CommandType::pattern:
        {
            // Repeats on the player's state what setOneShotPattern has already shown for the same
            // pattern.
            if ((int) command.value == 5)
            {
                // An armed one-shot is disarmed; one that sounds finishes, then stops.
                playState.waiting = false;

                if (! playState.sounding)
                    playState.active = false;

                return;
            }

            if (clip != nullptr && clip->isOneShot && playState.active && sync() && host.playing)
            {
                if (playState.sounding)
                    detach (rampStep);

                // Rearmed on the new grid from the clip's start, with a sounding hit fading out as
                // a tail.
                playState.nextStart = nextGridPoint ((int) command.value, host.ppq);
                playState.position = 0.0;
                playState.sounding = false;
                playState.waiting = true;
            }

            return;
        }

        // Fades the sound out but leaves active and waiting as they were.
        case CommandType::release:
            if (playState.sounding)
                detach (rampStep);

            playState.sounding = false;
            return;
    }
}

// Plans the block before anything is rendered: it may move the line (phase lock, deferred start),
// arms the grid and returns where hits and starts fall. A detach here adds tails while
// renderingFrom is -1, and render's tail loop then mixes them over the whole block.
BridgeAudioProcessor::Player::Block BridgeAudioProcessor::Player::schedule (int n)
{
    const auto* clip = clips.playback;
    const auto* source = clips.source;
    const auto length = clip != nullptr ? clip->audio.getNumSamples() : 0;
    const auto bpm = host.bpm;
    const auto ppq = host.ppq;
    const auto playing = host.playing;
    const auto synced = sync();
    const auto currentPattern = pattern();
    const auto grid = oneShotGrid();
    auto& state = playState;
    Block block;
    block.ppq = ppq;
    // Beats per output sample: 120 bpm at 48000 Hz is 120 / 2880000, about 0.0000417.
    block.beatsPerSample = bpm / (outputRate * 60.0);
    const auto beatsPerSample = block.beatsPerSample;

    // Loop phase lock: the loop sits at the host's place within it.
    auto sourceBeats = 0.0;

    // The source's length in beats at its own tempo: 176400 frames at 44100 Hz and 120 bpm are 4
    // s, so 8 beats.
    if (source != nullptr && source->sampleRate > 0.0)
        sourceBeats = (double) source->audio.getNumSamples() / source->sampleRate * source->bpm / 60.0;

    const auto phaseLocked = clip != nullptr && clip->isLoop && ! clip->isOneShot && state.active && synced && playing
                          && host.ppqUsable && bpm > 0.0 && std::isfinite (sourceBeats) && sourceBeats > 0.0;

    if (phaseLocked)
    {
        auto phase = std::fmod (ppq, sourceBeats);

        if (phase < 0.0)
            phase += sourceBeats;

        const auto locked = phase / sourceBeats * (double) length;

        // lineAdvanced shows the position came from playing, so a gap between it and the locked
        // place means the host moved.
        if (state.sounding && lineAdvanced)
        {
            // Further than the block's own rounding from where it played: the host jumped.
            auto apart = std::fmod (locked - state.position, (double) length);

            // The distance is taken the short way round the loop, within half a length either
            // side.
            if (apart > 0.5 * length)
                apart -= (double) length;
            else if (apart < -0.5 * length)
                apart += (double) length;

            if (std::abs (apart) > jumpFrames)
            {
                detach (rampStep);
                beginSound (locked == 0.0);
            }
        }
        else
        {
            // Starting (now, or earlier in this block's commands): whole only from the loop's start.
            beginSound (locked == 0.0);
        }

        state.position = locked;
        state.waiting = false;
        state.sounding = true;
    }

    block.soundingBeforeStart = state.sounding;

    // One-shot grid: every grid point inside the block sounds on its exact sample.
    const auto gridRuns = grid && state.active && synced && playing && bpm > 0.0;
    block.interval = patternInterval (currentPattern);
    const auto hitIndexOf = [&] (double beat) { return roundedIndex ((beat - ppq) / beatsPerSample); };

    if (gridRuns)
    {
        // Late, a host jump or a host loop (cycle) going back: take the grid from here.
        if (ppq - beatsPerSample > state.nextStart || state.nextStart > ppq + block.interval + 1.0e-6)
            state.nextStart = gridPointAtOrAfter (currentPattern, ppq);

        // While the grid runs, the line counts as waiting between hits.
        state.waiting = true;

        // A hit is placed only when it falls inside this block; one slightly late plays at sample
        // 0.
        if (const auto index = hitIndexOf (state.nextStart); index < n)
            block.nextHit = std::max (0, index);
    }

    // Deferred start.
    if (! gridRuns && state.waiting && playing && bpm > 0.0 && ppq + n * beatsPerSample >= state.nextStart)
    {
        // At 120 bpm and 48000 Hz, ppq 3.99 and nextStart 4.0 give round(0.01 / 0.0000417) = 240;
        // the clamp puts a late start at 0.
        block.startIndex = juce::jlimit (0, n - 1, hitIndexOf (state.nextStart));
        state.position = 0.0;
        state.waiting = false;
        state.sounding = true;
        beginSound (true);
    }

    block.synchronised = synced && host.positionValid && playing;
    // Phase-locked, the clip moves length / sourceBeats frames per beat: 176400 frames over 8
    // beats at 120 bpm and 48000 Hz is 0.91875 frames per output sample; otherwise it is the
    // clip's rate over the output rate.
    block.increment = clip == nullptr ? 0.0
                    : (phaseLocked ? bpm * ((double) length / sourceBeats) / (outputRate * 60.0)
                                   : clip->sampleRate / outputRate);
    // A grid one-shot wraps only while not synchronised; a synchronised one stops at its end and
    // waits for its next hit through waitsAtEnd.
    lineWraps = clip != nullptr && (clip->isLoop || (grid && ! block.synchronised));
    block.waitsAtEnd = grid && block.synchronised;
    return block;
}

// Mixes the main line into the block sample by sample, handling grid hits, the clip's end, the
// playback and cover blend and the line's fade-in.
void BridgeAudioProcessor::Player::renderLine (const Block& block)
{
    const auto* clip = clips.playback;
    const auto length = clip != nullptr ? clip->audio.getNumSamples() : 0;
    const auto n = blockSamples;
    const auto outputChannels = blockChannels;
    const auto increment = block.increment;
    const auto synchronised = block.synchronised;
    const auto hitIndexOf = [&] (double beat) { return roundedIndex ((beat - block.ppq) / block.beatsPerSample); };
    auto& state = playState;
    auto nextHit = block.nextHit;

    // Ends as the clip carrying the last rendered sample, or null.
    heard = nullptr;

    if (clip != nullptr && length > 0 && outputChannels > 0 && (state.sounding || nextHit >= 0))
    {
        lineIncrement = increment;
        const ClipReader current (clip, lineWraps);
        const ClipReader cover (clips.previous, clip->isLoop);
        const auto coverScale = cover.exists() ? (double) cover.length / (double) length : 0.0;
        // How far ahead, in clip frames, the playback must be readable before it takes over from
        // the cover: handOverSeconds of output.
        const auto lookAhead = handOverSeconds * outputRate * increment;
        const auto speed = std::abs (increment);
        auto wanted = false;
        float values[2] {};

        // Starts at 0 when already sounding, else at the deferred start or the first hit.
        auto i = block.soundingBeforeStart ? 0 : (block.startIndex >= 0 ? block.startIndex : nextHit);

        for (; i < n; ++i)
        {
            // Lets addTail render a tail made by a detach below from this sample on, since
            // render's tail loop has already run.
            renderingFrom = i;

            if (i == nextHit)
            {
                // Retriggered: the hit still sounding fades out under the new one.
                if (state.sounding)
                    detach (rampStep);

                state.position = 0.0;
                state.sounding = true;
                beginSound (true);
                state.nextStart += block.interval;
                const auto index = hitIndexOf (state.nextStart);
                // The next hit is at least one sample later, or -1 past the block: an interval of
                // 0.25 at 120 bpm and 48000 Hz lands 6000 samples on.
                nextHit = index >= n ? -1 : std::max (i + 1, index);
            }
            else if (! state.sounding)
            {
                if (nextHit < 0)
                    break;

                // Skips silent samples up to the next hit; the loop's ++i lands on it.
                i = nextHit - 1;
                continue;
            }

            if (state.position >= (double) length)
            {
                // A wrapping line folds back only while active; otherwise it stops at the end, and
                // a synchronised grid one-shot waits for its next hit instead of going inactive.
                if (lineWraps && state.active)
                {
                    state.position = std::fmod (state.position, (double) length);
                }
                else
                {
                    // The clip's own end.
                    if (block.waitsAtEnd && state.active)
                        state.waiting = true;
                    else
                        state.active = false;

                    state.sounding = false;
                    state.position = (double) length;
                    continue;
                }
            }

            // Where the cover is at the same relative place.
            auto coverAt = 0.0;

            if (cover.exists())
            {
                coverAt = state.position * coverScale;

                if (coverAt >= (double) cover.length && clip->isLoop)
                    coverAt = std::fmod (coverAt, (double) cover.length);
            }

            const auto playbackReadable = current.canRead (state.position);
            const auto coverReadable = cover.exists() && cover.canRead (coverAt);

            // Asks at most once per block, for the first place not yet readable.
            if (! playbackReadable && ! current.isComplete() && ! wanted)
            {
                // Asks the render or the decoder for this place.
                clip->rendered.want ((int) state.position);
                wanted = true;
            }

            // At a fresh start the playback takes all when readable, else the cover sounds whole.
            if (freshStart)
            {
                // Decided once there is something to hear.
                if (playbackReadable || coverReadable)
                {
                    playbackWeight = playbackReadable ? 1.0f : 0.0f;
                    coverWeight = 1.0f;
                    freshStart = false;
                }
            }
            else if (playbackReadable)
            {
                // Once decided, the playback weight climbs by handOverStep per sample while
                // lookAhead frames are ready and falls while they are not; an unreadable place
                // drops it to 0 at once.
                playbackWeight = stepTowards (playbackWeight, current.canReadAhead (state.position, lookAhead), handOverStep);
            }
            else
            {
                playbackWeight = 0.0f;
            }

            if (! playbackReadable && ! coverReadable)
            {
                // A preview that runs free waits here, silent, for its first frames; anything
                // tied to the host's beats goes on.
                if (! synchronised && ! lineHeard)
                    continue;

                // A synchronised line keeps moving through the gap so it stays in time with the
                // host.
                state.position += increment;
                lineAdvanced = true;
                continue;
            }

            lineGain = std::min (1.0f, lineGain + rampStep);
            lineSounded = true;
            // The block's volume ramp ends on the smoother's value: start 0.5, end 0.6 and n 100
            // give a step of 0.001, so sample 0 gets 0.501 and sample 99 gets 0.6.
            const auto gain = (gainStart + (float) (i + 1) * gainStep) * lineGain;
            const auto fromCover = 1.0f - playbackWeight;

            if (playbackWeight > 0.0f && playbackReadable)
            {
                lineHeard = true;
                current.read (state.position, speed, kernelWeights, values);

                for (int c = 0; c < outputChannels; ++c)
                    blockOut[c][i] += gain * playbackWeight * values[std::min (c, current.channelCount() - 1)];
            }

            if (fromCover > 0.0f && coverReadable)
            {
                // The cover's own weight likewise rises and falls with how far ahead it can be
                // read.
                coverWeight = stepTowards (coverWeight, cover.canReadAhead (coverAt, lookAhead * coverScale), handOverStep);
                const auto weight = gain * fromCover * coverWeight;
                cover.read (coverAt, speed * coverScale, kernelWeights, values);

                for (int c = 0; c < outputChannels; ++c)
                    blockOut[c][i] += weight * values[std::min (c, cover.channelCount() - 1)];
            }
            else if (cover.exists())
            {
                coverWeight = 0.0f;
            }

            // The playback counts as heard from a weight of 0.5.
            heard = playbackWeight >= 0.5f ? clip : (coverReadable && fromCover * coverWeight > 0.0f ? clips.previous : nullptr);
            state.position += increment;
            lineAdvanced = true;
        }
    }
}

// Called last in each block; fills it in a fixed order: schedule, the tails from before, the line,
// then the full-scale guard.
void BridgeAudioProcessor::Player::render (juce::AudioBuffer<float>& out, float startGain, float step)
{
    const auto n = out.getNumSamples();
    gainStart = startGain;
    gainStep = step;
    blockOut = out.getArrayOfWritePointers();
    // At most two channels get sound, matching the two values read per sample.
    blockChannels = std::min (2, out.getNumChannels());
    blockSamples = n;
    renderingFrom = -1;

    const auto block = schedule (n);

    // What still fades out from before.
    for (auto& tail : tails)
        if (tail.clip != nullptr)
            renderTail (tail, blockOut, blockChannels, 0, n);

    renderLine (block);
    renderingFrom = -1;
    // Settled only when the playback clip alone is heard at whole gain, with no cover and no
    // fade-in left.
    settledOn = heard == clips.playback && playbackWeight >= 1.0f && lineGain >= 1.0f ? clips.playback : nullptr;

    // Clips are finite, and so is their interpolation at a gain of at most 1; this keeps the
    // host's mix within full scale and finite whatever was installed.
    for (int c = 0; c < out.getNumChannels(); ++c)
    {
        auto* samples = out.getWritePointer (c);

        // Every channel, including any past the first two, is held within full scale.
        for (int s = 0; s < n; ++s)
            samples[s] = atFullScale (samples[s]);
    }
}

} // namespace tovarine
