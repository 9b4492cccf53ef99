/*
 * Tests the API client's filter options request, which fetches filter choices from the service.
 * The request must be a plain GET with no query and no Authorization header. The JSON answer is
 * read into lists of id and title choices plus a tempo range. Answers are scripted on the loopback
 * server for a single path.
 */
#include "service/ApiClient.h"

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

namespace tovarine
{

// EXPECT_EQ on choice vectors needs this operator. It compares only id and title.
static bool operator== (const FilterChoice& a, const FilterChoice& b) { return a.id == b.id && a.title == b.title; }

namespace
{

using namespace test;

const char* const filtersPath = "/api/v1/samples/search/filters/";

using Choices = std::vector<FilterChoice>;

TEST (FilterOptions, AsksAnonymouslyAndReadsEveryList)
{
    LoopbackServer server;
    // Only object entries become choices, so 5, an array and null are skipped. A missing id reads
    // as empty and a numeric id as its text. Duplicates and empty titles are kept.
    server.answer (filtersPath, answerWith (200, R"({
        "types": [ { "id": "loop", "title": "Loop" }, 5, { "title": "One-shot" } ],
        "key_tonics": [ { "id": "1", "title": "C" } ],
        "genres": [ { "id": 12, "title": "House" }, { "id": 12, "title": "House" } ],
        "instruments": [ [ "drums" ], null, { "id": "drums", "title": "Drums" } ],
        "labels": [ { "id": "l1", "title": "" } ],
        "sorts": [ { "id": "-purchases", "title": "Popular" } ],
        "bpm": { "minimum": 60, "maximum": 200 }
    })"));

    // A token is supplied only so the test can show it is left out of this request.
    const ApiClient client { server.getBaseUrl(), "token-not-sent" };
    const auto options = client.filterOptions();

    EXPECT_TRUE (options.ok);
    EXPECT_EQ (options.types, (Choices { { "loop", "Loop" }, { "", "One-shot" } }));
    EXPECT_EQ (options.genres, (Choices { { "12", "House" }, { "12", "House" } }));
    EXPECT_EQ (options.instruments, (Choices { { "drums", "Drums" } }));
    EXPECT_EQ (options.labels, (Choices { { "l1", "" } }));
    EXPECT_EQ (options.sorts, (Choices { { "-purchases", "Popular" } }));
    EXPECT_EQ (options.bpmMinimum, 60);
    EXPECT_EQ (options.bpmMaximum, 200);

    const auto request = server.getLastRequest();
    EXPECT_EQ (request.method, "GET");
    EXPECT_TRUE (request.query.empty());
    EXPECT_EQ (request.header ("Accept"), "application/json");
    EXPECT_FALSE (request.hasHeader ("Authorization"));
}

TEST (FilterOptions, EdgeAnswers)
{
    struct Case
    {
        const char* name;
        ScriptedAnswer answer;
        bool ok;
        size_t types;
        int bpmMinimum, bpmMaximum;
    };

    // Without a usable bpm object the range defaults to 40 to 250. A maximum given alone leaves
    // the minimum at 0. A 500 answer is still read but marked not ok. An array or HTML body yields
    // nothing.
    const Case cases[] = {
        { "only types", answerWith (200, R"({"types": [{"id": "loop", "title": "Loop"}, 5, {"title": "One-shot"}]})"), true, 2, 40, 250 },
        { "bpm with only a maximum", answerWith (200, R"({"bpm": {"maximum": 180}})"), true, 0, 0, 180 },
        { "bpm not an object", answerWith (200, R"({"bpm": [1, 2]})"), true, 0, 40, 250 },
        { "empty array body", answerWith (200, "[]"), false, 0, 40, 250 },
        { "500 with an object", answerWith (500, R"({"types": [{"id": "loop", "title": "Loop"}]})"), false, 1, 40, 250 },
        { "HTML", answerWith (200, "<html></html>", "text/html"), false, 0, 40, 250 },
    };

    LoopbackServer server;
    const ApiClient client { server.getBaseUrl(), {} };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.answer (filtersPath, c.answer);
        const auto options = client.filterOptions();

        EXPECT_EQ (options.ok, c.ok);
        // The status code is reported whether or not the answer was usable.
        EXPECT_EQ (options.statusCode, c.answer.status);
        EXPECT_EQ (options.types.size(), c.types);
        EXPECT_TRUE (options.genres.empty() && options.instruments.empty() && options.labels.empty() && options.sorts.empty());
        EXPECT_EQ (options.bpmMinimum, c.bpmMinimum);
        EXPECT_EQ (options.bpmMaximum, c.bpmMaximum);
    }

    // The URL of a port nobody listens on makes the request fail, and the error is the connection
    // message.
    const ApiClient offline { closedServiceUrl(), {} };
    const auto failed = offline.filterOptions();
    EXPECT_FALSE (failed.ok);
    EXPECT_EQ (failed.error, connectionMessage);
}

} // namespace
} // namespace tovarine
