#include "engine/PluginProcessor.h"
#include "engine/PreviewStretcher.h"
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

// A whole-clip build in a background job (the window preparing the next rows) gives up
// when that job is asked to stop.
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

std::shared_ptr<BridgeAudioProcessor::PreviewClip> BridgeAudioProcessor::makeClipFor (const PreviewClip& source, const BuildSpec& spec)
{
    const auto inLength = source.audio.getNumSamples();
    const auto channels = source.audio.getNumChannels();

    if (inLength < 1 || channels < 1)
        return {};

    const auto ratio = source.isLoop && spec.tempo > 0.0 && source.bpm > 0.0 ? source.bpm / spec.tempo : 1.0;

    if (spec.pitch == 0 && std::abs (ratio - 1.0) < 0.001)
        return {};

    const auto wantedLength = std::max (1.0, std::round (ratio * (double) inLength));

    // Nothing larger than a decoded clip may be, and no absurd transposition.
    if (! std::isfinite (wantedLength) || wantedLength * channels * sizeof (float) > (double) maximumClipBytes
        || std::abs (spec.pitch) > 48)
        return {};

    try
    {
        // The buffer class does not report a failed allocation; ask first. Neither touches
        // the pages, so this costs no more than the bookkeeping.
        if (std::unique_ptr<char[]> probe { new (std::nothrow) char[(size_t) wantedLength * (size_t) channels * sizeof (float) + 4096] }; probe == nullptr)
            return {};

        auto clip = std::make_shared<PreviewClip>();
        clip->audio.setSize (channels, (int) wantedLength, false, false, true);
        clip->sampleRate = source.sampleRate;
        clip->bpm = source.bpm;
        clip->isLoop = source.isLoop;
        clip->isOneShot = source.isOneShot;
        clip->rendered.clear();
        return clip;
    }
    catch (...)
    {
        return {};
    }
}

std::shared_ptr<const BridgeAudioProcessor::PreviewClip>
    BridgeAudioProcessor::makeTempoSyncedClip (const std::shared_ptr<const PreviewClip>& source, double hostTempo, int semitones)
{
    if (source == nullptr)
        return {};

    auto clip = makeClipFor (*source, { hostTempo, semitones });

    if (clip == nullptr)
        return source;

    try
    {
        // From the clip's start, as the build worker's whole renders: the same clip either way.
        if (! PreviewStretcher::renderFrom (source->audio, source->sampleRate, semitones, source->isLoop, clip->audio, 0, {},
                                            buildShouldStop, &source->rendered))
            return source;
    }
    catch (...)
    {
        return source;
    }

    clip->rendered.setComplete();
    return clip;
}

//==============================================================================
// Tempo sync and transposition requests (message thread): they ask the build worker and
// return at once.

BridgeAudioProcessor::BuildSpec BridgeAudioProcessor::wantedSpec (const PreviewClip& source) const
{
    return { tempoSyncEnabled.load() && source.isLoop ? wantedHostTempo.load() : 0.0, requestedPitch.load() };
}

bool BridgeAudioProcessor::specMatchesApplied (const BuildSpec& spec) const
{
    return ! isTempoChange (appliedTempo.load(), spec.tempo) && appliedPitch.load() == spec.pitch;
}

void BridgeAudioProcessor::requestBuild()
{
    // Without a worker the preview plays as it is, as after a failed build.
    if (! buildWorker->isRunning())
        return;

    buildRequests.fetch_add (1);
    buildWorker->wake();
}

bool BridgeAudioProcessor::isPreviewBuilding() const
{
    if (buildsDone.load() != buildRequests.load())
        return true;

    const juce::ScopedLock lock (clipBuildLock);
    const auto clip = loadClip (playbackClip);

    if (clip == nullptr || ! buildWorker->isRunning())
        return false;

    if (! clip->rendered.isComplete())
        return true;

    // A provisional render is replaced by the whole one, unless that one failed.
    return clip->rendered.isProvisional() && clip != unsettledClip.lock();
}

void BridgeAudioProcessor::updatePreviewTempo (double hostTempo)
{
    wantedHostTempo.store (hostTempo);
    const auto source = loadClip (sourceClip);

    if (source != nullptr && ! specMatchesApplied (wantedSpec (*source)))
        requestBuild();
}

void BridgeAudioProcessor::setTempoSyncEnabled (bool enabled)
{
    {
        const CommandScope command (*this);
        tempoSyncEnabled.store (enabled);
        sendCommand (CommandType::disarm);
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
    sendCommand (CommandType::pattern, pattern);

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

void BridgeAudioProcessor::requestPreviewPitch (int semitones)
{
    requestedPitch.store (juce::jlimit (-12, 12, semitones));
    updatePreviewTempo (hostBpm.load());
}

void BridgeAudioProcessor::resetPreviewPitch()
{
    requestPreviewPitch (0);
}

} // namespace tovarine
