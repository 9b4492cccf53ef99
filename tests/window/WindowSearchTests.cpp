// The window's search flow, paging, browse modes and filters against a scripted HTTP server on loopback.

#include "LoopbackServer.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace tovarine
{
namespace
{
using I = EditorInspector;
using test::LoopbackServer;
using test::ScriptedAnswer;

// Paths as the loopback server records them, with their leading slash. The filters path lies under
// the samples search path.
const std::string samplesPath = "/api/v1/samples/search/";
const std::string packsPath = "/api/v1/packs/search/";
const std::string filtersPath = "/api/v1/samples/search/filters/";

// The two status messages a failed search can show, matched exactly below.
const juce::String connectionMessage = "Unable to connect to Tovarine Sounds. Check your internet connection and try again.";
const juce::String pageMessage = "Could not load this results page. Please try searching again.";

// A search answer: `count` in the catalogue, one result per title on this page.
std::string searchBody (int count, const std::vector<std::string>& titles, bool packs = false)
{
    juce::Array<juce::var> results;
    int id = 100;

    for (const auto& title : titles)
    {
        // The var built from the object holds it by reference count, so nothing deletes it by
        // hand.
        auto* item = new juce::DynamicObject();
        item->setProperty ("id", ++id);
        item->setProperty ("title", juce::String (title));
        item->setProperty (packs ? "slug" : "pack", "pack-" + juce::String (id));
        item->setProperty ("publisher", "Night Shift");
        item->setProperty ("pack_id", 55);
        results.add (juce::var (item));
    }

    auto* body = new juce::DynamicObject();
    body->setProperty ("count", count);
    body->setProperty ("results", results);
    // true writes the JSON on a single line.
    return juce::JSON::toString (juce::var (body), true).toStdString();
}

// A scripted answer: the server waits delayMs before sending status and body.
ScriptedAnswer json (std::string body, int delayMs = 0, int status = 200)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = std::move (body);
    answer.delayMs = delayMs;
    return answer;
}

// The four sorts include two alphabetical ones that the window does not offer. The BPM range 60 to
// 160 is the one later tests clamp to.
const std::string standardFilters = R"({
  "types": [{"id": "loop", "title": "Loop"}, {"id": "one-shot", "title": "One-shot"}],
  "genres": [{"id": "house", "title": "House"}, {"id": "techno", "title": "Techno"}],
  "instruments": [{"id": "bass", "title": "Bass"}],
  "labels": [{"id": "7", "title": "Night Shift"}, {"id": "9", "title": "Dawn Tapes"}],
  "sorts": [{"id": "-purchases", "title": "Popular"}, {"id": "title", "title": "Name A\u2013Z"},
            {"id": "-created", "title": "Newest"}, {"id": "name", "title": "Alphabetical"}],
  "bpm": {"minimum": 60, "maximum": 160}
})";

// A multimap keeps repeated parameters, such as two categories values, both in arrival order.
std::multimap<std::string, std::string> parametersOf (const test::RecordedRequest& request)
{
    std::multimap<std::string, std::string> parameters;

    for (auto& [name, value] : request.queryParameters())
        parameters.emplace (name, value);

    return parameters;
}

// The BPM pop-ups open on the desktop (only where there is a screen).
std::vector<juce::CallOutBox*> openCallOuts()
{
    std::vector<juce::CallOutBox*> boxes;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)); box != nullptr && box->isVisible())
            boxes.push_back (box);

    return boxes;
}

bool hasScreen()
{
    // No primary display means call-out boxes cannot open, and the tests that need them skip or
    // leave those steps out.
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// Copies every recorded request for one exact path, oldest first.
std::vector<test::RecordedRequest> requestsTo (const LoopbackServer& server, const std::string& path)
{
    std::vector<test::RecordedRequest> found;

    for (auto& request : server.getRequests())
        if (request.path == path)
            found.push_back (request);

    return found;
}

// Each test scripts the loopback server before opening a window. SetUp gives default answers of
// one sound, two packs and the standard filters. The server is declared before the processor and
// window, so it is destroyed after them.
class WindowSearch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.answer (filtersPath, json (standardFilters));
        server.answer (samplesPath, json (searchBody (1, { "Initial" })));
        server.answer (packsPath, json (searchBody (2, { "Pack One", "Pack Two" }, true)));
    }

    // Opens the window and waits for its first search and its filter options.
    void openWindow (juce::String url = {})
    {
        // Requests pile up across windows in one test, so only filter requests made after this
        // point count.
        const auto filterRequestsBefore = requestsTo (server, filtersPath).size();
        test::ScopedServiceUrl scopedUrl (url.isNotEmpty() ? url : server.getBaseUrl().toString (false));
        editor = std::make_unique<BridgeAudioProcessorEditor> (processor);
        ASSERT_TRUE (test::runMessageLoopUntil ([&]
        { return requestsTo (server, filtersPath).size() > filterRequestsBefore || url.isNotEmpty(); }));
        waitIdle();
        // The extra 100 ms lets the filter options be applied after the search ends.
        test::runMessageLoopFor (100);
    }

    void TearDown() override
    {
        // Call-outs are dismissed before the window goes, so none is left on the desktop for the
        // next test.
        for (auto* box : openCallOuts())
            box->dismiss();

        editor.reset();
        // The loop gives posted deletions and callbacks a chance to run after the window is
        // destroyed.
        test::runMessageLoopFor (50);
    }

    void waitIdle()
    {
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! I::searching (*editor); }));
    }

    // Waits for the search that the last action started.
    void waitForSearches (size_t samples, size_t packs = 0)
    {
        ASSERT_TRUE (test::runMessageLoopUntil ([&]
        {
            return requestsTo (server, samplesPath).size() >= samples && requestsTo (server, packsPath).size() >= packs
                   && ! I::searching (*editor);
        }));
        test::runMessageLoopFor (20);
    }

    juce::String status() { return I::statusLabel (*editor).getText(); }

    // The newest catalogue search the server received (other requests of the window interleave).
    test::RecordedRequest lastSearch() const
    {
        test::RecordedRequest last;
        for (auto& request : server.getRequests())
            if (request.path == samplesPath || request.path == packsPath)
                last = request;
        return last;
    }

    test::ScopedTemporaryHome home;
    LoopbackServer server;
    BridgeAudioProcessor processor;
    std::unique_ptr<BridgeAudioProcessorEditor> editor;
};

