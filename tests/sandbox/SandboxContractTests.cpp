/*
 * Checks the sandbox web service against the behaviour the plug-in depends on: catalogue search
 * and its filters, paging, sorting, parameter checks, sign-in and throttling, credit charging for
 * samples and packs, persistence across restarts, release answers, activity logging and injected
 * faults. The Sandbox fixture starts one SandboxFixture with faults enabled for the whole suite
 * and shares it through a static pointer, so tests see each other's purchases and use distinct
 * account emails. Helpers open one HTTP client per request: get checks the status and returns the
 * parsed body, and everySample caches the whole catalogue on first use so filter tests can compute
 * their expected answers locally. The SandboxProcess and SandboxRelease tests start fixtures of
 * their own.
 */
#include "SandboxSupport.h"

#include <juce_core/juce_core.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

namespace tovarine::test
{
namespace
{

// One sandbox (with the control endpoint) per test process; tests that spend credits use accounts of their own.
class Sandbox : public ::testing::Test
{
protected:
    // Runs once before the suite's first test. Enabling faults also opens the /sandbox control
    // routes, which the release test shows are absent otherwise. If the start fails, the pointer
    // stays set and SetUp fails each test.
    static void SetUpTestSuite()
    {
        SandboxFixture::Options options;
        options.faults = true;
        sandbox = new SandboxFixture (options);
        ASSERT_TRUE (sandbox->isRunning()) << sandbox->failure();
    }

    // Runs once after the suite's last test; clearing the pointer keeps SetUp's null check
    // meaningful for any later run of the suite.
    static void TearDownTestSuite()
    {
        delete sandbox;
        sandbox = nullptr;
    }

    void SetUp() override { ASSERT_TRUE (sandbox != nullptr && sandbox->isRunning()); }

    // Uses EXPECT rather than ASSERT so it can return a value: a failed connection records a
    // failure and yields a null Json, while a wrong status is recorded but the body is still
    // parsed and returned. Callers pass expectedStatus to check error answers such as 400 or 401.
    static Json get (const std::string& path, const httplib::Headers& headers = {}, int expectedStatus = 200)
    {
        auto client = clientFor (*sandbox);
        const auto result = client.Get (path.c_str(), headers);
        EXPECT_TRUE (result) << path;
        if (! result)
            return Json();
        EXPECT_EQ (result->status, expectedStatus) << path << ": " << result->body;
        return bodyOf (result);
    }

    // The "results" of an answer, held by value so a loop over them outlives the answer.
    static Json results (const std::string& path, const httplib::Headers& headers = {})
    {
        return get (path, headers)["results"];
    }

    // Every sample of the catalogue, as the search answers it.
    static const std::vector<Json>& everySample()
    {
        // Filled once per process on the first call and kept for later tests; if the first fill
        // gets nothing, the next call tries again. Paging stops at the first body that is not an
        // object or has no results, since a page past the end answers 200 with an empty list.
        static std::vector<Json> all;
        if (all.empty())
            for (int page = 1;; ++page)
            {
                const auto body = get ("/api/v1/samples/search/?q=&page_size=100&page=" + std::to_string (page));
                if (! body.is_object() || body["results"].empty())
                    break;
                for (const auto& item : body["results"])
                    all.push_back (item);
            }
        return all;
    }

    // Collects up to 99 pages of 100 each. count ends as the count of the last page read, or -1
    // when no page parsed as an object.
    static std::vector<Json> allPages (const std::string& query, int& count)
    {
        std::vector<Json> found;
        count = -1;
        for (int page = 1; page < 100; ++page)
        {
            const auto body = get ("/api/v1/samples/search/?" + query + "&page_size=100&page=" + std::to_string (page));
            if (! body.is_object())
                break;
            count = body.value ("count", -1);
            if (body["results"].empty())
                break;
            for (const auto& item : body["results"])
                found.push_back (item);
        }
        return found;
    }

