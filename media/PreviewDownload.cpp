/*
 * Fetches preview bodies over http or https into a process-wide cache keyed by the full address,
 * and limits how many fetches run at once. downloadPreview looks in the cache first. On a miss it
 * takes a TransferSlot, streams the body in 32 KiB chunks while reporting the bytes to the slot,
 * and stores the finished body. Slots are leases in the same shared object, guarded by their own
 * lock apart from the cache lock. A TransferSlot gives its lease back when it goes out of scope,
 * on every return path.
 */
#include "media/PreviewDownload.h"

#include "service/BackgroundJobs.h"
#include "service/ServiceTransport.h"

#include <algorithm>
#include <map>
#include <vector>

namespace tovarine::previews
{

namespace
{
// Preview bodies of every window of the process, ordered by address.
struct DownloadCache
{
    juce::CriticalSection lock;
    std::map<juce::String, std::shared_ptr<juce::MemoryBlock>> bodies;
    // Sum of the sizes of every body in `bodies`, updated on each insert and eviction, so the
    // limit check needs no walk over the map.
    juce::int64 bytes = 0;

    // The transfer slots held now: who holds each, since when and what has arrived.
    struct Lease
    {
        juce::uint64 holder = 0;
        // Counter time when the lease was granted or handed over; a handover resets it and
        // `bytes`, so the new holder gets its own grace period.
        double since = 0.0;
        juce::int64 bytes = 0;
    };

    juce::CriticalSection slotLock;
    std::vector<Lease> leases;
    juce::uint64 lastHolder = 0;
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
    ~TransferSlot() { release(); }

    // Polls every 10 ms for one of the slots; false when cancelled first.
    bool take (const std::function<bool()>& isCancelled)
    {
        for (;;)
        {
            if (tryTake())
                return true;

            // Cancellation is checked only after a failed attempt, so a free slot is still taken
            // just after cancelling; downloadPreview checks again once take returns.
            if (isCancelled())
                return false;

            juce::Thread::sleep (10);
        }
    }

    // Bytes that arrived: they say whether this transfer is slow.
    void arrived (juce::int64 count)
    {
        auto& cache = sharedCache();
        const juce::ScopedLock sl (cache.slotLock);

        // A lease handed to a waiter no longer carries this holder, so bytes that arrive after the
        // handover are counted nowhere.
        for (auto& lease : cache.leases)
            if (lease.holder == holder)
                lease.bytes += count;
    }

private:
    bool tryTake()
    {
        auto& cache = sharedCache();
        const juce::ScopedLock sl (cache.slotLock);
        const auto now = juce::Time::getMillisecondCounterHiRes();

        // The id is drawn once, on the first attempt, so later polls reuse it and each slot has
        // its own id.
        if (holder == 0)
            holder = ++cache.lastHolder;

        if (cache.leases.size() < (size_t) maxTransfers)
        {
            cache.leases.push_back ({ holder, now, 0 });
            return true;
        }

        // All are held: the slowest one that has had time to show its pace, if it is slow,
        // hands its slot over.
        DownloadCache::Lease* slowest = nullptr;
        auto slowestRate = (double) slowTransferBytesPerSecond;

        for (auto& lease : cache.leases)
        {
            const auto heldMs = now - lease.since;
            // Average bytes per second over the lease's life, with heldMs floored at 1 ms. For
            // example, 40,000 bytes in 5,000 ms gives 8,000 B/s, which is under 16,384, so that
            // lease qualifies.
            const auto rate = (double) lease.bytes * 1000.0 / juce::jmax (heldMs, 1.0);

            // Starting from the threshold with a strict comparison means a lease at exactly
            // slowTransferBytesPerSecond never yields; among the slow ones, the lowest rate wins.
            if (heldMs >= slotYieldAfterMs && rate < slowestRate)
            {
                slowest = &lease;
                slowestRate = rate;
            }
        }

        // With no lease both old and slow enough, the caller polls again. Otherwise the slow lease
        // is overwritten in place, and its old holder's release later finds nothing to remove.
        if (slowest == nullptr)
            return false;

        *slowest = { holder, now, 0 };
        return true;
    }

    void release()
    {
        auto& cache = sharedCache();
        const juce::ScopedLock sl (cache.slotLock);
        auto& leases = cache.leases;
        // Removes every lease with this holder; a slot that never won one, or lost it to a
        // handover, removes nothing.
        leases.erase (std::remove_if (leases.begin(), leases.end(), [this] (const auto& l) { return l.holder == holder; }),
                      leases.end());
    }

    juce::uint64 holder = 0;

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
    // Either the caller's reason or a stop request for the background job ends the wait and the
    // transfer.
    const auto isCancelled = [&isCancelledByCaller] { return isCancelledByCaller() || BackgroundJobs::shouldStop(); };

    // The address with its parameters is the key, so addresses that differ only in their query are
    // cached apart.
    const auto key = url.toString (true);

    if (key.isEmpty() || isCancelled())
        return {};

    auto& cache = sharedCache();

    {
        const juce::ScopedLock sl (cache.lock);

        // A hit returns the cached block itself, shared with the cache rather than copied.
        if (auto found = cache.bodies.find (key); found != cache.bodies.end())
            return found->second;
    }

    // Previews come from the web only; a file or other address is never opened.
    if (! isWebAddress (url))
        return {};

    TransferSlot slot;

    // Checked again because take returns as soon as a slot is free, even if cancellation came
    // meanwhile.
    if (! slot.take (isCancelled) || isCancelled())
        return {};

    // No Authorization header: preview hosts never see the token.
    HttpStream::Options options;
    options.extraHeaders = "Accept: audio/*\r\n";
    options.connectionTimeoutMs = 15000;
    options.stallTimeMs = 15000;
    options.numRedirectsToFollow = 5;
    options.maxBodyBytes = maxBodyBytes;

    int status = 0;
    auto stream = HttpStream::open (url, juce::URL::ParameterHandling::inAddress, options, &status);

    if (stream == nullptr || status < 200 || status > 299)
        return {};

    auto body = std::make_shared<juce::MemoryBlock>();
    const auto announced = stream->getTotalLength();

    // A length announced above the limit is refused before any read; an unknown length (negative)
    // skips this check and the preallocation.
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

        // Room for one more full chunk before each read, so the read never writes past the block.
        body->ensureSize ((size_t) (size + chunkBytes));
        const auto got = stream->read (static_cast<char*> (body->getData()) + size, chunkBytes);

        if (got <= 0)
            break;

        // The limit also applies to the bytes that actually arrive, since a server may send more
        // than it announced, or announce nothing.
        if (size + got > maxBodyBytes)
            return {};

        size += got;
        slot.arrived (got);
    }

    // Only a complete body is kept: exactly the announced length when there was one, never empty,
    // and never from a failed transfer.
    if (isCancelled() || size == 0 || stream->transferFailed() || (announced >= 0 && size != announced))
        return {};

    body->setSize ((size_t) size);

    const juce::ScopedLock sl (cache.lock);

    // Another thread may have stored this address during the download; its block is returned and
    // this one dropped, so callers share a single copy.
    if (auto found = cache.bodies.find (key); found != cache.bodies.end())
        return found->second;

    // Evicts from the start of the map, which holds the smallest keys, not the oldest. For
    // example, with 60 MiB cached and a 10 MiB body, entries go until the total plus 10 MiB is
    // within 64 MiB.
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
    auto& cache = sharedCache();
    const juce::ScopedLock sl (cache.slotLock);
    // Counts leases, so a transfer that lost its slot to a handover is not included.
    return (int) cache.leases.size();
}

} // namespace tovarine::previews
