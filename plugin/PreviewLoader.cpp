/*
 * Turns a preview address into a playable clip away from the message thread. downloadPreview
 * fetches the body over http or https into a process-wide cache keyed by the address text.
 * decodePreview turns the bytes into a clip, trying the sndfile reader first and the mpg123 format
 * second, and prepareBody adds a host-tempo playback version. startLoad runs this in a background
 * job, posts the result to the message thread, and then fills the download cache and the request's
 * prepared cache for the prefetch rows. A shared counter limits concurrent transfers across all
 * windows.
 */
#include "plugin/PreviewLoader.h"

#include "plugin/Mpg123AudioFormat.h"
#include "plugin/PreviewLevel.h"
#include "plugin/SndfileReader.h"
#include "service/ServiceTransport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <map>

namespace tovarine::previews
{

namespace
{
// Preview bodies of every window of the process, ordered by address.
struct DownloadCache
{
    // Guards bodies and bytes together; transfers is atomic and is changed without it.
    juce::CriticalSection lock;
    std::map<juce::String, std::shared_ptr<juce::MemoryBlock>> bodies;
    // Sum of the sizes of the bodies in the map, kept in step on every insert and eviction.
    juce::int64 bytes = 0;
    std::atomic<int> transfers { 0 };
};

DownloadCache& sharedCache()
{
    static ProcessStatic<DownloadCache> cache;
    return cache.get();
}

// Holds one of the process-wide transfer places for its lifetime; the destructor gives the place
// back only if take succeeded.
class TransferSlot
{
public:
    TransferSlot() = default;
    ~TransferSlot()
    {
        if (held)
            sharedCache().transfers.fetch_sub (1);
    }