// The first Return starts a search, the second queues page 1, and the third adds nothing to the
// queue. Only two requests go out. The slow first answer comes back after the queued search has
// started, so it is never shown.
TEST_F (WindowSearch, ReturnPressedThreeTimesRunsOneSearchQueuesOneAndDropsTheFirstAnswer)
{
    openWindow();
    ASSERT_EQ (I::rowTitles (*editor), juce::StringArray ("Initial"));

    server.clearRequests();
    // answerInTurn gives these answers in order: the first after 300 ms, the second at once.
    server.answerInTurn (samplesPath, { json (searchBody (1, { "First answer" }), 300),
                                        json (searchBody (2, { "Second A", "Second B" })) });

    auto& box = I::searchBox (*editor);
    box.setText ("kick", false);

    for (int i = 0; i < 3; ++i)
        box.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

    // The editor delivers Return through its message queue.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return I::searching (*editor) && I::pendingPage (*editor) == 1; }, 250));

    bool firstAnswerShown = false;
    ASSERT_TRUE (test::runMessageLoopUntil ([&]
    {
        // The flag is sticky, so showing the first answer even for one loop turn fails the test.
        firstAnswerShown = firstAnswerShown || I::rowTitles (*editor).contains ("First answer");
        return requestsTo (server, samplesPath).size() == 2 && ! I::searching (*editor);
    }));
    test::runMessageLoopFor (100);

    const auto requests = requestsTo (server, samplesPath);
    ASSERT_EQ (requests.size(), 2u);
    for (auto& request : requests)
        EXPECT_EQ (parametersOf (request).find ("q")->second, "kick");

    EXPECT_FALSE (firstAnswerShown);
    EXPECT_EQ (I::rowTitles (*editor), juce::StringArray ("Second A", "Second B"));
    EXPECT_EQ (status(), "2 catalogue sounds");
    // No search is left queued afterwards.
    EXPECT_EQ (I::pendingPage (*editor), 0);
}

// The loading indication (page label "Loading..." and status "Searching Tovarine Sounds...")
// appears only if a search is still running after about half a second. Only a slow first page also
// clears its rows for "Loading results...".
TEST_F (WindowSearch, SlowSearchesShowTheIndicationOnlyAfterHalfASecond)
{
    struct Case
    {
        int page;
        int delayMs;
        bool indicationExpected;
        bool rowsClearedExpected;
    };

    const Case cases[] = {
        { 1, 1000, true, true },   // a slow first page gives way to "Loading results..."
        { 3, 1000, true, false },  // a slow later page keeps its rows
        { 1, 150, false, false },  // a quick answer never shows the indication
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("page " + std::to_string (c.page) + ", delay " + std::to_string (c.delayMs));
        // 200 sounds make five pages, so pages 1 and 3 both exist.
        server.answer (samplesPath, json (searchBody (200, { "Old 1", "Old 2", "Old 3" })));
        openWindow();
        ASSERT_EQ (I::rowTitles (*editor).size(), 3);

        server.answer (samplesPath, json (searchBody (200, { "New 1", "New 2" }), c.delayMs));
        const auto start = juce::Time::getMillisecondCounterHiRes();
        I::beginSearch (*editor, c.page);
        // Immediately after beginSearch the page label still shows the old page, but paging is
        // already disabled.
        EXPECT_EQ (I::pageLabel (*editor).getText(), "Page 1 of 5"); // not yet "Loading..."
        EXPECT_FALSE (I::firstPageButton (*editor).isEnabled());
        EXPECT_FALSE (I::nextPageButton (*editor).isEnabled());

        bool indicationSeen = false, rowsCleared = false, loadingTextSeen = false;
        double firstIndicationAt = 0;

        ASSERT_TRUE (test::runMessageLoopUntil ([&]
        {
            if (I::pageLabel (*editor).getText() == "Loading..." && status() == "Searching Tovarine Sounds...")
            {
                if (! indicationSeen)
                    firstIndicationAt = juce::Time::getMillisecondCounterHiRes() - start;
                indicationSeen = true;
            }
            // Records whether the rows were ever emptied during the search, and whether the
            // loading text was showing at the time.
            if (I::searching (*editor) && I::rows (*editor).empty())
            {
                rowsCleared = true;
                loadingTextSeen = I::emptyResultsLabel (*editor).isVisible()
                                  && I::emptyResultsLabel (*editor).getText() == "Loading results...";
            }
            return ! I::searching (*editor);
        }));
        test::runMessageLoopFor (20);

        EXPECT_EQ (indicationSeen, c.indicationExpected);
        EXPECT_EQ (rowsCleared, c.rowsClearedExpected);
        EXPECT_EQ (loadingTextSeen, c.rowsClearedExpected);
        if (indicationSeen)
        {
            EXPECT_GE (firstIndicationAt, 400.0); // half a second, give or take a loaded machine's timer
        }

        EXPECT_EQ (I::rowTitles (*editor), juce::StringArray ("New 1", "New 2"));
        // The label shows the page that was asked for, out of 200 / 40 = 5.
        EXPECT_EQ (I::pageLabel (*editor).getText(), "Page " + juce::String (c.page) + " of 5");
        EXPECT_EQ (status(), "200 catalogue sounds");
        editor.reset();
    }
}

