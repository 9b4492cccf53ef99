#include "plugin/PreviewLoader.h"

#include "plugin/Mpg123AudioFormat.h"
#include "plugin/PreviewLevel.h"
#include "plugin/SndfileReader.h"
#include "service/ServiceTransport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tovarine::previews
{

namespace
{
// Preview bodies of every window of the process, ordered by address.
struct DownloadCache
{
    juce::CriticalSection lock;
    std::map<juce::String, std::shared_ptr<juce::MemoryBlock>> bodies;
    juce::int64 bytes = 0;
    std::atomic<int> transfers { 0 };
};

DownloadCache& sharedCache()
{
    static ProcessStatic<DownloadCache> cache;
    return cache.get();
}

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

bool isPlayableShape (int channels, double sampleRate)
{
    // A clip's rate sets its playback step on the audio thread.
    return channels >= 1 && channels <= 2 && sampleRate > 0.0 && sampleRate <= maxSampleRate;
}

std::shared_ptr<const BridgeAudioProcessor::PreviewClip> makeClip (juce::AudioBuffer<float>&& audio, double sampleRate,
                                                                  double bpm, bool isLoop, bool isOneShot)
{
    // Its samples go to the host's mix.
    if (audio.getNumSamples() < 1 || ! isPlayableShape (audio.getNumChannels(), sampleRate) || ! fitToFullScale (audio))
        return {};

    auto clip = std::make_shared<BridgeAudioProcessor::PreviewClip>();
    clip->audio = std::move (audio);
    clip->sampleRate = sampleRate;
    clip->bpm = bpm;
    clip->isLoop = isLoop;
    clip->isOneShot = isOneShot;
    return clip;
}

std::unique_ptr<juce::AudioFormatReader> openMp3 (const juce::MemoryBlock& body)
{
    return std::unique_ptr<juce::AudioFormatReader> (mp3Decoder().createReaderFor (new juce::MemoryInputStream (body, false), true));
}

// Fits a reader's whole output in memory; the length is counted frame by frame, not taken from a tag.
bool fitsInMemory (juce::int64 samples, juce::int64 channels)
{
    return samples >= 1 && channels >= 1 && channels <= 2
        && channels * (juce::int64) sizeof (float) * samples <= (juce::int64) BridgeAudioProcessor::maximumClipBytes;
}

std::shared_ptr<const BridgeAudioProcessor::PreviewClip> decodeMp3 (const juce::MemoryBlock& body, double bpm,
                                                                   bool isLoop, bool isOneShot)
{
    const auto reader = openMp3 (body);

    if (reader == nullptr)
        return {};

    const auto samples = reader->lengthInSamples;
    const auto channels = (juce::int64) reader->numChannels;

    if (! fitsInMemory (samples, channels))
        return {};

    juce::AudioBuffer<float> audio ((int) channels, (int) samples);

    // In slices, so a load that is no longer wanted stops part-way through a long file.
    constexpr int sliceFrames = 1 << 16;

    for (juce::int64 start = 0; start < samples; start += sliceFrames)
    {
        if (BackgroundJobs::shouldStop())
            return {};

        const auto count = (int) juce::jmin ((juce::int64) sliceFrames, samples - start);

        if (! reader->read (&audio, (int) start, count, start, true, true))
            return {};
    }

    return makeClip (std::move (audio), reader->sampleRate, bpm, isLoop, isOneShot);
}
} // namespace

std::shared_ptr<juce::MemoryBlock> downloadPreview (const juce::URL& url, const std::function<bool()>& isCancelledByCaller)
{
    const auto isCancelled = [&isCancelledByCaller] { return isCancelledByCaller() || BackgroundJobs::shouldStop(); };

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

        body->ensureSize ((size_t) (size + chunkBytes));
        const auto got = stream->read (static_cast<char*> (body->getData()) + size, chunkBytes);

        if (got <= 0)
            break;

        if (size + got > maxBodyBytes)
            return {};

        size += got;
    }

    if (isCancelled() || size == 0 || stream->transferFailed() || (announced >= 0 && size != announced))
        return {};

    body->setSize ((size_t) size);

    const juce::ScopedLock sl (cache.lock);

    if (auto found = cache.bodies.find (key); found != cache.bodies.end())
        return found->second;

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
// Frames of a body read into its clip, from `first` on round the clip's end, by the same
// decoders as a whole decode.
struct FrameReader
{
    std::shared_ptr<const juce::MemoryBlock> body; // read by the decoders, kept while they read it
    SndfileStream sndfile;
    std::unique_ptr<juce::AudioFormatReader> mp3;
    std::shared_ptr<BridgeAudioProcessor::PreviewClip> clip;
    juce::int64 first = 0;
    juce::int64 done = 0;
    // Lowered from the slice on where the audio first goes above full scale: what has been
    // handed on is heard already, so the clip is turned down from there, never clipped.
    float gain = 1.0f;

    juce::int64 length() const { return clip->audio.getNumSamples(); }

    // Up to `frames` more, in slices; false when a read fails or gives samples that are not
    // finite (a broken file, not a loud one).
    bool read (juce::int64 frames)
    {
        constexpr juce::int64 sliceFrames = 1 << 16;
        const auto end = juce::jmin (length(), done + frames);
        auto& audio = clip->audio;

        while (done < end)
        {
            const auto at = (first + done) % length();
            const auto count = juce::jmin (sliceFrames, end - done, length() - at);

            if (! (mp3 != nullptr ? mp3->read (&audio, (int) at, (int) count, at, true, true)
                                  : sndfile.read (at, audio, (int) at, (int) count)))
                return false;

            float peak = 0.0f;

            for (int c = 0; c < audio.getNumChannels(); ++c)
            {
                const auto* samples = audio.getReadPointer (c, (int) at);

                for (juce::int64 i = 0; i < count; ++i)
                {
                    if (! std::isfinite (samples[i]))
                        return false;

                    peak = std::max (peak, std::abs (samples[i]));
                }
            }

            if (peak * gain > 1.0f)
                gain = 1.0f / peak;

            if (gain != 1.0f)
                for (int c = 0; c < audio.getNumChannels(); ++c)
                {
                    auto* samples = audio.getWritePointer (c, (int) at);

                    // Rounding in the division may leave the loudest sample a hair above 1.
                    for (juce::int64 i = 0; i < count; ++i)
                        samples[i] = juce::jlimit (-1.0f, 1.0f, samples[i] * gain);
                }

            done += count;
        }

        return true;
    }
};

enum class Opened
{
    failed,    // not to be played
    readWhole, // played, but only once decoded whole (no declared length to read it by)
    streaming
};

// Opens the body and makes the clip its frames go into.
Opened open (FrameReader& frames, const juce::MemoryBlock& body, double bpm, bool isLoop, bool isOneShot)
{
    if (body.getSize() == 0)
        return Opened::failed;

    juce::int64 samples = 0, channels = 0;
    double sampleRate = 0.0;

    switch (frames.sndfile.open (body.getData(), body.getSize(), BridgeAudioProcessor::maximumClipBytes))
    {
        case SndfileVerdict::decoded:
            samples = frames.sndfile.length();
            channels = frames.sndfile.channels();
            sampleRate = frames.sndfile.sampleRate();
            break;
        case SndfileVerdict::refused:
            return Opened::readWhole;
        case SndfileVerdict::notThisDecoder:
            frames.mp3 = openMp3 (body);

            if (frames.mp3 == nullptr)
                return Opened::failed;

            samples = frames.mp3->lengthInSamples;
            channels = (juce::int64) frames.mp3->numChannels;
            sampleRate = frames.mp3->sampleRate;
            break;
    }

    if (! fitsInMemory (samples, channels) || ! isPlayableShape ((int) channels, sampleRate))
        return Opened::failed;

    auto clip = std::make_shared<BridgeAudioProcessor::PreviewClip>();
    clip->audio.setSize ((int) channels, (int) samples);
    clip->sampleRate = sampleRate;
    clip->bpm = bpm;
    clip->isLoop = isLoop;
    clip->isOneShot = isOneShot;
    frames.clip = std::move (clip);
    return Opened::streaming;
}
} // namespace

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
        opened = open (*frames, *body, request.bpm, request.isLoop, request.isOneShot);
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
