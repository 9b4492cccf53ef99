#include "media/PreviewLoader.h"

#include "service/BackgroundJobs.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>

namespace tovarine::previews
{

namespace
{
// The whole clip built for the tempo and transposition (the next rows, ahead of their click).
BridgeAudioProcessor::PreparedPreview prepareBody (const juce::MemoryBlock& body, double bpm, bool isLoop, bool isOneShot,
                                                   double hostTempo, int pitch, const std::function<bool()>& isCancelled)
{
    BridgeAudioProcessor::PreparedPreview prepared;
    const auto source = decodePreview (body, bpm, isLoop, isOneShot, isCancelled);

    if (source == nullptr)
        return prepared;

    const auto tempo = isLoop ? hostTempo : 0.0;
    prepared.source = source;
    prepared.playback = BridgeAudioProcessor::makeTempoSyncedClip (source, tempo, pitch);

    // The source itself (nothing to change, or the build failed) says it is unchanged;
    // the processor knows whether that will do.
    if (prepared.playback != source)
    {
        prepared.tempo = tempo;
        prepared.pitch = pitch;
    }

    return prepared;
}

// Waits out the pause before preparing; false when cancelled meanwhile.
bool pauseBeforePreparing (const std::function<bool()>& isCancelled)
{
    for (int waited = 0; waited < prefetchPrepareDelayMs; waited += 10)
    {
        if (isCancelled())
            return false;

        juce::Thread::sleep (10);
    }

    return ! isCancelled();
}
} // namespace

LoadedPreview preparePreview (const LoadRequest& request)
{
    LoadedPreview loaded;

    if (request.preparedCache != nullptr)
        if (auto ready = request.preparedCache->find (request.url, request.hostTempo, request.pitch); ready.source != nullptr)
            return { std::move (ready), {} };

    const auto body = downloadPreview (request.url, [&request] { return request.isCancelled(); });

    if (body == nullptr)
        return {};

    // A body that cannot be read a slice at a time, or whose first part turns out shorter
    // than it claimed, is decoded whole, as it is.
    const auto readWhole = [&]() -> LoadedPreview
    {
        if (BackgroundJobs::shouldStop())
            return {};

        const auto source = decodePreview (*body, request.bpm, request.isLoop, request.isOneShot,
                                           [&request] { return request.isCancelled(); });
        return { { source, source, 0.0, 0 }, {} };
    };

    auto frames = std::make_shared<FrameReader>();
    frames->body = body;
    Opened opened = Opened::failed;

    try
    {
        opened = openFrames (*frames, *body, request.bpm, request.isLoop, request.isOneShot);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }

    if (opened == Opened::failed)
        return {};

    if (opened == Opened::readWhole)
        return readWhole();

    // From a little before where it will be heard (the stretcher's lead-in), round the end.
    const auto length = frames->length();
    const auto start = (juce::int64) (startProportionFor (request, length, frames->clip->sampleRate) * (double) length);
    const auto first = start - decodeLeadFrames;
    frames->first = request.isLoop ? ((first % length) + length) % length : juce::jmax ((juce::int64) 0, first);

    auto& clip = *frames->clip;
    clip.rendered.clear();

    if (BackgroundJobs::shouldStop())
        return {};

    if (! frames->read (decodeFirstFrames))
        return readWhole();

    loaded.prepared.source = frames->clip;
    loaded.prepared.playback = frames->clip;

    if (frames->isComplete())
    {
        clip.rendered.setComplete();
        return loaded;
    }

    clip.rendered.publish ((int) frames->first, (int) frames->done);

    loaded.decodeRest = [frames, counter = request.generationCounter, generation = request.generation, isLoop = request.isLoop]
    {
        auto& decoding = *frames->clip;
        const auto length = frames->length();

        // Given up once nobody holds the clip any more, or its load is cancelled.
        const auto givenUp = [&]
        {
            return frames->clip.use_count() == 1 || BackgroundJobs::shouldStop() || counter == nullptr
                || counter->load() != generation;
        };

        // The first part lasts the render well beyond this; meanwhile the rest leaves the
        // processor's worker alone while it renders the first frames.
        for (int waited = 0; waited < decodeRestDelayMs && ! givenUp(); waited += 5)
            juce::Thread::sleep (5);

        while (! frames->isComplete())
        {
            if (givenUp())
                return;

            // Frames wanted where this run does not get soon (a seek, a host jump): a run
            // from a little before there goes first.
            if (const auto wanted = (juce::int64) decoding.rendered.wantedFrame();
                wanted >= 0 && wanted < length && ! frames->isDecoded (wanted) && ! frames->reachesSoon (wanted))
            {
                const auto from = wanted - decodeLeadFrames;
                const auto runStart = isLoop ? ((from % length) + length) % length : juce::jmax ((juce::int64) 0, from);
                decoding.rendered.moveOn ((int) runStart);
                frames->moveTo (runStart);
            }

            if (! frames->read (FrameReader::sliceFrames))
            {
                // What cannot be decoded (or decodes to samples that are not finite) plays
                // as silence.
                frames->silenceTheRest();
                break;
            }

            decoding.rendered.publish ((int) frames->first, (int) frames->done);
        }

        decoding.rendered.setComplete();
    };

    return loaded;
}

double startProportionFor (const LoadRequest& request, juce::int64 frames, double sampleRate)
{
    const auto& host = request.host;
    const auto loopBeats = sampleRate > 0.0 ? (double) frames / sampleRate * request.bpm / 60.0 : 0.0;

    if (! request.isLoop || request.hostTempo <= 0.0 || ! host.playing || ! host.valid || ! std::isfinite (loopBeats)
        || loopBeats <= 0.0)
        return juce::jlimit (0.0, 1.0, request.startProportion);

    auto phase = std::fmod (host.beatsAt (juce::Time::getMillisecondCounterHiRes()), loopBeats);

    if (phase < 0.0)
        phase += loopBeats;

    return juce::jlimit (0.0, 1.0, phase / loopBeats);
}

void releaseElsewhere (BridgeAudioProcessor::PreparedPreview prepared)
{
    // Held by nobody but this preview (source and playback may be the same clip).
    const auto onlyHere = [&prepared] (const auto& clip)
    {
        return clip != nullptr && clip.use_count() <= (long) (prepared.source == clip) + (long) (prepared.playback == clip);
    };

    if (! onlyHere (prepared.source) && ! onlyHere (prepared.playback))
        return;

    // Without a thread for it (the library closing), here after all.
    launchBackgroundThread ([prepared = std::move (prepared)] {});
}

bool startLoad (const BackgroundJobs& jobs, LoadRequest request,
                std::function<void (BridgeAudioProcessor::PreparedPreview)> onLoaded)
{
    return jobs.launch ([request = std::move (request), onLoaded = std::move (onLoaded)]() mutable
    {
        auto loaded = preparePreview (request);

        if (request.isCancelled())
            return;

        juce::MessageManager::callAsync ([onLoaded, prepared = std::move (loaded.prepared)]() mutable
        {
            onLoaded (std::move (prepared));
        });

        // The rest of the clip, while it plays.
        if (loaded.decodeRest != nullptr)
            loaded.decodeRest();

        // The next rows land in the caches, so stepping down starts quickly. On a thread of
        // its own, started only after the clicked preview is posted, so it never delays it.
        if (! request.prefetch.empty())
            BackgroundJobs::launchFollowUp ([request = std::move (request)]
            {
                const auto isCancelled = [&request] { return request.isCancelled(); };

                std::vector<std::shared_ptr<juce::MemoryBlock>> bodies;

                for (const auto& next : request.prefetch)
                {
                    if (isCancelled())
                        return;

                    bodies.push_back (downloadPreview (next.url, isCancelled));
                }

                auto* cache = request.preparedCache.get();

                if (cache == nullptr || ! pauseBeforePreparing (isCancelled))
                    return;

                for (size_t i = 0; i < bodies.size(); ++i)
                {
                    const auto& next = request.prefetch[i];

                    if (bodies[i] == nullptr || isCancelled() || cache->contains (next.url, request.hostTempo, request.pitch))
                        continue;

                    auto ready = prepareBody (*bodies[i], next.bpm, next.isLoop, next.isOneShot, request.hostTempo, request.pitch,
                                              isCancelled);

                    if (ready.source != nullptr && ! isCancelled())
                        cache->store (next.url, request.hostTempo, request.pitch, std::move (ready));
                }
            });
    });
}

} // namespace tovarine::previews