// Pages are count / 40 rounded up. 0 gives no pages and "No results", 40 gives exactly one page,
// and 41 gives a second page, which turns on next and last.
TEST_F (WindowSearch, CountGivesPagesLabelButtonsAndEmptyMessage)
{
    struct Case
    {
        int count;
        int pages;
        const char* label;
        bool forward;
    };

    const Case cases[] = {
        { 0, 0, "No results", false },
        { 40, 1, "Page 1 of 1", false },
        { 41, 2, "Page 1 of 2", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("count " + std::to_string (c.count));
        // Only one title is sent whatever the count, since the checks are on the count alone.
        server.answer (samplesPath, json (searchBody (c.count, c.count > 0 ? std::vector<std::string> { "A" }
                                                                          : std::vector<std::string> {})));
        openWindow();

        EXPECT_EQ (I::totalPages (*editor), c.pages);
        EXPECT_EQ (I::pageLabel (*editor).getText(), c.label);
        EXPECT_FALSE (I::firstPageButton (*editor).isEnabled());
        EXPECT_FALSE (I::previousPageButton (*editor).isEnabled());
        EXPECT_EQ (I::nextPageButton (*editor).isEnabled(), c.forward);
        EXPECT_EQ (I::lastPageButton (*editor).isEnabled(), c.forward);
        EXPECT_EQ (I::emptyResultsLabel (*editor).isVisible(), c.count == 0);
        // The status uses the plural even for 0.
        EXPECT_EQ (status(), juce::String (c.count) + " catalogue sounds");

        if (c.count == 0)
        {
            EXPECT_EQ (I::emptyResultsLabel (*editor).getText(),
                       "No sounds match the selected filters.\nTry changing or clearing the filters to see more sounds.");
            EXPECT_EQ (I::resultsContent (*editor).getHeight(), 120);
        }

        if (c.forward)
        {
            server.clearRequests();
            I::lastPageButton (*editor).triggerClick();
            waitForSearches (1);
            // Last goes straight to page 2, the total pages here.
            EXPECT_EQ (parametersOf (lastSearch()).find ("page")->second, "2");
            EXPECT_EQ (I::pageLabel (*editor).getText(), "Page 2 of 2");
            EXPECT_TRUE (I::previousPageButton (*editor).isEnabled());
            EXPECT_FALSE (I::nextPageButton (*editor).isEnabled());
        }

        editor.reset();
    }
}

// A failed later page keeps the rows, page and totals of the last good one and shows its message
// in the status and its tooltip. Status 0 stands for a port where nothing listens.
TEST_F (WindowSearch, FailedSearchesKeepTheRowsAndShowTheStatusMessage)
{
    struct Case
    {
        int status;
        juce::String message;
    };

    const Case cases[] = { { 404, pageMessage }, { 503, connectionMessage }, { 0, connectionMessage } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("status " + std::to_string (c.status));

        if (c.status == 0)
        {
            // Nothing listens: the rows shown before the first answer are no results, so
            // they give way to the message.
            openWindow ("http://127.0.0.1:" + juce::String (LoopbackServer::findClosedPort()));
            EXPECT_TRUE (I::rows (*editor).empty());
            EXPECT_EQ (I::statusLabel (*editor).getTooltip(), c.message);
            EXPECT_EQ (I::pageLabel (*editor).getText(), "No results");
            EXPECT_TRUE (I::emptyResultsLabel (*editor).isVisible());
            EXPECT_EQ (I::emptyResultsLabel (*editor).getText(), c.message);
            editor.reset();
            continue;
        }

        // 80 sounds give two pages, so page 2 can be loaded before page 3 fails.
        server.answer (samplesPath, json (searchBody (80, { "Kept 1", "Kept 2" })));
        openWindow();
        I::beginSearch (*editor, 2);
        waitIdle();
        ASSERT_EQ (I::currentPage (*editor), 2);

        server.answer (samplesPath, json (R"({"detail": "Invalid page."})", 0, c.status));
        I::beginSearch (*editor, 3);
        waitIdle();

        EXPECT_EQ (status(), c.message);
        EXPECT_EQ (I::statusLabel (*editor).getTooltip(), c.message);
        EXPECT_EQ (I::rowTitles (*editor), juce::StringArray ("Kept 1", "Kept 2"));
        EXPECT_EQ (I::currentPage (*editor), 2);
        // The failed page 3 does not change the total of 2 pages.
        EXPECT_EQ (I::totalPages (*editor), 2);
        EXPECT_EQ (I::pageLabel (*editor).getText(), "Page 2 of 2");
        EXPECT_FALSE (I::emptyResultsLabel (*editor).isVisible());

        // With an empty list the message also takes the list's place.
        server.answer (samplesPath, json (searchBody (0, {})));
        I::beginSearch (*editor, 1);
        waitIdle();
        server.answer (samplesPath, json ("{}", 0, c.status));
        I::beginSearch (*editor, 1);
        waitIdle();
        EXPECT_TRUE (I::emptyResultsLabel (*editor).isVisible());
        EXPECT_EQ (I::emptyResultsLabel (*editor).getText(), c.message);

        // A later success replaces the text but leaves the tooltip.
        server.answer (samplesPath, json (searchBody (1, { "Back" })));
        I::beginSearch (*editor, 1);
        waitIdle();
        // One sound takes the singular. The tooltip still holds the last failure's message.
        EXPECT_EQ (status(), "1 catalogue sound");
        EXPECT_EQ (I::statusLabel (*editor).getTooltip(), c.message);
        editor.reset();
    }
}

// The packs search sends only the query, page, genres, instruments and sort. The sounds search
// also sends the type, label, key and tempo range. The search text is sent trimmed.
TEST_F (WindowSearch, EachBrowseModeSendsItsOwnFields)
{
    openWindow();
    // Only Popular and Newest are offered, so item 2 is Newest.
    ASSERT_EQ (I::sortFilter (*editor).getNumItems(), 2); // the alphabetical sorts are not offered
    EXPECT_EQ (I::sortFilter (*editor).getItemText (1), "Sort: Newest");

    // Type item 2 is "loop", and BPM mode item 3 is the range mode with 90 to 130.
    I::typeFilter (*editor).setSelectedId (2, juce::dontSendNotification);
    I::genreFilter (*editor).selectedIds = { "house", "techno" };
    I::instrumentFilter (*editor).selectedIds = { "bass" };
    I::labelFilter (*editor).selectedIds = { "7" };
    I::keyFilterButton (*editor).tonic = "10";
    I::keyFilterButton (*editor).quality = "2";
    I::sortFilter (*editor).setSelectedId (2, juce::dontSendNotification);
    I::bpmModeFilter (*editor).setSelectedId (3, juce::dontSendNotification);
    I::bpmSlider (*editor).setSliderStyle (juce::Slider::TwoValueHorizontal);
    I::bpmSlider (*editor).setMinAndMaxValues (90, 130, juce::dontSendNotification);
    I::searchBox (*editor).setText ("  warm pads ", false);

    using Params = std::multimap<std::string, std::string>;
    const Params shared { { "q", "warm pads" }, { "page", "1" }, { "categories", "house" }, { "categories", "techno" },
                          { "categories_2", "bass" }, { "order_by", "-created" } };
    Params samples = shared;
    samples.insert ({ { "type", "loop" }, { "label", "7" }, { "key_tonic", "10" }, { "key_quality", "2" },
                      { "bpm_method", "range" }, { "bpm__min", "90" }, { "bpm__max", "130" } });

    struct Case
    {
        // Points at one of the inspector's button accessors, so each case can click a different
        // tab.
        juce::TextButton& (*button) (BridgeAudioProcessorEditor&);
        std::string path;
        Params expected;
    };

    // Packs is clicked first and sounds second, so the window ends up in sounds mode.
    const Case cases[] = { { &I::packsButton, packsPath, shared }, { &I::soundsButton, samplesPath, samples } };

    for (const auto& c : cases)
    {
        server.clearRequests();
        c.button (*editor).triggerClick();
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return requestsTo (server, c.path).size() == 1 && ! I::searching (*editor); }));

        auto sent = parametersOf (requestsTo (server, c.path).front());
        // page_size is removed because its value is not under test.
        sent.erase ("page_size");
        EXPECT_EQ (sent, c.expected) << c.path;
    }

    // In Packs mode the tempo, key, type and label filters keep their values but are hidden.
    I::packsButton (*editor).triggerClick();
    test::runMessageLoopFor (50);
    EXPECT_TRUE (I::genreFilter (*editor).isVisible());
    EXPECT_FALSE (I::typeFilter (*editor).isVisible());
    EXPECT_FALSE (I::bpmButton (*editor).isVisible());
    EXPECT_EQ (I::bpmModeFilter (*editor).getSelectedId(), 3);
}

