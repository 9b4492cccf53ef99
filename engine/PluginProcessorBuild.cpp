#include "engine/PluginProcessor.h"
#include "engine/PreviewStretcher.h"

#include <cmath>

namespace tovarine
{

// The build worker renders the clips that tempo changes, transpositions and installs ask
// for, one at a time and always for the newest request. Each clip is published before its
// first frame is rendered and is rendered from where the preview will be heard, so it is
// heard as soon as its first frames are final; the clip heard before covers the wait. A
// render begun anywhere but the clip's start is provisional: once it is whole, the same
// clip rendered from its start (what a clip prepared ahead, and an offline render, play)
// takes over, so what settles never depends on when the click came.

namespace
{
// A render the host tempo has moved away from goes on until it is this far ahead of
// playback, so the next render's wait is covered...
constexpr double coverSeconds = 0.25;
// ...and has played this long. Each hand-over is a crossfade between two renders whose
// partials need not be in phase; a host's tempo ramp would otherwise bring one every
// window timer tick. Meanwhile the playing clip follows the host by resampling (at 3 BPM
// a second, 0.3 % or 5 cents at most). Offline, a new tempo takes over at once.
constexpr double tempoHandOverMs = 100.0;
// A frame wanted within this of what a render has made (beyond its end, or just before its
// start) is waited for rather than started afresh: the render, many times faster than real
// time, closes such a gap sooner than a new one would start, and a worker held up for a moment
// on a busy machine is not sent back to the start.
constexpr double soonRenderedSeconds = 0.25;
// A render held to the host's beats starts where the host will be this much later.
constexpr double renderLeadSeconds = 0.005;
// While the host renders offline the worker looks for the audio thread's requests this
// often; while a preview is installed, now and then (the host may switch to offline).
constexpr int offlinePollMs = 1;
constexpr int installedPollMs = 50;
} // namespace

// Message thread or build worker, clipBuildLock held.
void BridgeAudioProcessor::publishPlayback (std::shared_ptr<const PreviewClip> clip, const BuildSpec& spec)
{
    const auto current = loadClip (playbackClip);
    const auto previous = loadClip (previousClip);

    // What is heard now covers the new clip until its frames are rendered: the clip the
    // audio thread played last, else a complete one.
    const auto* heard = audibleClip.load();
    std::shared_ptr<const PreviewClip> handOverFrom;

    if (heard != nullptr && heard == current.get())
        handOverFrom = current;
    else if (heard != nullptr && heard == previous.get())
        handOverFrom = previous;
    else if (current != nullptr && current->rendered.isComplete())
        handOverFrom = current;
    else if (previous != nullptr && previous->rendered.isComplete())
        handOverFrom = previous;

    if (handOverFrom == clip)
        handOverFrom = nullptr;

    // The audio thread keeps the preview at the same relative place in the new clip.
    publishClip (previousClip, std::move (handOverFrom));
    publishClip (playbackClip, std::move (clip));
    appliedTempo.store (spec.tempo);
    appliedPitch.store (spec.pitch);
}

int BridgeAudioProcessor::workerWaitMs() const
{
    if (offlineMode.load())
        return offlinePollMs;

    return sourceClip.raw.load() != nullptr ? installedPollMs : -1;
}

void BridgeAudioProcessor::runBuilds()
{
    for (;;)
    {
        const auto plan = planBuild();

        if (plan.target != nullptr)
            renderPlan (plan);

        buildsDone.store (plan.request);
        freeUnusedClips();

        // A render done (or given up) may leave another to make: the whole render after a
        // provisional one, or the newest request.
        if (plan.target == nullptr || buildWorker->shouldStop())
            return;
    }
}

BridgeAudioProcessor::BuildPlan BridgeAudioProcessor::planBuild()
{
    const juce::ScopedLock lock (clipBuildLock);
    BuildPlan plan;
    plan.request = buildRequests.load();
    const auto source = loadClip (sourceClip);

    if (source == nullptr)
        return plan;

    const auto spec = wantedSpec (*source);
    const auto current = loadClip (playbackClip);

    if (current != nullptr && specMatchesApplied (spec))
    {
        // The source as it is: its decoder completes it.
        if (current == source)
            return plan;

        if (current->rendered.isComplete())
        {
            if (! current->rendered.isProvisional() || current == unsettledClip.lock())
                return plan;

            // Heard whole: the render from the clip's start replaces it once done.
            plan.source = source;
            plan.target = makeClipFor (*source, spec);
            plan.spec = spec;
            plan.settles = current;

            if (plan.target == nullptr)
                plan.source = nullptr;

            return plan;
        }

        // Installed for this spec and not rendered yet: rendered from where it will be heard.
        if (pendingClip != nullptr && pendingClip == current)
        {
            plan.source = source;
            plan.target = std::move (pendingClip);
            plan.spec = spec;
            plan.first = renderStartFor (*plan.target, *source);
            plan.target->rendered.setProvisional (plan.first != 0);
            plan.publishedMs = juce::Time::getMillisecondCounterHiRes();
            return plan;
        }

        // Otherwise a render given up part-way (superseded, or wanted elsewhere): a new one
        // takes over.
    }

    pendingClip = nullptr;
    auto clip = makeClipFor (*source, spec);

    // The source as it is: nothing to change, or no room for the result.
    if (clip == nullptr)
    {
        if (current != source)
            publishPlayback (source, spec);

        return plan;
    }

    plan.first = renderStartFor (*clip, *source);
    clip->rendered.setProvisional (plan.first != 0);
    publishPlayback (clip, spec);
    plan.source = source;
    plan.target = std::move (clip);
    plan.spec = spec;
    plan.publishedMs = juce::Time::getMillisecondCounterHiRes();
    return plan;
}

int BridgeAudioProcessor::renderStartFor (const PreviewClip& target, const PreviewClip& source) const
{
    const auto length = target.audio.getNumSamples();

    if (offlineMode.load() || length < 1)
        return 0;

    auto frame = 0.0;
    const auto host = hostSnapshot();
    const auto sourceBeats = source.sampleRate > 0.0
                               ? (double) source.audio.getNumSamples() / source.sampleRate * source.bpm / 60.0
                               : 0.0;

    if (tempoSyncEnabled.load() && target.isLoop && ! target.isOneShot && host.playing && host.valid
        && std::isfinite (sourceBeats) && sourceBeats > 0.0)
    {
        // Held to the host's beats: where the host will be when the first frames are out.
        const auto beats = host.beatsAt (juce::Time::getMillisecondCounterHiRes()) + renderLeadSeconds * host.bpm / 60.0;
        auto phase = std::fmod (beats, sourceBeats);

        if (phase < 0.0)
            phase += sourceBeats;

        frame = phase / sourceBeats * (double) length;
    }
    else
    {
        frame = playProgress.load() * (double) length;
    }

    const auto first = juce::jlimit (0, length - 1, (int) frame);
    return PreviewStretcher::renderStart (first, source.audio.getNumSamples(), length, source.sampleRate, target.isLoop);
}

void BridgeAudioProcessor::renderPlan (const BuildPlan& plan)
{
    auto& target = *plan.target;
    target.rendered.publish (plan.first, 0);

    bool freedUnused = false;
    int reported = 0;
    const auto onRendered = [&] (int from, int count)
    {
        target.rendered.publish (from, count);
        framesRendered.fetch_add ((uint64_t) (count - reported));
        reported = count;

        // Giving back a long clip's pages takes a while: not before the first frames are out.
        if (! freedUnused)
        {
            freedUnused = true;
            freeUnusedClips();
        }
    };

    bool stopped = false;
    const auto shouldStop = [&] { return stopped = stopped || isSuperseded (plan, target); };

    const auto& source = *plan.source;
    const auto rendered = PreviewStretcher::renderFrom (source.audio, source.sampleRate, plan.spec.pitch, source.isLoop,
                                                        target.audio, plan.first, onRendered, shouldStop, &source.rendered);

    if (rendered)
        target.rendered.setComplete();

    if (stopped)
        return;

    const juce::ScopedLock lock (clipBuildLock);

    if (plan.settles != nullptr)
    {
        // Takes over from the provisional render, if that is still what plays.
        if (rendered && playbackClip.raw.load() == plan.settles.get() && sourceClip.raw.load() == plan.source.get()
            && specMatchesApplied (plan.spec))
            publishPlayback (plan.target, plan.spec);
        else if (! rendered)
            unsettledClip = plan.settles; // heard as it is; not tried again

        return;
    }

    // The stretcher failed: the preview plays unstretched and untransposed, and is not
    // built again for this spec.
    if (! rendered && loadClip (playbackClip) == plan.target)
        publishPlayback (plan.source, plan.spec);
}

bool BridgeAudioProcessor::isSuperseded (const BuildPlan& plan, const PreviewClip& target) const
{
    if (closing.load() || sourceClip.raw.load() != plan.source.get())
        return true;

    // A whole render replacing a provisional one: until that is no longer what plays, or the
    // spec moves on.
    if (plan.settles != nullptr)
    {
        if (playbackClip.raw.load() != plan.settles.get())
            return true;

        const auto spec = wantedSpec (*plan.source);
        return spec.pitch != plan.spec.pitch || isTempoChange (plan.spec.tempo, spec.tempo);
    }

    if (playbackClip.raw.load() != &target)
        return true;

    // Wanted somewhere it will not get to soon (a seek or a host jump): started again there.
    // Playback about to reach where the render began (it starts a little ahead) is no jump.
    if (const auto wanted = target.rendered.wantedFrame(); wanted >= 0)
    {
        const auto length = target.audio.getNumSamples();
        const auto soon = (int) (soonRenderedSeconds * target.sampleRate);
        const auto window = target.rendered.load (length);
        const auto frame = juce::jmin (wanted, length - 1);
        const auto ahead = [length] (int from, int to) { return ((to - from) % length + length) % length; };

        if (ahead (frame, window.first) > soon && ahead (window.first, frame) >= window.count + soon)
            return true;
    }

    if (buildRequests.load() == plan.request)
        return false;

    const auto spec = wantedSpec (*plan.source);

    if (spec.pitch != plan.spec.pitch || (spec.tempo > 0.0) != (plan.spec.tempo > 0.0))
        return true;

    if (! isTempoChange (plan.spec.tempo, spec.tempo))
        return false;

    if (offlineMode.load())
        return true;

    return juce::Time::getMillisecondCounterHiRes() - plan.publishedMs >= tempoHandOverMs
        && renderedAheadOfPlayback (target) >= (int) (coverSeconds * target.sampleRate);
}

// Frames rendered beyond the play position; 0 when playback is outside what is rendered.
int BridgeAudioProcessor::renderedAheadOfPlayback (const PreviewClip& target) const
{
    const auto length = target.audio.getNumSamples();
    const auto position = juce::jlimit (0, length - 1, (int) (playProgress.load() * length));
    return target.rendered.load (length).aheadOf (position, length);
}

} // namespace tovarine
