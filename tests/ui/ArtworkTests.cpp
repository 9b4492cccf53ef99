/*
 * Tests for artwork fetching and display: downloadArtwork, ArtworkCache, ArtworkLoader and
 * ResultRow, run against a local HTTP server that records what it serves. ArtworkServer gives each
 * test its own port, and each route counts requests or times a delay so the tests can check how
 * many fetches happened and how many overlapped. Most tests use the message loop through
 * runMessageLoopUntil, because loader results arrive there. Tickets are kept in vectors for as
 * long as a delivery is wanted; dropping one right away is how a departed row is modelled.
 */
#include "ArtworkBodies.h"
#include "TestSupport.h"
#include "ui/ArtworkCache.h"
#include "ui/ArtworkLoader.h"
#include "ui/ResultRow.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace tovarine
{

// Gives the tests access to the artwork image component held by a ResultRow, so they can check
// whether an image has arrived.
class ResultRowInspector
{
public:
    static juce::ImageComponent& artwork (ResultRow& row) { return row.artwork; }
};

namespace
{
std::string pngOf (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics (image).fillAll (juce::Colours::orange);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    // The PNG bytes are copied out of the memory stream into a std::string, because the server
    // routes and the decoder tests take strings.
    return std::string (static_cast<const char*> (out.getData()), out.getDataSize());
}

// An image server on loopback that counts what it is asked for.
class ArtworkServer
{
public:
    // Each route is registered before the port is bound, so no request can arrive at a path that
    // is not yet set up.
    ArtworkServer()
    {
        const auto wide = pngOf (1000, 600);
        const auto small = pngOf (40, 30);

        // Only this route counts its hits. The cache test uses it to show that a second download
        // of the same address fetches nothing.
        server.Get ("/wide.png", [this, wide] (const httplib::Request&, httplib::Response& res)
        {
            ++wideRequests;
            res.set_content (wide, "image/png");
        });
        server.Get ("/small.png", [small] (const httplib::Request&, httplib::Response& res) { res.set_content (small, "image/png"); });
        server.Get ("/huge-body.png", [] (const httplib::Request&, httplib::Response& res)
        {
            // The body is one byte longer than maxArtworkBodyBytes, to test the size limit exactly
            // at its edge.
            res.set_content (std::string ((size_t) maxArtworkBodyBytes + 1, 'x'), "image/png");
        });
        server.Get ("/bomb.png", [] (const httplib::Request&, httplib::Response& res)
        {
            // A valid PNG signature and header claiming 100000 x 100000 pixels.
            std::string body ("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0", 29);
            body.append (64, '\0');
            res.set_content (body, "image/png");
        });
        server.Get ("/missing.png", [] (const httplib::Request&, httplib::Response& res) { res.status = 404; });

        // Large flat pictures, each a real decode.
        server.Get (R"(/flat/(\d+)\.png)", [] (const httplib::Request&, httplib::Response& res)
        {
            // The flat 2048 x 2048 body is built once, on first use, and shared by every /flat/
            // address. Each distinct address therefore costs a full decode without rebuilding the
            // body.
            static const auto flat = test::flatPng (2048, 2048, juce::Colours::orange);
            res.set_content (flat, "image/png");
        });

        // Any address under /slow/ answers after a while, counting requests and how many overlap.
        server.Get (R"(/slow/([\w-]+)\.png)", [this, wide] (const httplib::Request& req, httplib::Response& res)
        {
            {
                const std::lock_guard<std::mutex> lock (countLock);
                // The captured name is the address's stem, such as "shared" or "page-3"; the count
                // is guarded because several server threads answer at once.
                ++requestsFor[req.matches[1].str()];
            }

            // slowActive counts the requests now inside the delay. Its value after the increment
            // is the overlap that this request sees.
            const auto now = ++slowActive;
            auto seen = slowPeak.load();

            // On failure, compare_exchange_weak reloads `seen`, so the loop retries until the peak
            // is at least `now`. It ends at once if another thread has already recorded a higher
            // peak.
            while (now > seen && ! slowPeak.compare_exchange_weak (seen, now)) {}

            // The 150 ms delay keeps requests in flight long enough for overlapping loads to show
            // in the peak count.
            std::this_thread::sleep_for (std::chrono::milliseconds (150));
            --slowActive;
            res.set_content (wide, "image/png");
        });

        // Binding to any free port on loopback lets several tests run their own servers without
        // clashing.
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
        // The constructor waits here until the listener runs, so a test's first request cannot
        // reach a port that is not yet accepting.
        while (! server.is_running())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~ArtworkServer()
    {
        // stop must come before join, because listen_after_bind blocks until the server is
        // stopped.
        server.stop();
        thread.join();
    }

    juce::URL url (const juce::String& path) const { return juce::URL ("http://127.0.0.1:" + juce::String (port) + path); }

    int requestsOf (const std::string& name)
    {
        const std::lock_guard<std::mutex> lock (countLock);
        // operator[] creates a zero entry for a name that was never requested, which is how the
        // skip tests read 0.
        return requestsFor[name];
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<int> wideRequests { 0 };
    // slowPeak only ever rises, so it records the largest overlap seen during the test's lifetime.
    std::atomic<int> slowActive { 0 }, slowPeak { 0 };
    std::mutex countLock;
    std::map<std::string, int> requestsFor;
};
} // namespace

TEST (Artwork, FetchedOnceKeptSmallAndCached)
{
    ArtworkServer server;
    const auto first = downloadArtwork (server.url ("/wide.png"));
    ASSERT_TRUE (first.isValid());
    // A 1000 x 600 source is reduced to a square of twice the draw size.
    EXPECT_EQ (first.getWidth(), 2 * artworkDrawSize);
    EXPECT_EQ (first.getHeight(), 2 * artworkDrawSize);

    const auto second = downloadArtwork (server.url ("/wide.png"));
    EXPECT_TRUE (second.isValid());
    // The second download must be served from the cache, so the server still counts one request.
    EXPECT_EQ (server.wideRequests.load(), 1);

    const auto small = downloadArtwork (server.url ("/small.png"));
    EXPECT_EQ (small.getBounds(), juce::Rectangle<int> (0, 0, 40, 30)) << "small images are kept as they are";
}

TEST (Artwork, RefusesOtherSchemesOversizedBodiesAndFailures)
{
    ArtworkServer server;
    const auto local = juce::File::createTempFile (".png");
    const auto png = pngOf (10, 10);
    local.replaceWithData (png.data(), png.size());

    // A file URL, an ftp URL and an empty URL are all refused, even though the local file holds a
    // valid PNG.
    EXPECT_FALSE (downloadArtwork (juce::URL (local)).isValid());
    EXPECT_FALSE (downloadArtwork (juce::URL ("ftp://127.0.0.1/a.png")).isValid());
    EXPECT_FALSE (downloadArtwork ({}).isValid());
    // A body that is too large, a body that claims a huge size, a 404, and port 1 (where the
    // connection is expected to fail) must all end in an invalid image rather than an exception.
    EXPECT_FALSE (downloadArtwork (server.url ("/huge-body.png")).isValid());
    EXPECT_FALSE (downloadArtwork (server.url ("/bomb.png")).isValid());
    EXPECT_FALSE (downloadArtwork (server.url ("/missing.png")).isValid());
    EXPECT_FALSE (downloadArtwork (juce::URL ("http://127.0.0.1:1/none.png")).isValid());
    local.deleteFile();
}

TEST (Artwork, CacheHoldsAtMost256AndDropsTheSmallestKey)
{
    ArtworkCache cache;
    const juce::Image image (juce::Image::RGB, 4, 4, true);

    // Keys are padded to three digits, so their string order matches insertion order from 000 to
    // 299.
    for (int i = 0; i < 300; ++i)
        cache.insert ("https://cdn/" + juce::String (i).paddedLeft ('0', 3), image);

    EXPECT_EQ (cache.size(), ArtworkCache::capacity);
    // With a capacity of 256, the 44 smallest keys, 000 to 043, are expected to be dropped out of
    // the 300 inserted; 044 is the first kept.
    EXPECT_FALSE (cache.find ("https://cdn/000").isValid());
    EXPECT_FALSE (cache.find ("https://cdn/043").isValid());
    EXPECT_TRUE (cache.find ("https://cdn/044").isValid());
    EXPECT_TRUE (cache.find ("https://cdn/299").isValid());

    const juce::Image other (juce::Image::RGB, 8, 8, true);
    // Inserting at an existing key keeps the first image, so the 4-pixel width survives the
    // 8-pixel one.
    cache.insert ("https://cdn/299", other);
    EXPECT_EQ (cache.find ("https://cdn/299").getWidth(), 4) << "an entry is never replaced";
}

TEST (Artwork, RowShowsItsArtworkWhenItArrives)
{
    ArtworkServer server;
    Sound s;
    s.id = 1;
    s.title = "Loop";
    s.artworkUrl = server.url ("/small.png");
    ResultRow row (s, {}, {}, {}, {}, {}, {});
    row.setBounds (0, 0, 980, 62);

    // The row starts its load by itself; the loop runs for up to 5000 ms until the image component
    // holds a valid image.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ResultRowInspector::artwork (row).getImage().isValid(); }, 5000));

    // A row gone before its artwork arrives is simply skipped.
    s.artworkUrl = server.url ("/wide.png?gone");
    // The query string makes this a new address, so the cache cannot answer it and a load is
    // really in flight when the row is destroyed.
    auto gone = std::make_unique<ResultRow> (s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    gone.reset();
    // The loop runs on after the row is gone, so any late delivery would reach the destroyed row
    // during this time.
    test::runMessageLoopFor (300);
}

// Every row of an opened pack shows the pack's artwork: one fetch and one decode serve them all.
TEST (Artwork, RowsShowingOneAddressShareOneLoad)
{
    ArtworkServer server;
    std::vector<ArtworkLoader::Ticket> tickets;
    int delivered = 0;

    // The tickets are kept so that all 8 requests stay wanted. The test expects them to join one
    // load of the same address.
    for (int row = 0; row < 8; ++row)
        tickets.push_back (ArtworkLoader::request (server.url ("/slow/shared.png"), [&delivered] (const juce::Image& image)
        {
            EXPECT_TRUE (image.isValid());
            ++delivered;
        }));

    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return delivered == 8; }));
    // One server request for eight deliveries shows the load was shared.
    EXPECT_EQ (server.requestsOf ("shared"), 1);

    // Later rows find it in the cache.
    auto later = ArtworkLoader::request (server.url ("/slow/shared.png"), [&delivered] (const juce::Image&) { ++delivered; });
    // A ninth request made after the image arrived is still delivered, while the request count
    // stays at 1.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return delivered == 9; }));
    EXPECT_EQ (server.requestsOf ("shared"), 1);
}

// A page of rows with their own artwork: a few loads at a time, never one thread each.
TEST (Artwork, LoadsRunAFewAtATime)
{
    ArtworkServer server;
    std::vector<ArtworkLoader::Ticket> tickets;
    int delivered = 0;

    // Each row has its own slow address, so no sharing applies and all 12 must be fetched.
    for (int row = 0; row < 12; ++row)
        tickets.push_back (ArtworkLoader::request (server.url ("/slow/page-" + juce::String (row) + ".png"),
                                                   [&delivered] (const juce::Image& image)
                                                   {
                                                       EXPECT_TRUE (image.isValid());
                                                       ++delivered;
                                                   }));

    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return delivered == 12; }, 30000));
    // The server's overlap peak may not exceed maxLoads, even though 12 requests were queued at
    // once.
    EXPECT_LE (server.slowPeak.load(), ArtworkLoader::maxLoads);
    // After every delivery, the loader's queue must drain to empty.
    EXPECT_TRUE (test::runMessageLoopUntil ([] { return ArtworkLoader::pending() == 0; }));
}