// The host's 174 BPM is above the service's 160 maximum, so the exact tempo sent and shown is 160.
TEST_F (WindowSearch, ExactTempoIsTheHostTempoClampedIntoTheServiceRange)
{
    openWindow();
    processor.hostBpm = 174.0;
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return I::lastHostBpm (*editor) == 174.0; }));

    server.clearRequests();
    // Item 2 is the exact mode. The synchronous notification starts one search, and on a screen it
    // also opens the tempo pop-up.
    I::bpmModeFilter (*editor).setSelectedId (2, juce::sendNotificationSync);
    waitForSearches (1);

    EXPECT_TRUE (I::bpmButton (*editor).isVisible());
    EXPECT_EQ (I::bpmButton (*editor).getButtonText(), "160 BPM");
    auto sent = parametersOf (lastSearch());
    EXPECT_EQ (sent.find ("bpm_method")->second, "exact");
    EXPECT_EQ (sent.find ("bpm__exact")->second, "160");

    if (hasScreen())
    {
        // The pop-up starts from the tempo; moving it updates the button at once, and only
        // releasing it starts a search.
        ASSERT_EQ (openCallOuts().size(), 1u);
        // The slider sits two levels down inside the call-out box: its first child's first child.
        auto* popupSlider = dynamic_cast<juce::Slider*> (openCallOuts().front()->getChildComponent (0)->getChildComponent (0));
        ASSERT_NE (popupSlider, nullptr);
        EXPECT_EQ (popupSlider->getValue(), 160.0);
        EXPECT_EQ (popupSlider->getMinimum(), 60.0);
        // Between drag start and drag end the button follows each value at once, but no search is
        // sent until the drag ends.
        popupSlider->onDragStart();
        popupSlider->setValue (150.0, juce::sendNotificationSync);
        popupSlider->setValue (140.0, juce::sendNotificationSync);
        EXPECT_EQ (I::bpmButton (*editor).getButtonText(), "140 BPM");
        test::runMessageLoopFor (100);
        // Still only the exact-mode search after 100 ms of dragging.
        EXPECT_EQ (requestsTo (server, samplesPath).size(), 1u);
        popupSlider->onDragEnd();
        // Totals since the last clearRequests: the exact-mode search and the one the drag end
        // started.
        waitForSearches (2);
        EXPECT_EQ (parametersOf (lastSearch()).find ("bpm__exact")->second, "140");
        openCallOuts().front()->dismiss();
    }

    server.clearRequests();
    // Switching to range mode with no range set sends the service's full 60 to 160.
    I::bpmModeFilter (*editor).setSelectedId (3, juce::sendNotificationSync);
    waitForSearches (1);
    EXPECT_EQ (I::bpmButton (*editor).getButtonText(), juce::String::fromUTF8 ("60\xe2\x80\x93" "160 BPM"));
    sent = parametersOf (lastSearch());
    EXPECT_EQ (sent.find ("bpm__min")->second, "60");
    EXPECT_EQ (sent.find ("bpm__max")->second, "160");

    // Clearing the tempo filter alone starts one search without any tempo.
    I::clearFilter (*editor, 5);
    waitForSearches (2);
    EXPECT_FALSE (I::bpmButton (*editor).isVisible());
    EXPECT_EQ (parametersOf (lastSearch()).count ("bpm_method"), 0u);
}