    static SandboxFixture* sandbox;
};

SandboxFixture* Sandbox::sandbox = nullptr;

// Lowercases title, pack and publisher, keeps only ASCII letters, digits and spaces, then splits
// on spaces; term must already be lowercase. For example "Warm-Bass Loop" becomes the words
// "warmbass" and "loop", so "warm" matches it but "bass" does not.
bool hasWordStartingWith (const Json& item, const std::string& term)
{
    const auto text = juce::String (item.value ("title", "") + " " + item.value ("pack", "") + " " + item.value ("publisher", "")).toLowerCase();
    juce::StringArray words;
    words.addTokens (text.retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 "), " ", "");
    for (const auto& w : words)
        if (w.startsWith (term))
            return true;
    return false;
}

//============================================================================== catalogue

TEST_F (Sandbox, FiltersPublishEveryChoiceAndTheTempoRange)
{
    const auto body = get ("/api/v1/samples/search/filters/");
    ASSERT_TRUE (body.is_object());
    // Exactly two types; the other lists only have lower bounds, so the catalogue may grow.
    EXPECT_EQ (body["types"].size(), 2u);
    EXPECT_GE (body["genres"].size(), 12u);
    EXPECT_GE (body["instruments"].size(), 14u);
    EXPECT_GE (body["labels"].size(), 20u);
    EXPECT_EQ (body["bpm"]["minimum"], 60);
    EXPECT_EQ (body["bpm"]["maximum"], 180);

    std::set<std::string> sortIds;
    bool alphabetical = false;
    for (const auto& sort : body["sorts"])
    {
        sortIds.insert (sort["id"].get<std::string>());
        // The title check looks for an en dash between the letters.
        alphabetical |= juce::String (sort["title"].get<std::string>()).containsIgnoreCase ("A–Z");
    }
    EXPECT_EQ (sortIds.count ("-purchases"), 1u);
    EXPECT_EQ (sortIds.count ("-created"), 1u);
    EXPECT_EQ (sortIds.count ("bpm"), 1u);
    EXPECT_TRUE (alphabetical) << "one sort is alphabetical, for the plug-in to hide";
    for (const char* list : { "types", "genres", "instruments", "labels", "sorts" })
        for (const auto& choice : body[list])
            EXPECT_TRUE (choice["id"].is_string() && choice["title"].is_string()) << list;
}

TEST_F (Sandbox, CatalogueHasTheAdvertisedVariety)
{
    // Every field read below must exist with the right type, or nlohmann's get throws and the test
    // fails.
    const auto& all = everySample();
    ASSERT_GE (all.size(), 3000u);
    std::set<std::int64_t> packs;
    std::set<std::string> genres, instrumentIds, labels, keys;
    // Tempo bounds are taken over loops only; cost bounds over every sample.
    int loops = 0, minBpm = 1000, maxBpm = 0, minCost = 100, maxCost = 0;
    for (const auto& s : all)
    {
        packs.insert (s["pack_id"].get<std::int64_t>());
        genres.insert (s["genre"].get<std::string>());
        instrumentIds.insert (s["instrument"].get<std::string>());
        labels.insert (s["label"].get<std::string>());
        keys.insert (s["key"].get<std::string>());
        minCost = std::min (minCost, s["credit_cost"].get<int>());
        maxCost = std::max (maxCost, s["credit_cost"].get<int>());
        if (s["is_loop"].get<bool>())
        {
            ++loops;
            minBpm = std::min (minBpm, s["bpm"].get<int>());
            maxBpm = std::max (maxBpm, s["bpm"].get<int>());
        }
        // ASSERT here ends the test at the first sample whose waveform does not have 400 points.
        ASSERT_EQ (s["waveform"].size(), 400u);
    }
    EXPECT_GE (packs.size(), 75u);
    EXPECT_GE (genres.size(), 12u);
    EXPECT_GE (instrumentIds.size(), 14u);
    EXPECT_GE (labels.size(), 20u);
    EXPECT_EQ (keys.size(), 25u) << "every tonic in major and minor, plus atonal";
    EXPECT_GT (loops, 0);
    EXPECT_LT (loops, static_cast<int> (all.size()));
    EXPECT_EQ (minBpm, 60);
    EXPECT_EQ (maxBpm, 180);
    EXPECT_EQ (minCost, 1);
    EXPECT_EQ (maxCost, 3);
}

// For each query the expected ids come from filtering the cached catalogue with a local predicate,
// and the server must return exactly that set across all pages, with a matching count. Comparing
// sets makes the check independent of result order.
TEST_F (Sandbox, EveryFilterSelectsExactlyTheMatchingSamples)
{
    using Predicate = std::function<bool (const Json&)>;
    const auto bpmOf = [] (const Json& s) { return s["bpm"].get<int>(); };
    // The cases pair key_tonic 10 with A and 2 with C sharp, key_quality 1 with major and 2 with
    // minor, categories with genre, categories_2 with instrument and label with publisher;
    // repeating a parameter ORs its values, while different parameters combine with AND.
    const struct { const char* query; Predicate expected; } cases[] = {
        { "type=loop", [] (const Json& s) { return s["is_loop"].get<bool>(); } },
        { "type=oneshot", [] (const Json& s) { return ! s["is_loop"].get<bool>(); } },
        { "bpm_method=exact&bpm__exact=120", [&] (const Json& s) { return bpmOf (s) == 120; } },
        { "bpm_method=range&bpm__min=90&bpm__max=110", [&] (const Json& s) { return bpmOf (s) >= 90 && bpmOf (s) <= 110; } },
        { "bpm_method=range&bpm__min=170", [&] (const Json& s) { return bpmOf (s) >= 170; } },
        { "key_tonic=10&key_quality=2", [] (const Json& s) { return s["key"] == "A min"; } },
        { "key_tonic=2", [] (const Json& s) { return s["key"] == "C# maj" || s["key"] == "C# min"; } },
        { "key_quality=1", [] (const Json& s) { return juce::String (s["key"].get<std::string>()).endsWith (" maj"); } },
        { "key_quality=atonal", [] (const Json& s) { return s["key"] == "Atonal"; } },
        { "categories=house&categories=techno", [] (const Json& s) { return s["genre"] == "house" || s["genre"] == "techno"; } },
        { "categories_2=bass", [] (const Json& s) { return s["instrument"] == "bass"; } },
        { "label=copperline&label=ironwood", [] (const Json& s) { return s["publisher"] == "Copperline" || s["publisher"] == "Ironwood"; } },
        { "type=loop&categories=house&categories_2=drums&bpm_method=range&bpm__min=100&bpm__max=130",
          [&] (const Json& s) { return s["is_loop"].get<bool>() && s["genre"] == "house" && s["instrument"] == "drums" && bpmOf (s) >= 100 && bpmOf (s) <= 130; } },
        { "pack_id=3", [] (const Json& s) { return s["pack_id"] == 3; } },
        { "q=BASS", [] (const Json& s) { return hasWordStartingWith (s, "bass"); } },
        { "q=warm%20loop", [] (const Json& s) { return hasWordStartingWith (s, "warm") && hasWordStartingWith (s, "loop"); } },
        { "q=copperline", [] (const Json& s) { return s["publisher"] == "Copperline" || hasWordStartingWith (s, "copperline"); } },
        { "categories=no-such-genre", [] (const Json&) { return false; } },
    };

    const auto& all = everySample();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.query);
        std::set<std::int64_t> expected;
        for (const auto& s : all)
            if (c.expected (s))
                expected.insert (s["id"].get<std::int64_t>());
        int count = 0;
        std::set<std::int64_t> found;
        for (const auto& s : allPages (c.query, count))
            found.insert (s["id"].get<std::int64_t>());
        EXPECT_EQ (found, expected);
        EXPECT_EQ (count, static_cast<int> (expected.size()));
        // Every query but the unknown genre must match something, so an empty answer cannot pass
        // against an empty expectation.
        if (std::string (c.query) != "categories=no-such-genre")
        {
            EXPECT_FALSE (expected.empty());
        }
    }
}

// With page_size 40, two full pages must hold 80 distinct ids, so consecutive pages never overlap.
TEST_F (Sandbox, PagesPartitionTheResultsAndCountCoversAllPages)
{
    const auto first = get ("/api/v1/samples/search/?q=&page=1&page_size=40&type=loop");
    const auto second = get ("/api/v1/samples/search/?q=&page=2&page_size=40&type=loop");
    ASSERT_EQ (first["results"].size(), 40u);
    ASSERT_EQ (second["results"].size(), 40u);
    EXPECT_EQ (first["count"], second["count"]);
    std::set<std::int64_t> ids;
    for (const auto* page : { &first, &second })
        for (const auto& s : (*page)["results"])
            ids.insert (s["id"].get<std::int64_t>());
    EXPECT_EQ (ids.size(), 80u);

    const int count = first["count"];
    // Ceiling division: a count of 95 gives lastPage (95 + 39) / 40 = 3, and that page must hold
    // 95 - 2 * 40 = 15 results.
    const int lastPage = (count + 39) / 40;
    const auto last = get ("/api/v1/samples/search/?q=&page_size=40&type=loop&page=" + std::to_string (lastPage));
    EXPECT_EQ (static_cast<int> (last["results"].size()), count - (lastPage - 1) * 40);
    // A page past the end still answers 200, with no results and the same count.
    const auto beyond = get ("/api/v1/samples/search/?q=&page_size=40&type=loop&page=" + std::to_string (lastPage + 1));
    EXPECT_TRUE (beyond["results"].empty());
    EXPECT_EQ (beyond["count"], count);
}

TEST_F (Sandbox, SortOrdersAreHonoured)
{
    // Only the first 100 loops of each order are checked; ascending must start at the 60 bpm
    // minimum and descending at 180.
    const auto slow = get ("/api/v1/samples/search/?q=&type=loop&order_by=bpm&page_size=100")["results"];
    const auto fast = get ("/api/v1/samples/search/?q=&type=loop&order_by=-bpm&page_size=100")["results"];
    ASSERT_EQ (slow.size(), 100u);
    for (size_t i = 1; i < slow.size(); ++i)
    {
        EXPECT_LE (slow[i - 1]["bpm"].get<int>(), slow[i]["bpm"].get<int>());
        EXPECT_GE (fast[i - 1]["bpm"].get<int>(), fast[i]["bpm"].get<int>());
    }
    EXPECT_EQ (slow[0]["bpm"], 60);
    EXPECT_EQ (fast[0]["bpm"], 180);

    const auto named = get ("/api/v1/samples/search/?q=&order_by=title&page_size=50")["results"];
    // Titles compare as std::string, so in byte order rather than locale order.
    for (size_t i = 1; i < named.size(); ++i)
        EXPECT_LE (named[i - 1]["title"].get<std::string>(), named[i]["title"].get<std::string>());

    // The default order is most purchased first, the same as asking for it.
    EXPECT_EQ (get ("/api/v1/samples/search/?q=&page_size=10")["results"], get ("/api/v1/samples/search/?q=&page_size=10&order_by=-purchases")["results"]);
    // Newest first must differ from the default, which fails if order_by were ignored.
    EXPECT_NE (get ("/api/v1/samples/search/?q=&page_size=10&order_by=-created")["results"], get ("/api/v1/samples/search/?q=&page_size=10")["results"]);
}

TEST_F (Sandbox, MalformedParametersAreRejected)
{
    // Each value is out of range or of the wrong form for its parameter, such as page 0, a page
    // size of 1000 or key_tonic 13, and each must be refused with 400 and a string detail.
    for (const char* query : { "page=abc", "page=0", "page_size=1000", "order_by=cheapest", "key_tonic=13", "key_quality=3",
                               "bpm_method=roughly", "bpm_method=exact&bpm__exact=fast", "pack_id=x" })
    {
        const auto body = get (std::string ("/api/v1/samples/search/?q=&") + query, {}, 400);
        EXPECT_TRUE (body.is_object() && body["detail"].is_string()) << query;
    }
}

TEST_F (Sandbox, PackSearchHonoursTermGenresInstrumentsAndOwnership)
{
    // The expected house-or-techno count is taken from the genres on this unfiltered page.
    const auto all = get ("/api/v1/packs/search/?q=&page_size=100");
    ASSERT_GE (all["count"].get<int>(), 75);
    const auto houseOrTechno = get ("/api/v1/packs/search/?q=&page_size=100&categories=house&categories=techno");
    int expected = 0;
    for (const auto& p : all["results"])
        expected += p["genre"] == "house" || p["genre"] == "techno";
    EXPECT_EQ (houseOrTechno["count"], expected);
    for (const auto& p : houseOrTechno["results"])
        EXPECT_TRUE (p["genre"] == "house" || p["genre"] == "techno");

    // A pack matches an instrument when its instruments list contains it; the term search is
    // checked against the pack title.
    for (const auto& p : results ("/api/v1/packs/search/?q=&page_size=100&categories_2=organ"))
    {
        const auto& list = p["instruments"];
        EXPECT_NE (std::find (list.begin(), list.end(), "organ"), list.end());
    }
    for (const auto& p : results ("/api/v1/packs/search/?q=midnight&page_size=100"))
        EXPECT_TRUE (juce::String (p["title"].get<std::string>()).containsIgnoreCase ("midnight"));

    // Each pack lists its own samples, and the demo account owns exactly one whole pack.
    const auto token = demoToken (*sandbox);
    int ownedPacks = 0;
    for (const auto& p : results ("/api/v1/packs/search/?q=&page_size=100", authorised (token)))
    {
        // owned holds exactly when every sample of the pack is owned by the token's account.
        EXPECT_EQ (p["owned"].get<bool>(), p["owned_sample_count"] == p["sample_count"]);
        ownedPacks += p["owned"].get<bool>();
        ASSERT_EQ (p["waveform"].size(), 400u);
    }
    EXPECT_EQ (ownedPacks, 1);
    const auto firstPack = get ("/api/v1/packs/search/?q=&page_size=1")["results"][0];
    // A pack's sample_count must equal the count of a sample search limited to that pack id.
    EXPECT_EQ (get ("/api/v1/samples/search/?q=&pack_id=" + std::to_string (firstPack["id"].get<int>()))["count"], firstPack["sample_count"]);
}

//============================================================================== accounts

TEST_F (Sandbox, SignInIssuesATokenThatTheAccountAccepts)
{
    const auto token = demoToken (*sandbox);
    ASSERT_GE (token.size(), 40u) << "at least 160 bits of hex";
    const auto account = get ("/api/v1/account/", authorised (token));
    EXPECT_EQ (account["email"], SandboxFixture::demoEmail);
    EXPECT_TRUE (account["credits"].is_number_integer());
    EXPECT_NE (demoToken (*sandbox), token) << "each sign-in draws a new random token";

    // The demo account's samples show as owned in searches made with its token.
    int owned = 0;
    // The pack the demo account owns is pack 2, so its samples searched with the token should
    // report owned; the test requires at least one.
    for (const auto& s : results ("/api/v1/samples/search/?q=&page_size=100&pack_id=2", authorised (token)))
        owned += s["owned"].get<bool>();
    EXPECT_GT (owned, 0);
}

TEST_F (Sandbox, WrongCredentialsAndMissingTokensAreRefused)
{
    auto client = clientFor (*sandbox);
    // A wrong password and an unknown email get the same 400.
    const auto wrong = client.Post ("/api-token-auth/", httplib::Params { { "username", SandboxFixture::demoEmail }, { "password", "nope" } });
    ASSERT_TRUE (wrong);
    EXPECT_EQ (wrong->status, 400);
    const auto unknown = client.Post ("/api-token-auth/", httplib::Params { { "username", "nobody@tovarine.test" }, { "password", "x" } });
    ASSERT_TRUE (unknown);
    EXPECT_EQ (unknown->status, 400);

    get ("/api/v1/account/", {}, 401);
    // No header, an unknown but well-formed token, and a valid token sent under the Bearer scheme
    // all get 401.
    get ("/api/v1/account/", authorised ("0123456789abcdef0123456789abcdef01234567"), 401);
    get ("/api/v1/account/", { { "Authorization", "Bearer " + demoToken (*sandbox) } }, 401);
}

TEST_F (Sandbox, FiveFailedSignInsInAMinuteThrottleThatEmail)
{
    // A fresh email keeps the throttle away from the shared demo account, whose sign-in is checked
    // at the end.
    const std::string email = "throttled@tovarine.test";
    ASSERT_FALSE (makeAccount (*sandbox, email, 5).empty());
    auto client = clientFor (*sandbox);
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const auto result = client.Post ("/api-token-auth/", httplib::Params { { "username", email }, { "password", "wrong" } });
        ASSERT_TRUE (result);
        EXPECT_EQ (result->status, 400);
    }
    // The sixth attempt writes the email in capitals and still gets 429, so the throttle counts an
    // email without regard to letter case.
    const auto blocked = client.Post ("/api-token-auth/", httplib::Params { { "username", "THROTTLED@tovarine.test" }, { "password", "correct horse" } });
    ASSERT_TRUE (blocked);
    EXPECT_EQ (blocked->status, 429) << "even the right password waits";
    EXPECT_FALSE (demoToken (*sandbox).empty()) << "other emails are not affected";
}

