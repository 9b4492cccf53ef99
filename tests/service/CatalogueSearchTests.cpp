/*
 * Drives ApiClient's sample and pack searches against a local scripted HTTP server and checks both
 * what goes out and what comes back. Each test scripts a JSON answer for a search path, calls
 * search or searchPacks, then reads the request the server recorded: method, path, query pairs in
 * order, and headers. The reading tests check how result rows become Sound values, which elements
 * are skipped, and how failures fill ok, statusCode, error, count and results. A last test points
 * a client at a closed port to get the connection failure.
 */
#include "service/ApiClient.h"

#include "LoopbackServer.h"

#include <gtest/gtest.h>

namespace tovarine
{
namespace
{

using test::LoopbackServer;
using test::ScriptedAnswer;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The two paths the searches are expected to hit; recorded request paths are compared against
// them.
const char* const samplesPath = "/api/v1/samples/search/";
const char* const packsPath = "/api/v1/packs/search/";

// Builds a scripted answer from a status, a body and, by default, a JSON content type; the HTML
// failure cases pass text/html instead.
ScriptedAnswer answerWith (int status, std::string body, std::string contentType = "application/json")
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move (body);
    answer.contentType = std::move (contentType);
    return answer;
}

struct CatalogueSearch : ::testing::Test
{
    LoopbackServer server;
    // The server is declared first so its base URL exists when the client is built; the client
    // starts with no token.
    ApiClient client { server.getBaseUrl(), {} };
};

SearchFilters everyFilter()
{
    SearchFilters filters;
    filters.page = 3;
    filters.type = "loop";
    filters.bpmMethod = "range";
    filters.bpmMin = "90";
    filters.bpmMax = "120";
    filters.bpmExact = "100";
    filters.keyTonic = "10";
    filters.keyQuality = "2";
    // Empty entries are mixed in to show they are dropped: three genres become two categories
    // pairs, and two instruments become one categories_2 pair.
    filters.genres = { "house", "", "techno" };
    filters.instruments = { "", "drums" };
    filters.labels = { "label-7" };
    filters.orderBy = "-created";
    filters.packId = "55";
    return filters;
}

TEST_F (CatalogueSearch, SendsEveryParameterInOrderWithTheHeaderLines)
{
    server.answer (samplesPath, answerWith (200, "{\"count\": 0, \"results\": []}"));
    server.answer (packsPath, answerWith (200, "{\"count\": 0, \"results\": []}"));
    client.token = "tok-123";

    // The query both searches must send, in exact order; repeated keys appear once per list value,
    // and page_size is 40 in every request these tests see.
    const Pairs common { { "q", "dark pads" }, { "page", "3" }, { "page_size", "40" }, { "type", "loop" },
                         { "bpm_method", "range" }, { "bpm__min", "90" }, { "bpm__max", "120" }, { "bpm__exact", "100" },
                         { "key_tonic", "10" }, { "key_quality", "2" }, { "categories", "house" }, { "categories", "techno" },
                         { "categories_2", "drums" }, { "label", "label-7" }, { "order_by", "-created" } };

    client.search ("dark pads", everyFilter());
    auto request = server.getLastRequest();
    EXPECT_EQ (request.method, "GET");
    EXPECT_EQ (request.path, samplesPath);
    // Only the sample search sends pack_id, appended last; the pack search below expects the same
    // list without it.
    auto withPack = common;
    withPack.emplace_back ("pack_id", "55");
    EXPECT_EQ (request.queryParameters(), withPack);
    EXPECT_EQ (request.header ("Accept"), "application/json");
    EXPECT_EQ (request.header ("Authorization"), "Token tok-123");

    client.searchPacks ("dark pads", everyFilter());
    request = server.getLastRequest();
    EXPECT_EQ (request.path, packsPath);
    EXPECT_EQ (request.queryParameters(), common);
    EXPECT_EQ (request.header ("Authorization"), "Token tok-123");
}

TEST_F (CatalogueSearch, AnEmptySearchStillSendsTermPageAndSizeButNoToken)
{
    server.answer (samplesPath, answerWith (200, "{\"count\": 0, \"results\": []}"));

    // With default filters the empty fields are left out of the query, yet q is sent even when
    // empty, along with page 1, page_size 40 and the default order.
    client.search ({}, SearchFilters());

    const auto request = server.getLastRequest();
    EXPECT_EQ (request.queryParameters(), (Pairs { { "q", "" }, { "page", "1" }, { "page_size", "40" }, { "order_by", "-purchases" } }));
    // An empty token means no Authorization header at all, while Accept is still set.
    EXPECT_FALSE (request.hasHeader ("Authorization"));
    EXPECT_EQ (request.header ("Accept"), "application/json");
}

TEST_F (CatalogueSearch, ReadsSamplesSkippingElementsThatAreNotObjects)
{
    // The first id, 2^53 + 1, cannot be held exactly by a double, so it survives only if read as a
    // 64-bit integer. The string, number, array and null elements are not objects and are skipped,
    // leaving three rows out of seven.
    server.answer (samplesPath, answerWith (200, R"({
        "count": 123,
        "results": [
            { "id": 9007199254740993, "title": "Kick 1", "pack": "Drums", "publisher": "Label", "key": "A minor",
              "bpm": 126.5, "duration": 1.25, "is_loop": true, "owned": true, "credit_cost": 3,
              "preview_url": "https://cdn.example/p.mp3", "artwork_url": "https://cdn.example/a.jpg",
              "download_url": "https://sounds.example/dl/1/", "pack_id": 77, "pack_slug": "drums",
              "waveform": [0, 0.5, 1] },
            "a string",
            42,
            [1, 2],
            null,
            { "id": 2, "title": "No cost", "waveform": { "points": [1] } },
            { "id": 3, "waveform": [0.25, -1, 7] }
        ]
    })"));

    const auto response = client.search ("kick", SearchFilters());

    EXPECT_TRUE (response.ok);
    EXPECT_EQ (response.statusCode, 200);
    EXPECT_TRUE (response.error.isEmpty());
    EXPECT_EQ (response.count, 123);
    ASSERT_EQ (response.results.size(), 3u);

    const auto& first = response.results[0];
    EXPECT_EQ (first.id, 9007199254740993LL);
    EXPECT_EQ (first.title, "Kick 1");
    EXPECT_EQ (first.pack, "Drums");
    EXPECT_EQ (first.publisher, "Label");
    EXPECT_EQ (first.key, "A minor");
    EXPECT_DOUBLE_EQ (first.bpm, 126.5);
    EXPECT_DOUBLE_EQ (first.duration, 1.25);
    EXPECT_TRUE (first.isLoop);
    EXPECT_TRUE (first.owned);
    EXPECT_EQ (first.creditCost, 3);
    EXPECT_EQ (first.previewUrl.toString (true), "https://cdn.example/p.mp3");
    EXPECT_EQ (first.artworkUrl.toString (true), "https://cdn.example/a.jpg");
    EXPECT_EQ (first.downloadUrl.toString (true), "https://sounds.example/dl/1/");
    EXPECT_EQ (first.packId, 77);
    EXPECT_EQ (first.packSlug, "drums");
    EXPECT_EQ (first.waveform, (std::vector<float> { 0.0f, 0.5f, 1.0f }));
    // Rows from the sample search are marked as samples, not packs.
    EXPECT_FALSE (first.isPack);

    const auto& second = response.results[1];
    EXPECT_EQ (second.id, 2);
    // A sample row without credit_cost gets 0, not the Sound default of 1; a waveform given as an
    // object rather than an array leaves the waveform empty.
    EXPECT_EQ (second.creditCost, 0) << "a missing credit_cost reads as 0";
    EXPECT_TRUE (second.waveform.empty());
    EXPECT_TRUE (second.previewUrl.isEmpty());

    // Out-of-range points such as -1 and 7 are neither clamped nor dropped.
    EXPECT_EQ (response.results[2].waveform, (std::vector<float> { 0.25f, -1.0f, 7.0f })) << "values are kept unscaled";
}

TEST_F (CatalogueSearch, ReadsPacksAsPackRows)
{
    // The pack row carries sample fields (pack, bpm) that the pack reader ignores, next to
    // pack-only ones (slug, sample counts).
    server.answer (packsPath, answerWith (200, R"({"count": 1, "results": [
        { "id": 41, "title": "Deep Pack", "slug": "deep-pack", "publisher": "Label", "credit_cost": 9,
          "preview_url": "https://cdn.example/pack.mp3", "artwork_url": "https://cdn.example/pack.jpg",
          "sample_count": 120, "owned_sample_count": 7, "owned": false, "pack": "ignored", "bpm": 120,
          "waveform": [0.1] } ]})"));