// A host closes the window while its pop-ups are open: they go with it, rather than stay
// on screen drawing with the window's look-and-feel and acting on its controls.
TEST_F (WindowSearch, PopUpsCloseWithTheirWindow)
{
    if (! hasScreen())
        GTEST_SKIP() << "call-out boxes open only on a screen";

    openWindow();
    I::bpmModeFilter (*editor).setSelectedId (2, juce::sendNotificationSync);
    I::keyFilterButton (*editor).triggerClick();
    test::runMessageLoopFor (100);
    ASSERT_EQ (openCallOuts().size(), 2u) << "the BPM pop-up and the key panel";

    // A SafePointer becomes null when its component is deleted, so it shows whether each pop-up
    // went with the window.
    std::vector<juce::Component::SafePointer<juce::Component>> boxes;

    for (auto* box : openCallOuts())
        boxes.emplace_back (box);

    // Destroying the window must delete both pop-ups at once, before the message loop runs again.
    editor.reset();

    for (auto& box : boxes)
        EXPECT_EQ (box.getComponent(), nullptr);

    test::runMessageLoopFor (100);
}

// Rows on screen belong to the tab and the pack shown: a failed search for another one
// empties the list, says why there and stops the paging (a failed page of the same one
// keeps its rows, above).
TEST_F (WindowSearch, AFailedSearchForAnotherTabOrPackLeavesNoRowsOfTheOldOne)
{
    openWindow();

    const std::function<void()> showSounds = [this] { I::soundsButton (*editor).onClick(); };
    const std::function<void()> showPacks = [this] { I::packsButton (*editor).onClick(); };
    const std::function<void()> openPack = [this]
    {
        Sound pack;
        pack.packId = 55;
        pack.title = "Deep Night Pack";
        I::openPack (*editor, pack);
    };
    const std::function<void()> backToPacks = [this] { I::backToPacksButton (*editor).onClick(); };

    const struct
    {
        const char* what;
        std::function<void()> from, to;
        std::string fromPath, toPath;
        int status;
        juce::String message;
    } cases[] = {
        { "sounds, then packs", showSounds, showPacks, samplesPath, packsPath, 503, connectionMessage },
        { "packs, then sounds", showPacks, showSounds, packsPath, samplesPath, 404, pageMessage },
        { "sounds, then a pack", showSounds, openPack, samplesPath, samplesPath, 404, pageMessage },
        { "a pack, then packs", openPack, backToPacks, samplesPath, packsPath, 503, connectionMessage },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Pack rows are built with slugs when the path being shown is the packs path.
        server.answer (c.fromPath, json (searchBody (80, { "Shown 1", "Shown 2" }, c.fromPath == packsPath)));
        c.from();
        waitIdle();
        ASSERT_EQ (I::rowTitles (*editor), juce::StringArray ("Shown 1", "Shown 2"));
        ASSERT_TRUE (I::nextPageButton (*editor).isEnabled());

        // An empty object with a failing status, so only the status decides the outcome.
        server.answer (c.toPath, json ("{}", 0, c.status));
        c.to();
        waitIdle();
        EXPECT_TRUE (I::rows (*editor).empty());
        EXPECT_TRUE (I::emptyResultsLabel (*editor).isVisible());
        EXPECT_EQ (I::emptyResultsLabel (*editor).getText(), c.message);
        EXPECT_EQ (status(), c.message);
        EXPECT_EQ (I::pageLabel (*editor).getText(), "No results");
        EXPECT_FALSE (I::nextPageButton (*editor).isEnabled() || I::lastPageButton (*editor).isEnabled());
    }
}

