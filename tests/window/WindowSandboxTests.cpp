// The window against the sandbox marketplace: its real catalogue, paging, packs and misbehaviour on demand.

#include "SandboxFixture.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace tovarine
{
namespace
{
using I = EditorInspector;

// All tests in the suite share one sandbox with faults enabled. It is started once before the
// first test and deleted after the last. Each test opens its own window only after the catalogue's
// first search and filter options have both arrived.
class WindowOnSandbox : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        test::SandboxFixture::Options options;
        options.faults = true;
        // The sandbox is created with new and stays alive until TearDownTestSuite deletes it.
        sandbox = new test::SandboxFixture (options);
    }

    static void TearDownTestSuite()
    {
        delete sandbox;
        sandbox = nullptr;
    }

    void SetUp() override
    {
        // If the sandbox failed to start, every test stops here with the sandbox's own failure
        // text.
        ASSERT_TRUE (sandbox->isRunning()) << sandbox->failure();
        test::ScopedServiceUrl url (sandbox->baseUrl());
        editor = std::make_unique<BridgeAudioProcessorEditor> (processor);
        ASSERT_TRUE (test::runMessageLoopUntil ([this]
        {
            // A type filter with more than one item shows that filter options have been applied,
            // not only that the first search ended.
            return ! I::searching (*editor) && I::typeFilter (*editor).getNumItems() > 1;
        }));
    }

    void TearDown() override
    {
        editor.reset();
        // The sandbox is shared by the whole suite, so any fault left armed is cleared before the
        // next test starts.
        clearFaults();
    }

    // The next `count` requests to the path misbehave as the fault says.
    static void armFault (const std::string& faultJson)
    {
        // httplib timeouts are in seconds: 5 to connect and 30 to read.
        httplib::Client client ("127.0.0.1", sandbox->getPort());
        client.set_connection_timeout (5);
        client.set_read_timeout (30);
        const auto result = client.Post ("/sandbox/faults", faultJson, "application/json");
        // A fatal assertion in this helper returns only from the helper, so the calling test goes
        // on running.
        ASSERT_TRUE (result) << httplib::to_string (result.error());
        // Any 2xx status is accepted.
        ASSERT_EQ (result->status / 100, 2) << result->status << " " << result->body;
    }

    static void clearFaults()
    {
        httplib::Client client ("127.0.0.1", sandbox->getPort());
        // The result is not checked, so a failed clear does not fail the test.
        client.Delete ("/sandbox/faults");
    }

    void searchAndWait (int page)
    {
        // Starts a search for the given page and waits until it has ended, whether it succeeded or
        // failed.
        I::beginSearch (*editor, page);
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! I::searching (*editor); }));
    }

    juce::String status() { return I::statusLabel (*editor).getText(); }

    static test::SandboxFixture* sandbox;
    test::ScopedTemporaryHome home;
    BridgeAudioProcessor processor;
    std::unique_ptr<BridgeAudioProcessorEditor> editor;
};

// Null until SetUpTestSuite creates the sandbox.
test::SandboxFixture* WindowOnSandbox::sandbox = nullptr;

TEST_F (WindowOnSandbox, BrowsesTheCatalogueByPagesPacksAndOnePack)
{
    auto& e = *editor;
    // The status reads "<count> catalogue sounds", and getIntValue takes the leading number as the
    // catalogue size.
    ASSERT_TRUE (status().endsWith (" catalogue sounds")) << status();
    const int count = status().getIntValue();
    ASSERT_GT (count, 40);
    EXPECT_EQ (I::rows (e).size(), 40u);
    // Pages hold 40 rows, rounded up: for example, 95 sounds give (95 + 39) / 40 = 3 pages.
    EXPECT_EQ (I::totalPages (e), (count + 39) / 40);
    EXPECT_EQ (I::pageLabel (e).getText(), "Page 1 of " + juce::String (I::totalPages (e)));

    const auto firstPage = I::rowTitles (e);
    I::nextPageButton (e).triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return I::currentPage (e) == 2 && ! I::searching (e); }));
    EXPECT_NE (I::rowTitles (e), firstPage);

    I::lastPageButton (e).triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return I::currentPage (e) == I::totalPages (e) && ! I::searching (e); }));
    // The last page holds what is left after the full pages: with 95 sounds, 95 − 80 = 15 rows.
    EXPECT_EQ ((int) I::rows (e).size(), count - 40 * (I::totalPages (e) - 1));
    EXPECT_FALSE (I::nextPageButton (e).isEnabled());

    I::packsButton (e).triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return status().endsWith (" catalogue packs") && ! I::searching (e); }));
    ASSERT_FALSE (I::rows (e).empty());
    // The first row of the packs tab must be a pack, which is then opened.
    const auto pack = I::rows (e).front()->getSound();
    EXPECT_TRUE (pack.isPack);

    I::openPack (e, pack);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return status().endsWith (" catalogue sounds") && ! I::searching (e); }));
    ASSERT_FALSE (I::rows (e).empty());
    for (auto& row : I::rows (e))
        EXPECT_EQ (row->getSound().packId, pack.packId) << row->getSound().title;
    EXPECT_EQ (I::openPackButton (e).getButtonText(), pack.title);

    // A genre chosen in the menu narrows the pack's samples too.
    auto& genre = I::genreFilter (e);
    ASSERT_FALSE (genre.choices.empty());
    // Sets the selection and then calls onChange, as a choice made in the menu would.
    genre.selectedIds = { genre.choices.front().id };
    genre.onChange();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! I::searching (e); }));
    EXPECT_TRUE (status().endsWith (" catalogue sounds"));
    // Clear button 1 belongs to the genre filter, and it appears once a genre is chosen.
    EXPECT_TRUE (I::clearButton (e, 1).isVisible());
}

TEST_F (WindowOnSandbox, ServiceFaultsShowTheirMessagesAndKeepThePage)
{
    auto& e = *editor;
    const auto rowsBefore = I::rowTitles (e);

    // The fault applies to the samples search path. A 503 shows the connection message, and page
    // 1's rows and page number stay.
    armFault (R"({"path": "api/v1/samples/search/", "status": 503})");
    searchAndWait (2);
    EXPECT_EQ (status(), "Unable to connect to Tovarine Sounds. Check your internet connection and try again.");
    EXPECT_EQ (I::rowTitles (e), rowsBefore);
    EXPECT_EQ (I::currentPage (e), 1);

    // A 404 answer shows the results-page message instead.
    armFault (R"({"path": "api/v1/samples/search/", "status": 404, "body": {"detail": "Invalid page."}})");
    searchAndWait (2);
    EXPECT_EQ (status(), "Could not load this results page. Please try searching again.");

    // A slow first page gives way to "Loading results..." and then shows the answer.
    armFault (R"({"path": "api/v1/samples/search/", "delay_ms": 1200})");
    I::beginSearch (e, 1);
    // The 1200 ms delay passes the point where a slow first page clears its rows, and the test
    // waits up to 1100 ms to see it.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return I::rows (e).empty(); }, 1100));
    EXPECT_EQ (I::emptyResultsLabel (e).getText(), "Loading results...");
    EXPECT_EQ (I::pageLabel (e).getText(), "Loading...");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! I::searching (e); }));
    // The delayed answer is page 1 again, so the same titles come back.
    EXPECT_EQ (I::rowTitles (e), rowsBefore);
}

} // namespace
} // namespace tovarine