    const auto response = client.searchPacks ({}, SearchFilters());

    ASSERT_TRUE (response.ok);
    ASSERT_EQ (response.results.size(), 1u);
    const auto& pack = response.results[0];
    EXPECT_TRUE (pack.isPack);
    EXPECT_EQ (pack.id, 41);
    // A pack's own id fills both id and packId, and its slug fills packSlug.
    EXPECT_EQ (pack.packId, 41);
    EXPECT_EQ (pack.packSlug, "deep-pack");
    EXPECT_EQ (pack.title, "Deep Pack");
    EXPECT_EQ (pack.creditCost, 1) << "packs never read credit_cost";
    EXPECT_EQ (pack.sampleCount, 120);
    EXPECT_EQ (pack.ownedSampleCount, 7);
    // The pack and bpm fields keep their defaults although the answer sends them.
    EXPECT_TRUE (pack.pack.isEmpty());
    EXPECT_EQ (pack.bpm, 0.0);
    EXPECT_EQ (pack.waveform, (std::vector<float> { 0.1f }));
}

TEST_F (CatalogueSearch, FailuresCarryStatusAndMessage)
{
    // One row per failure: which search to call, and the status, error, result count and count its
    // response must carry.
    struct Case
    {
        const char* name;
        ScriptedAnswer answer;
        bool packs;
        int statusCode;
        const char* error;
        size_t results;
        int count;
    };

    // Reading the table: a JSON array instead of an object fails with no message; a body lacking
    // an array of results gets the incomplete message, worded for packs on the pack search, while
    // a count present in it is still kept (5, 2); a 500 still parses its one row but stays failed
    // with no message; a non-JSON page and an empty body each get their own message.
    const Case cases[] = {
        { "array body", answerWith (200, "[{\"id\": 1}]"), false, 200, "", 0, 0 },
        { "404 detail only", answerWith (404, "{\"detail\": \"Not found.\"}"), false, 404, "The catalogue response was incomplete.", 0, 0 },
        { "packs without results", answerWith (200, "{\"count\": 5}"), true, 200, "The pack catalogue response was incomplete.", 0, 5 },
        { "results not an array", answerWith (200, "{\"count\": 2, \"results\": {}}"), false, 200, "The catalogue response was incomplete.", 0, 2 },
        { "500 with results", answerWith (500, "{\"count\": 1, \"results\": [{\"id\": 4}]}"), false, 500, "", 1, 1 },
        { "HTML error page", answerWith (502, "<html>Bad gateway</html>", "text/html"), false, 502, "The server rejected the request.", 0, 0 },
        { "empty body", answerWith (200, ""), true, 200, "The server returned an invalid response.", 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case scripts only the path it is about to call.
        server.answer (c.packs ? packsPath : samplesPath, c.answer);

        const auto response = c.packs ? client.searchPacks ("x", SearchFilters()) : client.search ("x", SearchFilters());

        EXPECT_FALSE (response.ok);
        EXPECT_EQ (response.statusCode, c.statusCode);
        EXPECT_EQ (response.error, juce::String (c.error));
        EXPECT_EQ (response.results.size(), c.results);
        EXPECT_EQ (response.count, c.count);
    }
}

TEST (CatalogueSearchOffline, NoConnectionGivesTheConnectionMessage)
{
    // The client is aimed at a port nothing answers on, so no HTTP status arrives and statusCode
    // stays 0.
    const ApiClient client { juce::URL ("http://127.0.0.1:" + juce::String (LoopbackServer::findClosedPort())), "tok" };
    const auto response = client.search ("x", SearchFilters());

    EXPECT_FALSE (response.ok);
    EXPECT_EQ (response.statusCode, 0);
    EXPECT_EQ (response.error, "Unable to connect to Tovarine Sounds. Check your internet connection and try again.");
}

} // namespace
} // namespace tovarine