// Whichever way the pop-up's tempo moves (a drag, the wheel, the arrow keys), the pop-up
// shows what the filter's button shows and the search sends, inside the service's range.
TEST_F (WindowSearch, ThePopUpTheButtonAndTheSearchAgreeOnTheTempo)
{
    if (! hasScreen())
        GTEST_SKIP() << "call-out boxes open only on a screen";

    openWindow(); // the service's range: 60 to 160
    I::bpmModeFilter (*editor).setSelectedId (2, juce::sendNotificationSync);
    waitIdle();
    ASSERT_EQ (openCallOuts().size(), 1u);
    auto* slider = dynamic_cast<juce::Slider*> (openCallOuts().front()->getChildComponent (0)->getChildComponent (0));
    ASSERT_NE (slider, nullptr);
    // The pop-up's range is the service's 60 to 160.
    EXPECT_EQ (slider->getRange(), juce::Range<double> (60.0, 160.0));

    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    auto when = juce::Time::getCurrentTime();
    // Builds a mouse event at x on the slider's middle line. Each event is 20 ms after the last,
    // so the slider sees them as a timed sequence.
    const auto event = [&] (float x, bool down)
    {
        when = when + juce::RelativeTime::milliseconds (20);
        const juce::Point<float> at (x, (float) slider->getHeight() / 2.0f);
        return juce::MouseEvent (mouse, at, down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(), 1.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, slider, slider, when, at, when, 1, down);
    };

    const struct
    {
        const char* what;
        std::function<void()> move;
    } moves[] = {
        { "a drag past the end", [&]
          {
              // A drag that ends 200 pixels past the right edge stops at the top of the range.
              slider->mouseDown (event ((float) slider->getWidth() / 2.0f, true));
              slider->mouseDrag (event ((float) slider->getWidth() * 0.9f, true));
              slider->mouseDrag (event ((float) slider->getWidth() + 200.0f, true));
              slider->mouseUp (event ((float) slider->getWidth() + 200.0f, false));
          } },
        { "the wheel", [&]
          {
              juce::MouseWheelDetails wheel {};
              // A negative deltaY lowers the tempo.
              wheel.deltaY = -0.5f;
              slider->mouseWheelMove (event (10.0f, false), wheel);
          } },
        { "an arrow key", [&] { EXPECT_TRUE (slider->keyPressed (juce::KeyPress (juce::KeyPress::leftKey))); } },
        { "a drag to the start", [&]
          {
              slider->mouseDown (event ((float) slider->getWidth() / 2.0f, true));
              // Dragging to −100 brings the value to the bottom of the range, which the final
              // check expects to be 60.
              slider->mouseDrag (event (-100.0f, true));
              slider->mouseUp (event (-100.0f, false));
          } },
    };

    double previous = slider->getValue();

    for (const auto& m : moves)
    {
        SCOPED_TRACE (m.what);
        const auto searchesBefore = requestsTo (server, samplesPath).size();
        m.move();
        waitIdle();
        test::runMessageLoopFor (50);

        const auto value = slider->getValue();
        // The button and the exact parameter show the value truncated to a whole BPM.
        const auto text = juce::String ((int) value);
        EXPECT_NE (value, previous);
        EXPECT_TRUE (value >= 60.0 && value <= 160.0) << value;
        EXPECT_EQ (I::bpmSlider (*editor).getValue(), value);
        EXPECT_EQ (I::bpmButton (*editor).getButtonText(), text + " BPM");
        EXPECT_EQ (requestsTo (server, samplesPath).size(), searchesBefore + 1) << "one search for each move";
        EXPECT_EQ (parametersOf (lastSearch()).find ("bpm__exact")->second, text.toStdString());
        previous = value;
    }

    EXPECT_EQ (previous, 60.0);
}

// Back leaves an open pack for the packs list, and return reopens the pack last left that way.
// With nothing to act on, each button does nothing and sends no request.
TEST_F (WindowSearch, BackAndReturnMoveBetweenPacksAndTheLastPackOnlyWhenThereIsOne)
{
    openWindow();
    auto& back = I::backToPacksButton (*editor);
    auto& forward = I::returnToPackButton (*editor);
    auto& open = I::openPackButton (*editor);

    // Counts samples and packs searches together, so a guarded click shows up as no change in the
    // total.
    const auto requestsNow = [this] { return requestsTo (server, samplesPath).size() + requestsTo (server, packsPath).size(); };
    auto before = requestsNow();

    // Guards: nothing open, nothing to return to.
    back.onClick();
    forward.onClick();
    test::runMessageLoopFor (150);
    EXPECT_EQ (requestsNow(), before);
    EXPECT_FALSE (I::browsingPacks (*editor));

    Sound pack;
    pack.packId = 55;
    pack.title = "Deep Night Pack";
    I::openPack (*editor, pack);
    // Totals since the window opened: the first search and the pack's search.
    waitForSearches (2);
    EXPECT_EQ (parametersOf (lastSearch()).find ("pack_id")->second, "55");
    EXPECT_TRUE (open.isVisible());
    EXPECT_EQ (open.getButtonText(), "Deep Night Pack");
    EXPECT_TRUE (back.isVisible() && back.isEnabled());
    // Return is shown but disabled while a pack is open, since there is no pack to return to.
    EXPECT_TRUE (forward.isVisible() && ! forward.isEnabled());
    EXPECT_FALSE (I::soundsButton (*editor).getToggleState());
    EXPECT_TRUE (I::packsButton (*editor).getToggleState());

    back.onClick();
    waitForSearches (2, 1);
    EXPECT_TRUE (I::browsingPacks (*editor));
    // Leaving by back remembers pack 55 for return.
    EXPECT_EQ (I::lastPackId (*editor), 55);
    EXPECT_FALSE (open.isVisible() || back.isVisible() || forward.isVisible()) << "the pack row goes with the pack";
    EXPECT_EQ (I::rowTitles (*editor), juce::StringArray ("Pack One", "Pack Two"));
    EXPECT_EQ (status(), "2 catalogue packs");

    before = requestsNow();
    back.onClick(); // no pack open any more
    test::runMessageLoopFor (150);
    EXPECT_EQ (requestsNow(), before);

    forward.onClick();
    // Returning sends a third samples search and clears the remembered pack to 0, so return then
    // has nothing left.
    waitForSearches (3, 1);
    EXPECT_EQ (parametersOf (lastSearch()).find ("pack_id")->second, "55");
    EXPECT_EQ (I::openPackId (*editor), 55);
    EXPECT_EQ (I::lastPackId (*editor), 0);
    EXPECT_TRUE (open.isVisible());

    before = requestsNow();
    forward.onClick(); // nothing left to return to
    test::runMessageLoopFor (150);
    EXPECT_EQ (requestsNow(), before);

    I::soundsButton (*editor).onClick();
    waitForSearches (4, 1);
    // Going to sounds leaves the pack: no pack_id is sent and the pack row goes.
    EXPECT_EQ (parametersOf (lastSearch()).count ("pack_id"), 0u);
    EXPECT_FALSE (open.isVisible() || back.isVisible() || forward.isVisible());
}

