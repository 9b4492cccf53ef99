/*
 * Requests for artwork are grouped by address into one Flight each, held in the process-wide Loads
 * record and worked off oldest first by at most maxLoads background loaders. request answers from
 * ArtworkCache when it can; otherwise it adds a waiter to the address's existing flight, or queues
 * a new flight and starts a loader if there is room. A loader downloads outside the lock, then
 * removes the flight and posts the image to each waiter whose ticket is still held. Every read and
 * write of flights, queue and loaders happens under Loads::lock.
 */
#include "ui/ArtworkLoader.h"

#include "service/BackgroundJobs.h"
#include "ui/ArtworkCache.h"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace tovarine
{

namespace
{
// Holds only a weak reference: the shared pointer returned by request is the sole owner, so the
// waiter expires as soon as the caller drops it.
struct Waiter
{
    std::weak_ptr<void> ticket;
    std::function<void (const juce::Image&)> onLoaded;
};

// One address being loaded, and every row waiting for it.
struct Flight
{
    juce::URL url;
    juce::String key;
    std::vector<Waiter> waiters;

    bool anyoneWaiting() const
    {
        for (const auto& waiter : waiters)
            if (! waiter.ticket.expired())
                return true;

        return false;
    }
};

struct Loads
{
    std::mutex lock;
    std::map<juce::String, std::shared_ptr<Flight>> flights; // queued or loading
    std::deque<std::shared_ptr<Flight>> queue;               // not started yet, oldest first
    int loaders = 0;

    static Loads& shared()
    {
        static ProcessStatic<Loads> loads;
        return loads.get();
    }
};

// Expiry is checked twice: before posting, so dropped rows cost no message, and again on the
// message thread, because the ticket can be dropped while the call waits. Locking the ticket keeps
// it alive for the whole callback.
void deliver (std::vector<Waiter> waiters, const juce::Image& image)
{
    for (auto& waiter : waiters)
    {
        if (waiter.ticket.expired())
            continue;

        juce::MessageManager::callAsync ([waiter = std::move (waiter), image]
        {
            if (const auto held = waiter.ticket.lock())
                waiter.onLoaded (image);
        });
    }
}

// Worker: takes queued addresses until none is left.
void runLoader()
{
    auto& loads = Loads::shared();

    for (;;)
    {
        std::shared_ptr<Flight> flight;

        {
            const std::lock_guard<std::mutex> guard (loads.lock);

            // Rows that went before their turn came (a new page, a closed window) cost nothing.
            while (! loads.queue.empty() && ! loads.queue.front()->anyoneWaiting())
            {
                // The flight leaves the map as well as the queue, so a later request for the same
                // key starts a fresh flight instead of joining an abandoned one.
                loads.flights.erase (loads.queue.front()->key);
                loads.queue.pop_front();
            }

            if (loads.queue.empty())
            {
                // The count drops under the same lock request reads it with, so any request after
                // this point sees room and starts its own loader.
                --loads.loaders;
                return;
            }

            flight = loads.queue.front();
            loads.queue.pop_front();
        }

        // Runs without the lock, so requests and the other loaders go on meanwhile; the result is
        // passed on whether or not it is null.
        const auto image = downloadArtwork (flight->url);
        std::vector<Waiter> waiters;

        {
            const std::lock_guard<std::mutex> guard (loads.lock);
            // Taking the waiters and erasing the flight in one locked step splits requests
            // cleanly: one that arrived during the download joined this flight and is served now,
            // and one after the erase starts a new flight.
            waiters = std::move (flight->waiters);
            loads.flights.erase (flight->key);
        }

        deliver (std::move (waiters), image);
    }
}
} // namespace

ArtworkLoader::Ticket ArtworkLoader::request (const juce::URL& url, std::function<void (const juce::Image&)> onLoaded)
{
    // The key includes the address's parameters, so addresses that differ only in their query load
    // separately. An empty key or missing callback returns an empty ticket and calls nothing.
    const auto key = url.toString (true);

    if (key.isEmpty() || onLoaded == nullptr)
        return {};

    // Only the ticket's lifetime matters; its value is never read.
    auto ticket = std::make_shared<int> (0);

    if (auto cached = ArtworkCache::shared().find (key); cached.isValid())
    {
        // A cache hit still goes through deliver, so onLoaded never runs inside request itself.
        deliver ({ Waiter { ticket, std::move (onLoaded) } }, cached);
        return ticket;
    }

    auto& loads = Loads::shared();
    bool startLoader = false;

    {
        const std::lock_guard<std::mutex> guard (loads.lock);
        // For a new key this inserts an empty pointer, which the branch below fills.
        auto& flight = loads.flights[key];

        if (flight == nullptr)
        {
            flight = std::make_shared<Flight>();
            flight->url = url;
            flight->key = key;
            loads.queue.push_back (flight);

            // A loader starts only when a new flight is queued; a request that joins an existing
            // flight never starts one.
            if (loads.loaders < maxLoads)
            {
                ++loads.loaders;
                startLoader = true;
            }
        }

        flight->waiters.push_back ({ ticket, std::move (onLoaded) });
    }

    // The thread is launched outside the lock; on failure the reserved slot is handed back while
    // the flight stays queued.
    if (startLoader && ! launchBackgroundThread (runLoader))
    {
        // No thread now: the queue waits for the next request's loader.
        const std::lock_guard<std::mutex> guard (loads.lock);
        --loads.loaders;
    }

    return ticket;
}

int ArtworkLoader::pending()
{
    auto& loads = Loads::shared();
    const std::lock_guard<std::mutex> guard (loads.lock);
    // Abandoned flights still waiting in the queue count here until a loader sweeps them out.
    return (int) loads.flights.size();
}

} // namespace tovarine