    // Polls every 10 ms for one of the transfers; false when cancelled first.
    bool take (const std::function<bool()>& isCancelled)
    {
        auto& transfers = sharedCache().transfers;

        for (;;)
        {
            auto current = transfers.load();

            // The compare-exchange fails if another thread changed the count since the load, so
            // the count can never pass maxTransfers; on failure the loop reloads and tries again.
            if (current < maxTransfers && transfers.compare_exchange_strong (current, current + 1))
                return held = true;

            if (isCancelled())
                return false;

            juce::Thread::sleep (10);
        }
    }

private:
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (TransferSlot)
};

bool isWebAddress (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    return scheme == "http" || scheme == "https";
}

// MP3 goes through libmpg123 (gapless); the framework's own MP3 reader keeps the encoder
// delay and padding.
Mpg123AudioFormat& mp3Decoder()
{
    static ProcessStatic<Mpg123AudioFormat> format;
    return format.get();
}

// Takes ownership of the decoded samples; an empty pointer means the audio was refused, and on a
// refusal the buffer stays with the moved-from argument.
std::shared_ptr<const BridgeAudioProcessor::PreviewClip> makeClip (juce::AudioBuffer<float>&& audio, double sampleRate,
                                                                  double bpm, bool isLoop, bool isOneShot)
{
    // A clip's rate sets its playback step on the audio thread; its samples go to the host's mix.
    if (audio.getNumSamples() < 1 || audio.getNumChannels() < 1 || audio.getNumChannels() > 2
        || ! (sampleRate > 0.0 && sampleRate <= maxSampleRate) || ! fitToFullScale (audio))
        return {};

    auto clip = std::make_shared<BridgeAudioProcessor::PreviewClip>();
    clip->audio = std::move (audio);
    clip->sampleRate = sampleRate;
    clip->bpm = bpm;
    clip->isLoop = isLoop;
    clip->isOneShot = isOneShot;
    return clip;
}

std::shared_ptr<const BridgeAudioProcessor::PreviewClip> decodeMp3 (const juce::MemoryBlock& body, double bpm,
                                                                   bool isLoop, bool isOneShot)
{
    // The memory stream reads the body in place without copying it, so the body must outlive the
    // reader, which is local here.
    std::unique_ptr<juce::AudioFormatReader> reader (
        mp3Decoder().createReaderFor (new juce::MemoryInputStream (body, false), true));

    if (reader == nullptr)
        return {};

    // The length is counted frame by frame, not taken from a tag.
    const auto samples = reader->lengthInSamples;
    const auto channels = (juce::int64) reader->numChannels;

    // Checked in 64-bit before allocating; for example, a stereo file of 26,460,000 frames needs 2
    // × 4 × 26,460,000 = 211,680,000 bytes and is refused if that exceeds maximumClipBytes.
    if (samples < 1 || channels < 1 || channels > 2
        || channels * (juce::int64) sizeof (float) * samples > (juce::int64) BridgeAudioProcessor::maximumClipBytes)
        return {};

    juce::AudioBuffer<float> audio ((int) channels, (int) samples);

    // In slices, so a load that is no longer wanted stops part-way through a long file.
    constexpr int sliceFrames = 1 << 16;

    for (juce::int64 start = 0; start < samples; start += sliceFrames)
    {
        if (BackgroundJobs::shouldStop())
            return {};

        const auto count = (int) juce::jmin ((juce::int64) sliceFrames, samples - start);

        // Writes count frames into the buffer at offset start, read from file position start,
        // filling both left and right.
        if (! reader->read (&audio, (int) start, count, start, true, true))
            return {};
    }

    return makeClip (std::move (audio), reader->sampleRate, bpm, isLoop, isOneShot);
}
} // namespace

std::shared_ptr<juce::MemoryBlock> downloadPreview (const juce::URL& url, const std::function<bool()>& isCancelledByCaller)
{
    // Stops on either the caller's own cancellation or the background jobs being told to stop.
    const auto isCancelled = [&isCancelledByCaller] { return isCancelledByCaller() || BackgroundJobs::shouldStop(); };

    // The full address text, parameters included, is the cache key, so addresses that differ only
    // in a parameter are cached separately.
    const auto key = url.toString (true);

    if (key.isEmpty() || isCancelled())
        return {};

    auto& cache = sharedCache();

    {
        const juce::ScopedLock sl (cache.lock);

        if (auto found = cache.bodies.find (key); found != cache.bodies.end())
            return found->second;
    }

    // Previews come from the web only; a file or other address is never opened.
    if (! isWebAddress (url))
        return {};

    TransferSlot slot;

    // Checked again after a slot is granted, since waiting for one can take a while.
    if (! slot.take (isCancelled) || isCancelled())
        return {};

    // No Authorization header: preview hosts never see the token.
    HttpStream::Options options;
    options.extraHeaders = "Accept: audio/*\r\n";
    options.connectionTimeoutMs = 15000;
    options.numRedirectsToFollow = 5;
    options.maxBodyBytes = maxBodyBytes;

    int status = 0;
    auto stream = HttpStream::open (url, juce::URL::ParameterHandling::inAddress, options, &status);

    if (stream == nullptr || status < 200 || status > 299)
        return {};

    auto body = std::make_shared<juce::MemoryBlock>();
    // The announced length is used to reject oversize bodies early and to reserve memory once;
    // when it is known, the body received must match it exactly.
    const auto announced = stream->getTotalLength();

    if (announced > maxBodyBytes)
        return {};

    if (announced > 0)
        body->ensureSize ((size_t) announced);

    constexpr int chunkBytes = 32768;
    juce::int64 size = 0;

    for (;;)
    {
        if (isCancelled())
            return {};

        if (stream->isExhausted())
            break;

        // Grows the block by at most one chunk ahead of what has been read, so the read below
        // always has room for chunkBytes.
        body->ensureSize ((size_t) (size + chunkBytes));
        const auto got = stream->read (static_cast<char*> (body->getData()) + size, chunkBytes);

        if (got <= 0)
            break;

        // The running total is checked per chunk, so a body without an announced length still
        // stops at maxBodyBytes.
        if (size + got > maxBodyBytes)
            return {};

        size += got;
    }

    if (isCancelled() || size == 0 || stream->transferFailed() || (announced >= 0 && size != announced))
        return {};

    body->setSize ((size_t) size);

    const juce::ScopedLock sl (cache.lock);

    // Another load of the same address may have finished during this download; its body is
    // returned so all callers share one block.
    if (auto found = cache.bodies.find (key); found != cache.bodies.end())
        return found->second;

    // Eviction follows key order, from the smallest address text upward, not age. For example,
    // with 50 MiB cached and a 20 MiB body arriving against a 64 MiB limit, entries are dropped
    // from the front until the sum fits.
    while (! cache.bodies.empty() && cache.bytes + size > cacheLimitBytes)
    {
        cache.bytes -= (juce::int64) cache.bodies.begin()->second->getSize();
        cache.bodies.erase (cache.bodies.begin());
    }

    cache.bodies.emplace (key, body);
    cache.bytes += size;
    return body;
}

std::shared_ptr<const BridgeAudioProcessor::PreviewClip> decodePreview (const juce::MemoryBlock& body, double bpm,
                                                                       bool isLoop, bool isOneShot)
{
    if (body.getSize() == 0)
        return {};

    try
    {
        // WAV, AIFF, FLAC and Ogg-Vorbis recognise their own headers exactly; an MP3
        // decoder searches for frame syncs, so it comes last.
        SndfileAudio decoded;

        // Each verdict ends the attempt except notThisDecoder, which falls through to the MP3
        // path.
        switch (readWithSndfile (body.getData(), body.getSize(), BridgeAudioProcessor::maximumClipBytes, decoded))
        {
            case SndfileVerdict::decoded:
                return makeClip (std::move (decoded.samples), decoded.sampleRate, bpm, isLoop, isOneShot);
            case SndfileVerdict::refused:
                return {};
            case SndfileVerdict::notThisDecoder:
                break;
        }

        return decodeMp3 (body, bpm, isLoop, isOneShot);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

namespace
{
BridgeAudioProcessor::PreparedPreview prepareBody (const juce::MemoryBlock& body, double bpm, bool isLoop, bool isOneShot,
                                                   double hostTempo)
{
    BridgeAudioProcessor::PreparedPreview prepared;
    const auto source = decodePreview (body, bpm, isLoop, isOneShot);

    if (source == nullptr)
        return prepared;

    prepared.source = source;
    // With no tempo the source doubles as the playback clip; a one-shot comes back unchanged from
    // makeTempoSyncedClip, whose ratio is 1 when the clip is not a loop.
    prepared.playback = hostTempo > 0.0 ? BridgeAudioProcessor::makeTempoSyncedClip (source, hostTempo, 0) : source;
    // The tempo the playback clip was built for, 0 for one-shots.
    prepared.tempo = isLoop ? hostTempo : 0.0;
    return prepared;
}
} // namespace

BridgeAudioProcessor::PreparedPreview preparePreview (const LoadRequest& request)
{
    // The prepared cache matches on both address and exact tempo, so a tempo change forces a new
    // build from the (possibly cached) body.
    if (request.preparedCache != nullptr)
        if (auto ready = request.preparedCache->find (request.url, request.hostTempo); ready.source != nullptr)
            return ready;

    const auto body = downloadPreview (request.url, [&request] { return request.isCancelled(); });

    if (body == nullptr)
        return {};

    return prepareBody (*body, request.bpm, request.isLoop, request.isOneShot, request.hostTempo);
}

bool startLoad (const BackgroundJobs& jobs, LoadRequest request,
                std::function<void (BridgeAudioProcessor::PreparedPreview)> onLoaded)
{
    return jobs.launch ([request = std::move (request), onLoaded = std::move (onLoaded)]() mutable
    {
        auto prepared = preparePreview (request);

        // A superseded load posts nothing and starts no prefetch.
        if (request.isCancelled())
            return;

        // Both the callback and the result are moved into the posted call, so they live until it
        // runs on the message thread.
        juce::MessageManager::callAsync ([onLoaded, prepared = std::move (prepared)]() mutable
        {
            onLoaded (std::move (prepared));
        });

        // The next rows land in the caches, so stepping down starts quickly. On a thread of
        // its own, started only after the clicked preview is posted, so it never delays it.
        if (! request.prefetch.empty())
            BackgroundJobs::launchFollowUp ([request = std::move (request)]
            {
                const auto isCancelled = [&request] { return request.isCancelled(); };

                for (const auto& next : request.prefetch)
                {
                    if (isCancelled())
                        break;

                    // The body is downloaded before the prepared cache is checked, so the download
                    // cache is filled even for rows already prepared.
                    const auto body = downloadPreview (next.url, isCancelled);
                    auto* cache = request.preparedCache.get();

                    if (body == nullptr || cache == nullptr || isCancelled() || cache->contains (next.url, request.hostTempo))
                        continue;

                    auto ready = prepareBody (*body, next.bpm, next.isLoop, next.isOneShot, request.hostTempo);

                    if (ready.source != nullptr && ! isCancelled())
                        cache->store (next.url, request.hostTempo, std::move (ready));
                }
            });
    });
}

juce::int64 cachedBytes()
{
    auto& cache = sharedCache();
    const juce::ScopedLock sl (cache.lock);
    return cache.bytes;
}

bool isCached (const juce::URL& url)
{
    auto& cache = sharedCache();
    const juce::ScopedLock sl (cache.lock);
    return cache.bodies.count (url.toString (true)) > 0;
}

int activeTransfers()
{
    return sharedCache().transfers.load();
}

} // namespace tovarine::previews

namespace tovarine
{

// A linear scan, with tempo compared for exact equality; returns empty pointers when nothing
// matches.
BridgeAudioProcessor::PreparedPreview PreparedPreviewCache::find (const juce::URL& url, double hostTempo) const
{
    const auto key = url.toString (true);
    const juce::ScopedLock sl (lock);

    for (const auto& entry : entries)
        if (entry.key == key && entry.hostTempo == hostTempo)
            return entry.prepared;

    return {};
}

bool PreparedPreviewCache::contains (const juce::URL& url, double hostTempo) const
{
    return find (url, hostTempo).source != nullptr;
}

void PreparedPreviewCache::store (const juce::URL& url, double hostTempo, BridgeAudioProcessor::PreparedPreview prepared)
{
    const auto key = url.toString (true);
    const juce::ScopedLock sl (lock);

    // Drops every entry for this address at any tempo, so the cache holds at most one prepared
    // result per address.
    entries.erase (std::remove_if (entries.begin(), entries.end(), [&key] (const Entry& e) { return e.key == key; }),
                   entries.end());

    // The oldest entries sit at the front and are removed first.
    while (entries.size() >= maxEntries)
        entries.erase (entries.begin());

    entries.push_back ({ key, hostTempo, std::move (prepared) });
}

// Entries are swapped out under the lock and destroyed when dropped goes out of scope, so
// releasing the clips happens after the lock is freed.
void PreparedPreviewCache::clear()
{
    std::vector<Entry> dropped;
    {
        const juce::ScopedLock sl (lock);
        dropped.swap (entries);
    }
}

} // namespace tovarine