namespace tovarine
{

BridgeAudioProcessor::PreparedPreview PreparedPreviewCache::find (const juce::URL& url, double hostTempo, int pitch) const
{
    const auto key = url.toString (true);
    const juce::ScopedLock sl (lock);

    for (const auto& entry : entries)
        if (entry.key == key && entry.hostTempo == hostTempo && entry.pitch == pitch)
            return entry.prepared;

    return {};
}

bool PreparedPreviewCache::contains (const juce::URL& url, double hostTempo, int pitch) const
{
    return find (url, hostTempo, pitch).source != nullptr;
}

void PreparedPreviewCache::store (const juce::URL& url, double hostTempo, int pitch, BridgeAudioProcessor::PreparedPreview prepared)
{
    const auto key = url.toString (true);
    const juce::ScopedLock sl (lock);

    entries.erase (std::remove_if (entries.begin(), entries.end(), [&key] (const Entry& e) { return e.key == key; }),
                   entries.end());

    while (entries.size() >= maxEntries)
        entries.erase (entries.begin());

    entries.push_back ({ key, hostTempo, pitch, std::move (prepared) });
}

void PreparedPreviewCache::clear()
{
    std::vector<Entry> dropped;
    {
        const juce::ScopedLock sl (lock);
        dropped.swap (entries);
    }

    for (auto& entry : dropped)
        previews::releaseElsewhere (std::move (entry.prepared));
}

PreparedPreviewCache::~PreparedPreviewCache()
{
    clear();
}

} // namespace tovarine
