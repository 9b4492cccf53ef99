/*
 * Fetches artwork images over http or https, decodes them and keeps them in one process-wide
 * cache. downloadArtwork checks the address's scheme, answers from ArtworkCache when it can, and
 * otherwise streams the body through fetchBody under size, time and redirect limits. The body is
 * then decoded in decodeInTurn, which waits for one of the DecodeSlots so that at most
 * maxConcurrentArtworkDecodes decodes run at once. Only images that decode successfully are
 * stored. The cache and the slots are each reached through a ProcessStatic, so every caller in the
 * process shares them.
 */
#include "ui/ArtworkCache.h"

#include "service/BackgroundJobs.h"
#include "service/ServiceTransport.h"

#include <condition_variable>
#include <mutex>

namespace tovarine
{

namespace
{
// A counting gate: each decode holds one of the slots while it runs.
class DecodeSlots
{
public:
    // Blocks while maxConcurrentArtworkDecodes decodes hold slots, then takes one.
    void acquire()
    {
        std::unique_lock<std::mutex> lock (mutex);
        freed.wait (lock, [this] { return running < maxConcurrentArtworkDecodes; });
        ++running;
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            --running;
        }

        // Called after the mutex is released. Only one slot became free, so one waiter is woken.
        freed.notify_one();
    }

    int inUse()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return running;
    }

    static DecodeSlots& shared()
    {
        static ProcessStatic<DecodeSlots> slots;
        return slots.get();
    }

private:
    std::mutex mutex;
    std::condition_variable freed;
    int running = 0;
};

// The slot is held only for the decode, not the download, so slow networks never keep other
// decodes waiting.
juce::Image decodeInTurn (const juce::MemoryBlock& body)
{
    auto& slots = DecodeSlots::shared();
    slots.acquire();
    auto decoded = decodeArtwork (body.getData(), body.getSize());
    slots.release();
    return decoded.image;
}

// The whole body, or empty when the answer failed, was cut off or outgrew the limit.
juce::MemoryBlock fetchBody (const juce::URL& url)
{
    HttpStream::Options options;
    options.extraHeaders = "Accept: image/*\r\n";
    options.connectionTimeoutMs = 10000;
    options.stallTimeMs = 10000;
    options.numRedirectsToFollow = 5;
    options.maxBodyBytes = maxArtworkBodyBytes;

    int statusCode = 0;
    auto stream = HttpStream::open (url, juce::URL::ParameterHandling::inAddress, options, &statusCode);

    // A declared length over the limit is refused before anything is read. The loop below still
    // counts the bytes as they arrive.
    if (stream == nullptr || statusCode < 200 || statusCode > 299 || stream->getTotalLength() > maxArtworkBodyBytes)
        return {};

    juce::MemoryBlock body;

    for (;;)
    {
        // The transport also gives up as soon as the fetching job is asked to stop.
        if (BackgroundJobs::shouldStop())
            return {};

        char chunk[32768];
        const auto read = stream->read (chunk, (int) sizeof (chunk));

        if (read <= 0)
            break;

        // The limit is checked before appending, so an oversized body yields empty, never a
        // truncated one. For example, 8 MiB minus 10000 bytes already held plus a 32768-byte chunk
        // goes over.
        if ((juce::int64) body.getSize() + read > maxArtworkBodyBytes)
            return {};

        body.append (chunk, (size_t) read);
    }

    // read() also returns zero or less when the transfer breaks, so this check keeps a cut-off
    // body from being decoded.
    if (stream->transferFailed())
        return {};

    return body;
}
} // namespace

juce::Image ArtworkCache::find (const juce::String& key) const
{
    const juce::ScopedLock sl (cacheLock);
    const auto it = cache.find (key);
    // A miss returns a null image, which callers test with isValid().
    return it != cache.end() ? it->second : juce::Image();
}

void ArtworkCache::insert (const juce::String& key, const juce::Image& image)
{
    const juce::ScopedLock sl (cacheLock);

    // When two threads fetch the same address at once, both decode it, but only the first image is
    // stored.
    if (cache.count (key) != 0)
        return;

    // The map is ordered by key, so begin() drops the smallest key, not the oldest entry.
    if (cache.size() >= capacity)
        cache.erase (cache.begin());

    cache.emplace (key, image);
}

size_t ArtworkCache::size() const
{
    const juce::ScopedLock sl (cacheLock);
    return cache.size();
}

ArtworkCache& ArtworkCache::shared()
{
    static ProcessStatic<ArtworkCache> instance;
    return instance.get();
}

juce::Image downloadArtwork (const juce::URL& url)
{
    // The key includes any query parameters, so addresses that differ only in those are cached
    // separately.
    const auto key = url.toString (true);

    if (key.isEmpty())
        return {};

    // Only web addresses: a catalogue entry naming a local file or another scheme gets the placeholder.
    const auto scheme = key.upToFirstOccurrenceOf (":", false, false).toLowerCase();

    if (scheme != "http" && scheme != "https")
        return {};

    if (auto cached = ArtworkCache::shared().find (key); cached.isValid())
        return cached;

    const auto body = fetchBody (url);

    if (body.isEmpty())
        return {};

    auto image = decodeInTurn (body);

    // A failed decode is not cached, so the next call for the same address tries again.
    if (image.isValid())
        ArtworkCache::shared().insert (key, image);

    return image;
}

int artworkDecodesRunning()
{
    // Read under the slots' mutex, so the count reflects a moment when no acquire or release was
    // half done.
    return DecodeSlots::shared().inUse();
}

} // namespace tovarine