//============================================================================== commerce

TEST_F (Sandbox, SampleIsChargedOnceAndOwnedDownloadsAreFree)
{
    // An account of its own with 10 credits; the catalogue test shows a sample costs between 1 and
    // 3.
    const auto token = makeAccount (*sandbox, "buyer@tovarine.test", 10);
    const auto sample = get ("/api/v1/samples/search/?q=&page_size=1&pack_id=7")["results"][0];
    const auto id = std::to_string (sample["id"].get<int>());
    const int cost = sample["credit_cost"];

    auto client = clientFor (*sandbox);
    const auto bought = client.Post (("/api/v1/commerce/download/" + id + "/").c_str(), authorised (token), httplib::Params { { "download", "1" } });
    ASSERT_TRUE (bought);
    ASSERT_EQ (bought->status, 200) << bought->body;
    EXPECT_TRUE (bodyOf (bought)["filename"].is_string());
    EXPECT_EQ (creditsOf (*sandbox, token), 10 - cost);

    // A second purchase of an owned sample succeeds without a second charge.
    const auto again = client.Post (("/api/v1/commerce/download/" + id + "/").c_str(), authorised (token), httplib::Params { { "download", "1" } });
    ASSERT_TRUE (again);
    EXPECT_EQ (again->status, 200);
    EXPECT_EQ (creditsOf (*sandbox, token), 10 - cost);

    // GET delivers the file itself: a WAV body with exactly one Content-Length header.
    const auto file = client.Get (("/api/v1/commerce/download/" + id + "/").c_str(), authorised (token));
    ASSERT_TRUE (file);
    EXPECT_EQ (file->status, 200);
    EXPECT_EQ (file->get_header_value ("Content-Type"), "audio/wav");
    EXPECT_EQ (file->body.compare (0, 4, "RIFF"), 0);
    EXPECT_EQ (file->get_header_value_count ("Content-Length"), 1u);
    EXPECT_EQ (get ("/api/v1/samples/search/?q=&page_size=1&pack_id=7", authorised (token))["results"][0]["owned"], true);
}

