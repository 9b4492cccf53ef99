#include "plugin/PluginProcessor.h"
#include "plugin/PreviewLevel.h"
#include "plugin/PreviewStretcher.h"
#include "service/BackgroundJobs.h"

#include <cmath>
#include <new>

namespace tovarine
{

namespace
{
// Tempo moves smaller than this never rebuild. The tolerance lets 120.1 against 120
// (0.0999999999999943 in doubles) count as the tenth it is.
constexpr double tempoDeadBand = 0.1 - 1.0e-9;

// A build on the pitch worker gives up when the processor is going away; one in a
// background job (a window's preview load) when that job is asked to stop.
bool buildShouldStop()
{
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        if (job->shouldExit())
            return true;

    if (auto* thread = juce::Thread::getCurrentThread())
        if (thread->threadShouldExit())
            return true;

    return BackgroundJobs::shouldStop();
}
} // namespace

bool BridgeAudioProcessor::isTempoChange (double from, double to)
{
    return ! (std::abs (from - to) < tempoDeadBand);
}

//==============================================================================
// One-shot grids

double BridgeAudioProcessor::patternInterval (int pattern)
{
    switch (pattern)
    {
        case 1: return 2.0;
        case 2: return 0.5;
        case 3: return 0.25;
        default: return 1.0;
    }
}

double BridgeAudioProcessor::patternOffset (int pattern)
{
    return pattern == 1 ? 1.0 : (pattern == 4 ? 0.5 : 0.0);
}

double BridgeAudioProcessor::nextGridPoint (int pattern, double position)
{
    const auto interval = patternInterval (pattern);
    const auto offset = patternOffset (pattern);
    return offset + interval * std::ceil ((position - offset + 0.000001) / interval);
}

double BridgeAudioProcessor::gridPointAtOrAfter (int pattern, double position)
{
    const auto interval = patternInterval (pattern);
    const auto offset = patternOffset (pattern);
    return offset + interval * std::ceil ((position - offset - 0.000001) / interval);
}

//==============================================================================
// Clip building (any thread)

std::shared_ptr<const BridgeAudioProcessor::PreviewClip>
    BridgeAudioProcessor::makeTempoSyncedClip (const std::shared_ptr<const PreviewClip>& source, double hostTempo, int semitones)
{
    if (source == nullptr)
        return {};

    const auto inLength = source->audio.getNumSamples();
    const auto channels = source->audio.getNumChannels();

    if (inLength < 1 || channels < 1)
        return source;

    const auto ratio = source->isLoop && hostTempo > 0.0 && source->bpm > 0.0 ? source->bpm / hostTempo : 1.0;

    if (semitones == 0 && std::abs (ratio - 1.0) < 0.001)
        return source;

    const auto wantedLength = std::max (1.0, std::round (ratio * (double) inLength));

    // Nothing larger than a decoded clip may be, and no absurd transposition.
    if (! std::isfinite (wantedLength) || wantedLength * channels * sizeof (float) > (double) maximumClipBytes
        || std::abs (semitones) > 48)
        return source;

    const auto outLength = (int) wantedLength;

    try
    {
        // The buffer class does not report a failed allocation; ask first.
        if (std::unique_ptr<char[]> probe { new (std::nothrow) char[(size_t) outLength * (size_t) channels * sizeof (float) + 4096] }; probe == nullptr)
            return source;

        auto clip = std::make_shared<PreviewClip>();
        clip->audio.setSize (channels, outLength, false, false, true);
        clip->sampleRate = source->sampleRate;
        clip->bpm = source->bpm;
        clip->isLoop = source->isLoop;
        clip->isOneShot = source->isOneShot;

        // The stretcher can overshoot full scale on a clip that reached it.
        if (! PreviewStretcher::render (source->audio, source->sampleRate, semitones, source->isLoop, clip->audio, buildShouldStop)
            || ! fitToFullScale (clip->audio))
            return source;

        return clip;
    }
    catch (...)
    {
        return source;
    }
}

//==============================================================================
// Tempo sync (message thread, or the pitch worker)

void BridgeAudioProcessor::updatePreviewTempo (double hostTempo)
{
    const juce::ScopedLock lock (clipBuildLock);

    const auto source = loadClip (sourceClip);

    if (source == nullptr)
        return;

    const auto wantTempo = tempoSyncEnabled.load() && source->isLoop ? hostTempo : 0.0;
    const auto pitch = requestedPitch.load();

    if (! isTempoChange (appliedTempo.load(), wantTempo) && appliedPitch.load() == pitch)
        return;

    auto clip = makeTempoSyncedClip (source, wantTempo, pitch);

    if (buildShouldStop())
        return;

    const CommandScope command (*this);

    // Publish only if still wanted; a newer request rebuilds.
    if (requestedPitch.load() != pitch || loadClip (sourceClip) != source)
        return;

    const auto progress = getPreviewProgress();
    const auto newLength = (double) clip->audio.getNumSamples();
    publishClip (playbackClip, std::move (clip));
    playPosition.store (progress * newLength);
    appliedTempo.store (wantTempo);
    appliedPitch.store (pitch);
}

void BridgeAudioProcessor::setTempoSyncEnabled (bool enabled)
{
    {
        const CommandScope command (*this);
        tempoSyncEnabled.store (enabled);
        waitingForStart.store (false);
    }

    updatePreviewTempo (hostBpm.load());
}

void BridgeAudioProcessor::setOneShotPattern (int pattern)
{
    pattern = juce::jlimit (0, 5, pattern);
    const auto clip = loadClip (playbackClip);
    const CommandScope command (*this);
    oneShotPattern.store (pattern);

    if (pattern == 5)
    {
        // An armed one-shot is disarmed; one that sounds finishes, then stops.
        waitingForStart.store (false);

        if (! previewPlaying.load())
            previewActive.store (false);

        return;
    }

    if (clip != nullptr && clip->isOneShot && previewActive.load() && tempoSyncEnabled.load() && hostIsPlaying.load())
    {
        nextStartBeat.store (nextGridPoint (pattern, hostPpqPosition.load()));
        playPosition.store (0.0);
        previewPlaying.store (false);
        waitingForStart.store (true);
    }
}

//==============================================================================
// Transposition

void BridgeAudioProcessor::requestPreviewPitch (int semitones)
{
    requestedPitch.store (juce::jlimit (-12, 12, semitones));

    // At most one job queued or running; it picks up whatever was asked last.
    if (pitchJobPending.exchange (true))
        return;

    pitchPool.addJob (std::function<void()> ([this] { runPitchJob(); }));
}

void BridgeAudioProcessor::resetPreviewPitch()
{
    requestedPitch.store (0);
    updatePreviewTempo (hostBpm.load());
}

// Pitch worker.
void BridgeAudioProcessor::runPitchJob()
{
    for (;;)
    {
        const auto seen = requestedPitch.load();
        updatePreviewTempo (hostBpm.load());
        pitchJobPending.store (false);

        if (requestedPitch.load() == seen || buildShouldStop())
            return;

        // Changed during the build: claim the work again unless a new job already has.
        if (pitchJobPending.exchange (true))
            return;
    }
}

} // namespace tovarine
