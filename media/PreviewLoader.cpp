#include "media/PreviewLoader.h"

#include "service/BackgroundJobs.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace tovarine::previews
{

namespace
{
// The whole clip built for the tempo and transposition (the next rows, ahead of their click).
BridgeAudioProcessor::PreparedPreview prepareBody (const juce::MemoryBlock& body, double bpm, bool isLoop, bool isOneShot,
                                                   double hostTempo, int pitch)
{
    BridgeAudioProcessor::PreparedPreview prepared;
    const auto source = decodePreview (body, bpm, isLoop, isOneShot);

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

        const auto source = decodePreview (*body, request.bpm, request.isLoop, request.isOneShot);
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

    // From a little before where it will play (the stretcher's lead-in), round the end.
    const auto length = frames->length();
    const auto first = (juce::int64) (juce::jlimit (0.0, 1.0, request.startProportion) * (double) length) - decodeLeadFrames;
    frames->first = request.isLoop ? ((first % length) + length) % length : juce::jmax ((juce::int64) 0, first);

    auto& clip = *frames->clip;
    clip.rendered.clear();

    if (BackgroundJobs::shouldStop())
        return {};

    if (! frames->read (decodeFirstFrames))
        return readWhole();

    loaded.prepared.source = frames->clip;
    loaded.prepared.playback = frames->clip;

    if (frames->done == length)
    {
        clip.rendered.setComplete();
        return loaded;
    }

    clip.rendered.publish ((int) frames->first, (int) frames->done);

    loaded.decodeRest = [frames]
    {
        auto& audio = frames->clip->audio;
        const auto length = frames->length();

        // The first part lasts the render well beyond this; meanwhile the rest leaves the
        // processor's worker alone while it renders the first frames.
        for (int waited = 0; waited < decodeRestDelayMs && frames->clip.use_count() > 1; waited += 5)
            juce::Thread::sleep (5);

        while (frames->done < length)
        {
            // Nobody else holds the clip any more, or the load is being stopped.
            if (frames->clip.use_count() == 1 || BackgroundJobs::shouldStop())
                return;

            if (! frames->read (1 << 16))
            {
                // What cannot be decoded (or decodes to samples that are not finite) plays
                // as silence.
                for (auto done = frames->done; done < length; ++done)
                    for (int c = 0; c < audio.getNumChannels(); ++c)
                        audio.getWritePointer (c)[(frames->first + done) % length] = 0.0f;

                break;
            }

            frames->clip->rendered.publish ((int) frames->first, (int) frames->done);
        }

        frames->clip->rendered.setComplete();
    };

    return loaded;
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

                    auto ready = prepareBody (*bodies[i], next.bpm, next.isLoop, next.isOneShot, request.hostTempo, request.pitch);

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
}

} // namespace tovarine