TEST_F (Sandbox, ShortCreditsAndMissingRightsAreRefusedWithoutCharging)
{
    const auto token = makeAccount (*sandbox, "poor@tovarine.test", 0);
    auto client = clientFor (*sandbox);
    // With 0 credits the purchase is refused with 402 and the balance stays 0.
    const auto short402 = client.Post ("/api/v1/commerce/download/5/", authorised (token), httplib::Params { { "download", "1" } });
    ASSERT_TRUE (short402);
    EXPECT_EQ (short402->status, 402);
    EXPECT_TRUE (bodyOf (short402)["detail"].is_string());
    EXPECT_EQ (creditsOf (*sandbox, token), 0);

    const auto anonymous = client.Post ("/api/v1/commerce/download/5/", httplib::Params { { "download", "1" } });
    ASSERT_TRUE (anonymous);
    EXPECT_EQ (anonymous->status, 401);
    // No token gives 401, a token without ownership gets 403 on the file GET, and an unknown id
    // gets 404.
    get ("/api/v1/commerce/download/5/", {}, 401);
    get ("/api/v1/commerce/download/5/", authorised (token), 403);
    get ("/api/v1/commerce/download/999999/", authorised (token), 404);
    get ("/api/v1/commerce/packs/5/download/?quote=1", {}, 401);
    get ("/api/v1/commerce/packs/5/download/", authorised (token), 403);
}