// Rows that went before their artwork's turn came (a new page, a closed window) cost no fetch.
TEST (Artwork, LoadsNobodyWaitsForAreSkipped)
{
    ArtworkServer server;
    std::vector<ArtworkLoader::Ticket> busy;
    int delivered = 0, deliveredToGone = 0;

    // These requests fill every load slot with slow fetches, so the next requests have to wait in
    // the queue.
    for (int row = 0; row < ArtworkLoader::maxLoads; ++row)
        busy.push_back (ArtworkLoader::request (server.url ("/slow/busy-" + juce::String (row) + ".png"),
                                                [&delivered] (const juce::Image&) { ++delivered; }));

    // The returned tickets are discarded at once, so these requests are abandoned while they are
    // still queued.
    for (int row = 0; row < 6; ++row)
        ArtworkLoader::request (server.url ("/slow/gone-" + juce::String (row) + ".png"),
                                [&deliveredToGone] (const juce::Image&) { ++deliveredToGone; });

    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return delivered == ArtworkLoader::maxLoads && ArtworkLoader::pending() == 0; }));
    test::runMessageLoopFor (100);
    // The loop runs 100 ms past the drain, so a late delivery to an abandoned request would be
    // caught.
    EXPECT_EQ (deliveredToGone, 0);

    for (int row = 0; row < 6; ++row)
        EXPECT_EQ (server.requestsOf ("gone-" + std::to_string (row)), 0) << row;
}