// A label is looked up in the filter options. An unknown one only changes the status. A known one
// switches to sounds and starts a search for that label alone, keeping only the sort.
TEST_F (WindowSearch, FilterByLabelResetsTheOtherFiltersOrReportsAnUnknownLabel)
{
    openWindow();
    I::searchBox (*editor).setText ("bass", false);
    I::genreFilter (*editor).selectedIds = { "house" };
    I::keyFilterButton (*editor).tonic = "3";
    // Type item 3 and sort item 2 are set without notification, so only the packs click below
    // starts a search.
    I::typeFilter (*editor).setSelectedId (3, juce::dontSendNotification);
    I::sortFilter (*editor).setSelectedId (2, juce::dontSendNotification);
    I::packsButton (*editor).onClick();
    waitForSearches (1, 1);

    // Unknown: a message, nothing changes and nothing is sent.
    const auto searchesSent = [this] { return requestsTo (server, samplesPath).size() + requestsTo (server, packsPath).size(); };
    const auto before = searchesSent();
    I::filterByLabel (*editor, "Unknown Co");
    test::runMessageLoopFor (150);
    EXPECT_EQ (status(), "Label filter unavailable for Unknown Co. Please refresh the catalogue.");
    EXPECT_EQ (searchesSent(), before);
    EXPECT_EQ (I::genreFilter (*editor).selectedIds, juce::StringArray ("house"));
    EXPECT_TRUE (I::browsingPacks (*editor));

    // The label is found despite different letter case: "night SHIFT" matches "Night Shift", whose
    // id is 7.
    I::filterByLabel (*editor, "night SHIFT");
    waitForSearches (2, 1);
    const auto sent = parametersOf (lastSearch());
    EXPECT_EQ (lastSearch().path, samplesPath);
    EXPECT_EQ (sent.find ("label")->second, "7");
    // The query is reset, so q goes out empty rather than being left out.
    EXPECT_EQ (sent.find ("q")->second, "");
    EXPECT_EQ (sent.count ("categories") + sent.count ("key_tonic") + sent.count ("type"), 0u);
    EXPECT_EQ (sent.find ("order_by")->second, "-created"); // the sort stays
    EXPECT_FALSE (I::browsingPacks (*editor));
    EXPECT_TRUE (I::soundsButton (*editor).getToggleState());
    EXPECT_TRUE (I::labelFilter (*editor).isVisible());
    // Clear button 3 is the label's and clear button 1 the genre's. The genre was reset, so its
    // button is hidden.
    EXPECT_TRUE (I::clearButton (*editor, 3).isVisible());
    EXPECT_FALSE (I::clearButton (*editor, 1).isVisible());
}

// Clear buttons belong to filters by index: 0 type, 1 genre, 3 label, 4 key and 5 tempo. Each is
// shown only while its filter is active. Clear all also resets the sort to the first one the
// service gave.
TEST_F (WindowSearch, ClearingFiltersOneByOneOrAllAtOnce)
{
    openWindow();
    I::genreFilter (*editor).selectedIds = { "techno" };
    I::keyFilterButton (*editor).quality = "1";
    // Only this change sends a notification, so the genre and key set above go out together with
    // it in the second search.
    I::typeFilter (*editor).setSelectedId (2, juce::sendNotificationSync);
    waitForSearches (2);

    for (int i : { 0, 1, 4 })
    {
        auto& clear = I::clearButton (*editor, i);
        EXPECT_TRUE (clear.isVisible()) << i;
        ASSERT_NE (clear.getParentComponent(), nullptr);
        // Each clear button is 22 × 22, set 25 pixels in from its filter's right edge and 3 from
        // its top.
        EXPECT_EQ (clear.getBounds(), juce::Rectangle<int> (clear.getParentComponent()->getWidth() - 25, 3, 22, 22));
    }
    EXPECT_FALSE (I::clearButton (*editor, 3).isVisible());
    EXPECT_EQ (I::clearButton (*editor, 5).getTooltip(), "Clear BPM filter");

    I::clearButton (*editor, 1).onClick();
    waitForSearches (3);
    auto sent = parametersOf (lastSearch());
    EXPECT_EQ (sent.count ("categories"), 0u);
    EXPECT_EQ (sent.find ("type")->second, "loop");
    EXPECT_FALSE (I::clearButton (*editor, 1).isVisible());

    // Newest is chosen without notification, so only clear all reveals that the sort goes back to
    // Popular.
    I::sortFilter (*editor).setSelectedId (2, juce::dontSendNotification);
    I::clearFiltersButton (*editor).onClick();
    waitForSearches (4);
    sent = parametersOf (lastSearch());
    EXPECT_EQ (sent.count ("type") + sent.count ("key_quality"), 0u);
    EXPECT_EQ (sent.find ("order_by")->second, "-purchases"); // back to the first service sort
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE (I::clearButton (*editor, i).isVisible()) << i;
}