TEST_F (Sandbox, ConcurrentPurchasesChargeOnce)
{
    // 500 credits cover both purchases; six threads buy one sample of pack 9 and six buy pack 10
    // at its quoted price, each thread with its own client.
    const auto token = makeAccount (*sandbox, "racer@tovarine.test", 500);
    const auto sample = get ("/api/v1/samples/search/?q=&page_size=1&pack_id=9")["results"][0];
    const auto samplePath = "/api/v1/commerce/download/" + std::to_string (sample["id"].get<int>()) + "/";
    const int packPrice = get ("/api/v1/commerce/packs/10/download/?quote=1", authorised (token))["credits"];

    std::atomic<int> samplesOk { 0 }, packsOk { 0 };
    std::vector<std::thread> buyers;
    for (int i = 0; i < 12; ++i)
        buyers.emplace_back ([&, i]
        {
            auto client = clientFor (*sandbox);
            if (i % 2 == 0)
            {
                const auto r = client.Post (samplePath.c_str(), authorised (token), httplib::Params { { "download", "1" } });
                samplesOk += r && r->status == 200;
            }
            else
            {
                const auto r = client.Post ("/api/v1/commerce/packs/10/download/", authorised (token), httplib::Params { { "credits", std::to_string (packPrice) } });
                packsOk += r && r->status == 200;
            }
        });
    for (auto& t : buyers)
        t.join();
    EXPECT_EQ (samplesOk, 6) << "every buyer gets the sample";
    EXPECT_EQ (packsOk, 6);
    // Every request succeeds, yet the balance drops by one sample cost plus one pack price:
    // repeats of an owned item cost nothing even when they race.
    EXPECT_EQ (creditsOf (*sandbox, token), 500 - sample["credit_cost"].get<int>() - packPrice);
}

