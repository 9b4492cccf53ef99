#include "engine/PluginProcessor.h"
#include "engine/PreviewLevel.h"
#include "engine/PreviewStretcher.h"

#include <cmath>

namespace tovarine
{

// The build worker renders the clips that tempo changes, transpositions and installs ask
// for, one at a time and always for the newest request. Each clip is published before its
// first frame is rendered and is rendered from where the preview plays, so it is heard as
// soon as its first frames are final; the clip heard before covers the wait.

namespace
{
// A render the host tempo has moved away from goes on until it is this far ahead of
// playback, so the next render's wait is covered...
constexpr double coverSeconds = 0.25;
// ...and has played this long. Each hand-over is a crossfade between two renders whose
// partials need not be in phase; a host's tempo ramp would otherwise bring one every
// window timer tick. Meanwhile the playing clip follows the host by resampling (at 3 BPM
// a second, 0.3 % or 5 cents at most).
constexpr double tempoHandOverMs = 100.0;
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

    const CommandScope command (*this);
    const auto progress = progressOf (current.get());
    const auto newLength = clip != nullptr ? (double) clip->audio.getNumSamples() : 0.0;
    publishClip (previousClip, std::move (handOverFrom));
    publishClip (playbackClip, std::move (clip));
    playPosition.store (progress * newLength);
    appliedTempo.store (spec.tempo);
    appliedPitch.store (spec.pitch);
}

void BridgeAudioProcessor::runBuilds()
{
    const auto plan = planBuild();

    if (plan.target != nullptr)
        renderPlan (plan);

    buildsDone.store (plan.request);
    freeUnusedClips();
}

BridgeAudioProcessor::BuildPlan BridgeAudioProcessor::planBuild()
{
    const juce::ScopedLock lock (clipBuildLock);
    BuildPlan plan;
    plan.request = buildRequests.load();
    // Whatever it asked for is decided here, from where the preview plays now.
    restartWanted.store (false);
    const auto source = loadClip (sourceClip);

    if (source == nullptr)
        return plan;

    const auto spec = wantedSpec (*source);
    const auto current = loadClip (playbackClip);

    if (current != nullptr && specMatchesApplied (spec))
    {
        if (current->rendered.isComplete())
            return plan;

        // Installed for this spec and not rendered yet: rendered from where it plays now.
        if (pendingClip != nullptr && pendingClip == current)
        {
            plan.source = source;
            plan.target = std::move (pendingClip);
            plan.spec = spec;
            plan.publishedMs = juce::Time::getMillisecondCounterHiRes();
            return plan;
        }

        // Otherwise a render given up part-way (superseded, or asked to start again
        // elsewhere): a new one takes over.
    }

    pendingClip = nullptr;
    auto clip = makeClipFor (*source, spec);

    // The source as it is: nothing to change, or no room for the result.
    if (clip == nullptr)
    {
        publishPlayback (source, spec);
        return plan;
    }

    publishPlayback (clip, spec);
    plan.source = source;
    plan.target = std::move (clip);
    plan.spec = spec;
    plan.publishedMs = juce::Time::getMillisecondCounterHiRes();
    return plan;
}

void BridgeAudioProcessor::renderPlan (const BuildPlan& plan)
{
    auto& target = *plan.target;
    const auto length = target.audio.getNumSamples();
    const auto channels = target.audio.getNumChannels();

    // From where the preview plays (a one-shot waiting at its end starts over from 0).
    const auto position = playPosition.load();
    const auto first = position >= 0.0 && position < (double) length ? (int) position : 0;
    target.rendered.publish (first, 0);

    int checked = 0;
    bool freedUnused = false;
    auto* const* audio = target.audio.getArrayOfWritePointers();
    const auto onRendered = [&] (int from, int count)
    {
        // Nothing above full scale or not finite is published, whatever the stretcher made
        // of the clip. Frames already heard cannot be turned down with the rest, so a
        // render held while it plays is clipped where a whole build is turned down.
        for (int k = checked; k < count; ++k)
        {
            const auto frame = (from + k) % length;

            for (int c = 0; c < channels; ++c)
                audio[c][frame] = atFullScale (audio[c][frame]);
        }

        checked = count;
        target.rendered.publish (from, count);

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

    if (PreviewStretcher::renderFrom (source.audio, source.sampleRate, plan.spec.pitch, source.isLoop, target.audio, first,
                                      onRendered, shouldStop, &source.rendered))
    {
        target.rendered.setComplete();
        return;
    }

    if (stopped)
        return;

    // The stretcher failed: the preview plays unstretched and untransposed, and is not
    // built again for this spec.
    const juce::ScopedLock lock (clipBuildLock);

    if (loadClip (playbackClip) == plan.target)
        publishPlayback (plan.source, plan.spec);
}

bool BridgeAudioProcessor::isSuperseded (const BuildPlan& plan, const PreviewClip& target) const
{
    if (closing.load() || playbackClip.raw.load() != &target)
        return true;

    if (buildRequests.load() == plan.request)
        return false;

    if (restartWanted.load() || sourceClip.raw.load() != plan.source.get())
        return true;

    const auto spec = wantedSpec (*plan.source);

    if (spec.pitch != plan.spec.pitch || (spec.tempo > 0.0) != (plan.spec.tempo > 0.0))
        return true;

    if (! isTempoChange (plan.spec.tempo, spec.tempo))
        return false;

    return juce::Time::getMillisecondCounterHiRes() - plan.publishedMs >= tempoHandOverMs
        && renderedAheadOfPlayback (target) >= (int) (coverSeconds * target.sampleRate);
}

// Frames rendered beyond the play position; 0 when playback is outside what is rendered.
int BridgeAudioProcessor::renderedAheadOfPlayback (const PreviewClip& target) const
{
    const auto length = target.audio.getNumSamples();
    const auto window = target.rendered.load (length);
    const auto position = juce::jlimit (0, length - 1, (int) playPosition.load());

    if (! window.contains (position, length))
        return 0;

    auto offset = position - window.first;

    if (offset < 0)
        offset += length;

    return window.count - offset;
}

} // namespace tovarine
