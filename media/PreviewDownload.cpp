#include "media/PreviewDownload.h"

#include "service/BackgroundJobs.h"
#include "service/ServiceTransport.h"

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