TEST_F (Sandbox, PackIsQuotedAndChargedOnlyAtTheQuotedPrice)
{
    const auto token = makeAccount (*sandbox, "packs@tovarine.test", 1000);
    auto client = clientFor (*sandbox);
    const auto packPath = std::string ("/api/v1/commerce/packs/12/download/");
    const auto quote = get (packPath + "?quote=1", authorised (token));
    const int price = quote["credits"];
    ASSERT_GT (price, 0);

    // A credits value that differs from the current quote gets 409 and no charge.
    const auto mismatch = client.Post (packPath.c_str(), authorised (token), httplib::Params { { "credits", std::to_string (price - 1) } });
    ASSERT_TRUE (mismatch);
    EXPECT_EQ (mismatch->status, 409);
    EXPECT_TRUE (bodyOf (mismatch)["detail"].is_string());
    EXPECT_EQ (creditsOf (*sandbox, token), 1000);

    // An account one credit short gets 402 even when it offers the right price.
    const auto poor = makeAccount (*sandbox, "packs-poor@tovarine.test", price - 1);
    const auto short402 = client.Post (packPath.c_str(), authorised (poor), httplib::Params { { "credits", std::to_string (price) } });
    ASSERT_TRUE (short402);
    EXPECT_EQ (short402->status, 402);
    EXPECT_FALSE (bodyOf (short402).value ("detail", "").empty());
    EXPECT_EQ (creditsOf (*sandbox, poor), price - 1);

    // Owning one sample first lowers the pack's price.
    const auto firstSample = get ("/api/v1/samples/search/?q=&page_size=1&pack_id=12")["results"][0];
    // The sample purchase's answer is not checked; the quote after it must be no higher than
    // before.
    client.Post (("/api/v1/commerce/download/" + std::to_string (firstSample["id"].get<int>()) + "/").c_str(), authorised (token), httplib::Params { { "download", "1" } });
    const int cheaper = get (packPath + "?quote=1", authorised (token))["credits"];
    EXPECT_LE (cheaper, price);
    const int before = creditsOf (*sandbox, token);

    const auto bought = client.Post (packPath.c_str(), authorised (token), httplib::Params { { "credits", std::to_string (cheaper) } });
    ASSERT_TRUE (bought);
    ASSERT_EQ (bought->status, 200) << bought->body;
    EXPECT_TRUE (juce::String (bodyOf (bought)["filename"].get<std::string>()).endsWith (".zip"));
    EXPECT_EQ (creditsOf (*sandbox, token), before - cheaper);
    // Once the pack is owned, its quote is 0 and reports owned.
    const auto after = get (packPath + "?quote=1", authorised (token));
    EXPECT_EQ (after["credits"], 0);
    EXPECT_EQ (after["owned"], true);
}

TEST_F (Sandbox, PackArchiveHoldsEveryWavOfThePack)
{
    const auto token = demoToken (*sandbox);   // the demo account owns pack 2
    const auto quote = get ("/api/v1/commerce/packs/2/download/?quote=1", authorised (token));
    ASSERT_EQ (quote["owned"], true);
    auto client = clientFor (*sandbox);
    const auto archive = client.Get ("/api/v1/commerce/packs/2/download/", authorised (token));
    ASSERT_TRUE (archive);
    ASSERT_EQ (archive->status, 200);
    EXPECT_EQ (archive->get_header_value ("Content-Type"), "application/zip");

    // The stream reads the response body in place without copying, so archive must outlive zip and
    // every reader made from it.
    juce::MemoryInputStream stream (archive->body.data(), archive->body.size(), false);
    juce::ZipFile zip (stream);
    ASSERT_EQ (zip.getNumEntries(), quote["sample_count"].get<int>());
    juce::WavAudioFormat wav;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        SCOPED_TRACE (zip.getEntry (i)->filename.toStdString());
        EXPECT_TRUE (zip.getEntry (i)->filename.endsWith (".wav"));
        // With true, the entry stream is deleted if it cannot be read as WAV; otherwise the reader
        // owns it.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (zip.createStreamForEntry (i), true));
        ASSERT_NE (reader, nullptr);
        // Every entry must be a readable WAV at 44.1 kHz with at least one sample frame.
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_GT (reader->lengthInSamples, 0);
    }
}

