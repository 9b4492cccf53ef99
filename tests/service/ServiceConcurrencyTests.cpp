/*
 * Checks that copies of one ApiClient work from eight threads at once. Each worker searches its
 * own page and reads the account five times against one loopback server. Search replies are held
 * back 20 ms so requests overlap. Every round must parse both replies, giving 8 × 5 = 40
 * successes, and the server must see two requests per round, 80 in all.
 */
#include "service/ApiClient.h"

#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tovarine
{
namespace
{

using namespace test;

// Workers each search and read the account on their own copy of one client, as the
// window's request threads do.
TEST (ServiceConcurrency, RequestsOnClientCopiesRunSideBySide)
{
    LoopbackServer server;
    auto slow = answerWith (200, R"({"count": 1, "results": [{"id": 5, "title": "Pad", "waveform": [0.5]}]})");
    slow.delayMs = 20;
    server.answer ("/api/v1/samples/search/", slow);
    server.answer ("/api/v1/account/", answerWith (200, R"({"email": "me@example.com", "credits": 3})"));

    const ApiClient windowClient { server.getBaseUrl(), "tok" };
    std::atomic<int> succeeded { 0 };
    std::vector<std::thread> workers;

    for (int i = 0; i < 8; ++i)
    {
        // The capture copies windowClient into each lambda, so every thread calls its own copy; i
        // gives each worker a different page.
        workers.emplace_back ([client = windowClient, &succeeded, i]
        {
            SearchFilters filters;
            filters.page = i + 1;

            for (int round = 0; round < 5; ++round)
            {
                const auto response = client.search ("pad", filters);
                const auto profile = client.accountProfile();

                if (response.ok && response.results.size() == 1 && response.results[0].waveform.size() == 1
                    && profile.ok && profile.credits == 3)
                    ++succeeded;
            }
        });
    }

    for (auto& worker : workers)
        worker.join();

    EXPECT_EQ (succeeded.load(), 40);
    EXPECT_EQ (server.getNumRequests(), 80u);
}

} // namespace
} // namespace tovarine