// However many threads fetch, no more than a couple of pictures decode at once.
TEST (Artwork, DecodesRunAFewAtATime)
{
    ArtworkServer server;

    std::atomic<bool> done { false };
    std::atomic<int> peak { 0 };
    // The sampler reads the decode count as often as it can; it can miss a brief peak but never
    // record a false one.
    std::thread sampler ([&]
    {
        while (! done)
        {
            peak = std::max (peak.load(), artworkDecodesRunning());
            std::this_thread::yield();
        }
    });

    std::vector<std::thread> fetchers;
    std::atomic<int> decoded { 0 };

    for (int i = 0; i < 6; ++i)
        fetchers.emplace_back ([&, i]
        {
            // Each thread calls downloadArtwork directly on its own /flat/ address, so no cache
            // hit or shared load can hide a decode.
            if (downloadArtwork (server.url ("/flat/" + juce::String (i) + ".png")).isValid())
                ++decoded;
        });

    for (auto& f : fetchers)
        f.join();

    done = true;
    sampler.join();
    EXPECT_EQ (decoded.load(), 6);
    // Fetches run in parallel on 6 threads, yet the decodes must stay within
    // maxConcurrentArtworkDecodes.
    EXPECT_LE (peak.load(), maxConcurrentArtworkDecodes);
}

} // namespace tovarine