TEST_F (Sandbox, OwnershipCreditsAndTokensSurviveARestart)
{
    const auto token = makeAccount (*sandbox, "keeper@tovarine.test", 7);
    auto client = clientFor (*sandbox);
    const auto bought = client.Post ("/api/v1/commerce/download/42/", authorised (token), httplib::Params { { "download", "1" } });
    ASSERT_TRUE (bought && bought->status == 200);
    const int credits = creditsOf (*sandbox, token);
    // The activity post's answer is not checked here; the count after the restart covers it.
    client.Post ("/api/v1/bridge/activity/", authorised (token), R"({"event":"open","session_id":"s","sequence":1})", "application/json");

    // Restarts the shared sandbox mid-suite; the balance, the purchase, the token and the activity
    // must all come back.
    ASSERT_TRUE (sandbox->restart()) << sandbox->failure();
    EXPECT_EQ (creditsOf (*sandbox, token), credits);
    get ("/api/v1/commerce/download/42/", authorised (token), 200);
    EXPECT_EQ (get ("/api/v1/bridge/activity/", authorised (token))["count"], 1);
}

// Tests stop the sandbox the moment it says it listens; a stop that came before its loop ran
// was once lost, and the sandbox then listened on until the test's time ran out.
TEST (SandboxProcess, EndsWhenStoppedAsSoonAsItListens)
{
    SandboxFixture sandbox;
    ASSERT_TRUE (sandbox.isRunning()) << sandbox.failure();

    // Twenty restarts in a row, each of which must succeed, give the early stop many chances to
    // occur.
    for (int round = 0; round < 20; ++round)
        ASSERT_TRUE (sandbox.restart()) << "round " << round << ": " << sandbox.failure();

    EXPECT_TRUE (sandbox.stop()) << sandbox.failure();
}

//============================================================================== release, activity, faults

TEST (SandboxRelease, AnswersFromTheConfiguredLatestVersion)
{
    // A fixture of its own, without faults, so the absence of the control routes can be checked
    // too.
    SandboxFixture::Options options;
    options.latestVersion = "0.2.0";
    options.releaseMessage = "Tovarine Bridge 0.2.0 is here";
    SandboxFixture sandbox (options);
    ASSERT_TRUE (sandbox.isRunning()) << sandbox.failure();
    auto client = clientFor (sandbox);

    const auto older = bodyOf (client.Get ("/api/v1/bridge/release/?current_version=0.1.0"));
    EXPECT_EQ (older["upgrade_available"], true);
    EXPECT_EQ (older["latest_version"], "0.2.0");
    EXPECT_EQ (older["message"], "Tovarine Bridge 0.2.0 is here");
    EXPECT_EQ (older["download_url"], sandbox.baseUrl() + "/downloads/bridge/");
    EXPECT_EQ (bodyOf (client.Get ("/api/v1/bridge/release/?current_version=0.2.0"))["upgrade_available"], false);
    // 0.10.0 counts as no older than 0.2.0, so versions compare by numeric parts; as text,
    // "0.10.0" would sort before "0.2.0".
    EXPECT_EQ (bodyOf (client.Get ("/api/v1/bridge/release/?current_version=0.10.0"))["upgrade_available"], false);

    const auto page = client.Get ("/downloads/bridge/");
    ASSERT_TRUE (page);
    EXPECT_EQ (page->status, 200);
    EXPECT_EQ (client.Get ("/sandbox/faults")->status, 404) << "no control endpoint without the faults flag";
    EXPECT_EQ (client.Post ("/sandbox/accounts", "{}", "application/json")->status, 404);
}

TEST_F (Sandbox, ActivityIsStoredForTheTokensAccount)
{
    const auto token = makeAccount (*sandbox, "active@tovarine.test", 1);
    auto client = clientFor (*sandbox);
    for (const char* event : { "open", "heartbeat", "closed" })
    {
        // Each event carries the same session and sequence, and each must be stored with 201.
        const Json payload { { "session_id", "0123456789abcdef0123456789abcdef" }, { "sequence", 1 }, { "event", event },
                             { "plugin_version", "0.1.0" }, { "plugin_format", "VST3" }, { "os_version", "Linux" },
                             { "architecture", "x86_64" }, { "host", "Unknown" } };
        const auto r = client.Post ("/api/v1/bridge/activity/", authorised (token), payload.dump (2), "application/json");
        ASSERT_TRUE (r);
        EXPECT_EQ (r->status, 201);
    }
    const auto anonymous = client.Post ("/api/v1/bridge/activity/", R"({"event":"open"})", "application/json");
    ASSERT_TRUE (anonymous);
    EXPECT_EQ (anonymous->status, 401);

    const auto events = get ("/api/v1/bridge/activity/", authorised (token));
    ASSERT_EQ (events["count"], 3);
    // Results come back in posting order: index 1 is the heartbeat and index 2 the closed event.
    EXPECT_EQ (events["results"][1]["event"], "heartbeat");
    EXPECT_EQ (events["results"][2]["plugin_format"], "VST3");
    EXPECT_EQ (get ("/api/v1/bridge/activity/", authorised (demoToken (*sandbox)))["count"], 0) << "events belong to their account";
}