// Filter options that arrive fill only what they contain. Missing or invalid parts leave the
// controls as they were: a tempo slider of 40 to 250 and empty type and sort lists. A 500 or a
// body that is not an object counts as a failure, and then the label lookup fails too. Whatever
// arrived, Popular is sent as the sort.
TEST_F (WindowSearch, FilterOptionsFillTheControlsOrLeaveThemAsTheyWere)
{
    struct Case
    {
        std::string body;
        int status;
        bool ok;
        double low, high;
        int typeItems, sortItems;
        const char* orderBy;
    };

    // The first case gives only a maximum, so the minimum stays 40. In the second, minimum and
    // maximum are both 90: the minimum is taken but the maximum stays 250, and both sorts are
    // alphabetical, so none is offered.
    const Case cases[] = {
        { R"({"bpm": {"maximum": 180}})", 200, true, 40, 180, 1, 0, "-purchases" },
        { R"({"sorts": [{"id": "az", "title": "a-z"}, {"id": "abc", "title": "ALPHABETICAL"}], "bpm": {"minimum": 90, "maximum": 90}})",
          200, true, 90, 250, 1, 0, "-purchases" },
        { standardFilters, 500, false, 40, 250, 0, 0, "-purchases" },
        { "[]", 200, false, 40, 250, 0, 0, "-purchases" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        server.answer (filtersPath, json (c.body, 0, c.status));
        // Clearing first makes openWindow count filter requests from zero.
        server.clearRequests();
        openWindow();

        auto& slider = I::bpmSlider (*editor);
        EXPECT_EQ (slider.getMinimum(), c.low);
        EXPECT_EQ (slider.getMaximum(), c.high);
        EXPECT_EQ (I::typeFilter (*editor).getNumItems(), c.typeItems);
        EXPECT_EQ (I::sortFilter (*editor).getNumItems(), c.sortItems);
        EXPECT_EQ (I::genreFilter (*editor).getButtonText(), "Genre: All");

        if (! c.ok)
        {
            // The status line reports it unless the first search answered later.
            EXPECT_TRUE (status() == "Search filters could not be loaded." || status() == "1 catalogue sound");
            I::filterByLabel (*editor, "Night Shift");
            EXPECT_EQ (status(), "Label filter unavailable for Night Shift. Please refresh the catalogue.");
        }

        I::beginSearch (*editor, 1);
        // The window's first search and this one.
        waitForSearches (2);
        EXPECT_EQ (parametersOf (lastSearch()).find ("order_by")->second, c.orderBy);
        editor.reset();
    }
}

// A failed filters answer after a good one only sets the status message. The items, stored
// options, selections and tempo range from the good answer all stay.
TEST_F (WindowSearch, FailedFiltersRequestAfterAGoodOneKeepsTheControls)
{
    openWindow();
    I::genreFilter (*editor).selectedIds = { "house" };

    FilterOptionsResponse failed;
    failed.ok = false;
    failed.statusCode = 500;
    I::applyFilterOptions (*editor, failed);

    EXPECT_EQ (status(), "Search filters could not be loaded.");
    EXPECT_EQ (I::typeFilter (*editor).getNumItems(), 3);
    EXPECT_EQ (I::filterOptions (*editor).genres.size(), 2u);
    EXPECT_EQ (I::genreFilter (*editor).selectedIds, juce::StringArray ("house"));
    EXPECT_EQ (I::bpmSlider (*editor).getMinimum(), 60.0);
}

TEST_F (WindowSearch, ClosingTheWindowWhileRequestsAreInFlightAppliesNothing)
{
    // Both answers are delayed 400 ms, so closing at 0 or 100 ms ends the window with its requests
    // in flight, and 550 ms falls after they were answered.
    server.answer (samplesPath, json (searchBody (3, { "Late" }), 400));
    server.answer (filtersPath, json (standardFilters, 400));

    for (int closeAfterMs : { 0, 100, 550 })
    {
        SCOPED_TRACE (closeAfterMs);
        server.clearRequests();
        {
            // The URL scope covers only construction, as in openWindow.
            test::ScopedServiceUrl url (server.getBaseUrl().toString (false));
            editor = std::make_unique<BridgeAudioProcessorEditor> (processor);
        }
        test::runMessageLoopFor (closeAfterMs);
        editor.reset();

        // The window's requests end with it, wherever they were; whatever was posted meanwhile
        // finds no window. The next window starts afresh.
        ASSERT_TRUE (test::runMessageLoopUntil ([] { return BackgroundJobs::running() == 0; }));
        test::runMessageLoopFor (600);
    }

    // A window opened after all of that still searches and shows its own answer.
    server.answer (samplesPath, json (searchBody (1, { "Fresh" })));
    openWindow();
    EXPECT_EQ (I::rowTitles (*editor), juce::StringArray ("Fresh"));
}

} // namespace
} // namespace tovarine