TEST_F (Sandbox, FaultsReplaceTheNextRequestsToAPathThenStop)
{
    auto client = clientFor (*sandbox);
    // The path is given without its leading slash and still matches; count 2 makes the next two
    // requests get the armed status and body.
    const Json fault { { "path", "api/v1/samples/search/filters/" }, { "count", 2 }, { "status", 503 }, { "body", R"({"detail":"busy"})" } };
    ASSERT_EQ (client.Post ("/sandbox/faults", fault.dump(), "application/json")->status, 201);
    for (int i = 0; i < 2; ++i)
    {
        const auto r = client.Get ("/api/v1/samples/search/filters/");
        ASSERT_TRUE (r);
        EXPECT_EQ (r->status, 503);
        EXPECT_EQ (r->body, R"({"detail":"busy"})");
    }
    // The third request gets the real answer again.
    EXPECT_EQ (client.Get ("/api/v1/samples/search/filters/")->status, 200);
    EXPECT_EQ (client.Get ("/api/v1/account/")->status, 401) << "other paths were never affected";
}

TEST_F (Sandbox, FaultsRedirectDelayAndMangleBodies)
{
    auto client = clientFor (*sandbox);
    // ASSERT inside this void lambda ends only the lambda, not the test, when arming fails.
    auto arm = [&client] (const Json& fault) { ASSERT_EQ (client.Post ("/sandbox/faults", fault.dump(), "application/json")->status, 201); };

    // non_json with status 500 sends a body that bodyOf cannot parse; the path form with a leading
    // slash is accepted here too.
    arm ({ { "path", "/api/v1/bridge/release/" }, { "non_json", true }, { "status", 500 } });
    const auto html = client.Get ("/api/v1/bridge/release/");
    ASSERT_TRUE (html);
    EXPECT_EQ (html->status, 500);
    EXPECT_TRUE (bodyOf (html).is_discarded());

    // A redirect without a status answers 302 and turns the relative target into an address on the
    // sandbox.
    arm ({ { "path", "api/v1/bridge/release/" }, { "redirect", "/downloads/bridge/" } });
    const auto moved = client.Get ("/api/v1/bridge/release/");
    ASSERT_TRUE (moved);
    EXPECT_EQ (moved->status, 302);
    EXPECT_EQ (moved->get_header_value ("Location"), sandbox->baseUrl() + "/downloads/bridge/");

    // An explicit status is used as given, and an absolute target passes through unchanged.
    arm ({ { "path", "api/v1/bridge/release/" }, { "redirect", "http://127.0.0.1:9/elsewhere/" }, { "status", 307 } });
    const auto away = client.Get ("/api/v1/bridge/release/");
    ASSERT_TRUE (away);
    EXPECT_EQ (away->status, 307);
    EXPECT_EQ (away->get_header_value ("Location"), "http://127.0.0.1:9/elsewhere/");

    arm ({ { "path", "api/v1/samples/search/filters/" }, { "delay_ms", 400 } });
    const auto started = std::chrono::steady_clock::now();
    const auto slow = client.Get ("/api/v1/samples/search/filters/");
    ASSERT_TRUE (slow);
    EXPECT_EQ (slow->status, 200) << "a delay alone keeps the real answer";
    EXPECT_GE (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (400));

    // A cut body: the real answer's length is announced but only half of it arrives.
    arm ({ { "path", "api/v1/samples/search/filters/" }, { "truncate", true } });
    const auto cut = client.Get ("/api/v1/samples/search/filters/");
    EXPECT_FALSE (cut) << "the client sees the connection close before the announced length";
    // The truncate fault, armed without a count, affects only that one request.
    EXPECT_EQ (client.Get ("/api/v1/samples/search/filters/")->status, 200);

    // A fault without a path is refused with 400.
    EXPECT_EQ (client.Post ("/sandbox/faults", R"({"count": 1})", "application/json")->status, 400);
    arm ({ { "path", "api/v1/account/" }, { "status", 500 } });
    // DELETE clears every armed fault, so the 500 armed for the account never fires.
    ASSERT_EQ (client.Delete ("/sandbox/faults")->status, 200);
    EXPECT_EQ (client.Get ("/api/v1/account/")->status, 401) << "cleared faults no longer apply";
}

} // namespace
} // namespace tovarine::test
