// Where the window puts its controls at the sizes a user meets, and the shell's fixed behaviour.

#include "LoopbackServer.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

namespace tovarine
{
namespace
{
using I = EditorInspector;
using R = juce::Rectangle<int>;

// Each test gets its own temporary home, processor and window. The window is built against a
// loopback port where nothing listens, so its first search fails without any rows arriving. Filter
// options are then applied by hand, which gives the filter controls one choice each and keeps the
// laid-out bounds fixed.
class WindowLayout : public ::testing::Test
{
protected:
    // The URL scope ends with SetUp, so only the window's construction runs with the closed port
    // as its service address.
    void SetUp() override
    {
        // Nothing listens there: the window lays out without any answer arriving.
        test::ScopedServiceUrl url ("http://127.0.0.1:" + juce::String (test::LoopbackServer::findClosedPort()));
        editor = std::make_unique<BridgeAudioProcessorEditor> (processor);
        // A fatal assertion here stops SetUp, and the test body is then skipped rather than run
        // against a window that is still searching.
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! I::searching (*editor); }));

        // One type, one genre and one sort are enough for the filter rows to be laid out. The
        // "house" genre id is the one CollapsedFiltersShowOnlyTheActiveOnes selects later.
        FilterOptionsResponse options;
        options.ok = true;
        options.types = { { "loop", "Loop" } };
        options.genres = { { "house", "House" } };
        options.sorts = { { "-purchases", "Popular" } };
        I::applyFilterOptions (*editor, options);
    }

    // One row of a bounds table: a name for the failure message, the component, and where it must
    // be. The component is held by reference, so a table must not outlive the editor it points
    // into.
    struct Expected
    {
        const char* name;
        juce::Component& component;
        R bounds;
    };

    // Uses EXPECT rather than ASSERT, so every wrong entry in a table is reported in one run, each
    // with its actual bounds.
    void expectBounds (std::initializer_list<Expected> table)
    {
        for (const auto& e : table)
        {
            EXPECT_EQ (e.component.getBounds(), e.bounds) << e.name << " is at " << e.component.getBounds().toString();
        }
    }

    // Checks that every listed component has the same visibility, naming each one that differs.
    void expectVisible (std::initializer_list<std::pair<const char*, juce::Component*>> components, bool visible)
    {
        for (auto& [name, component] : components)
            EXPECT_EQ (component->isVisible(), visible) << name;
    }

    // Members are built in declaration order and destroyed in reverse. The temporary home
    // therefore exists before the processor and window are created, and outlives both.
    test::ScopedTemporaryHome home;
    BridgeAudioProcessor processor;
    std::unique_ptr<BridgeAudioProcessorEditor> editor;
};

// The default size sits inside the constrainer's 560–1400 by 620–1000 limits.
TEST_F (WindowLayout, OpensAt980By720WithinItsResizeLimits)
{
    EXPECT_EQ (editor->getWidth(), 980);
    EXPECT_EQ (editor->getHeight(), 720);
    auto* constrainer = editor->getConstrainer();
    // The constrainer can be null, and the assertion stops the test before it is dereferenced.
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 560);
    EXPECT_EQ (constrainer->getMinimumHeight(), 620);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1400);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1000);

    // Before any answer: the eight preview rows, which nothing acts on, and "No results".
    {
        // This builds a second window and then replaces the SetUp one. The new editor is built
        // before the old one is destroyed, and the URL scope again covers only construction.
        test::ScopedServiceUrl url ("http://127.0.0.1:" + juce::String (test::LoopbackServer::findClosedPort()));
        editor = std::make_unique<BridgeAudioProcessorEditor> (processor);
    }

    // The new window's first search has not failed yet, so it still shows its eight placeholder
    // rows.
    EXPECT_EQ (I::rows (*editor).size(), 8u);

    for (auto& row : I::rows (*editor))
        EXPECT_TRUE (row->isPlaceholder());

    EXPECT_EQ (I::rowTitles (*editor)[0], "Bass Loop A Minor 01");
    EXPECT_EQ (I::pageLabel (*editor).getText(), "No results");
    // Each row takes 66 pixels of content height: 8 rows give 8 × 66 = 528.
    EXPECT_EQ (I::resultsContent (*editor).getHeight(), 8 * 66);

    // The first search fails: they give way to its message.
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return ! I::searching (*editor); }));
    // The failed search removes the placeholders instead of keeping them as if they were results.
    EXPECT_TRUE (I::rows (*editor).empty());
    EXPECT_TRUE (I::emptyResultsLabel (*editor).isVisible());
}

// The window passes host tempo moves of a tenth of a BPM or more on to the processor (120
// to 120.1 among them), and nothing smaller.
TEST_F (WindowLayout, HostTempoMovesOfATenthReachTheProcessor)
{
    // Each step's host tempo is compared with the tempo last passed on, not with the previous
    // step. 120.05 is 0.05 away from 120, so 120 stays. 120.1 is passed on. 120.15 is only 0.05
    // from 120.1. 120.0 and 118.5 are passed on, but 119.95 is not, being 0.05 from 120.
    const struct { double hostTempo, passedOn; } steps[] = {
        { 120.05, 120.0 }, { 120.1, 120.1 }, { 120.15, 120.1 }, { 120.0, 120.0 }, { 119.95, 120.0 }, { 118.5, 118.5 },
    };

    // The window starts from 120 BPM before any host tempo has been stored.
    ASSERT_EQ (I::lastHostBpm (*editor), 120.0);

    for (const auto& step : steps)
    {
        processor.hostBpm.store (step.hostTempo);
        test::runMessageLoopFor (120); // a few ticks of the window's timer
        EXPECT_EQ (I::lastHostBpm (*editor), step.passedOn) << "host at " << step.hostTempo;
    }
}

// Without a host's tempo, tempo sync's tooltip says what loops are stretched to.
TEST_F (WindowLayout, TempoSyncSaysTheTempoWhenNoHostGivesOne)
{
    // hostTempo is stored as hostPositionValid, so false means the host gives no tempo. With a
    // host tempo (the last case) the tooltip is empty.
    const struct
    {
        bool hostTempo, sync;
        double tempo;
        const char* tooltip;
    } cases[] = {
        { false, true, 120.0, "No DAW tempo here: loops are stretched to 120 BPM. Click to play them at their own tempo." },
        { false, false, 120.0, "No DAW tempo here: Tempo sync stretches loops to 120 BPM." },
        { true, true, 98.0, "" },
    };

    for (const auto& c : cases)
    {
        processor.hostPositionValid.store (c.hostTempo);
        processor.hostBpm.store (c.tempo);
        // A synchronous notification runs the button's handlers before the message loop turns.
        I::tempoSyncButton (*editor).setToggleState (c.sync, juce::sendNotificationSync);
        // The tooltip is refreshed on the window's timer, so the loop has to run for a few ticks
        // before it is read.
        test::runMessageLoopFor (100);
        EXPECT_EQ (I::tempoSyncButton (*editor).getTooltip(), c.tooltip);
    }
}

// At the default 980 × 720 every control fits on one tool row, and the six filters share one grid
// row of 148-pixel cells.
TEST_F (WindowLayout, WideLayoutAt980By720)
{
    auto& e = *editor;
    // Two empty sounds give the list real rows, so rows[1] exists for the check below.
    I::replaceResults (e, std::vector<Sound> (2));
    expectBounds ({
        { "logo", I::logoButton (e), R (22, 22, 113, 30) },
        { "update link", I::updateLink (e), R (22, 54, 230, 16) },
        { "account", I::accountButton (e), R (868, 16, 90, 42) },
        { "search", I::searchBox (e), R (270, 18, 440, 38) },
        { "clear search", I::clearSearchButton (e), R (678, 22, 28, 30) },
        { "volume", I::volumeSlider (e), R (806, 680, 150, 40) },
        { "status", I::statusLabel (e), R (26, 680, 722, 40) },
        { "sounds", I::soundsButton (e), R (24, 88, 76, 42) },
        { "packs", I::packsButton (e), R (106, 88, 66, 42) },
        { "account label", I::accountLabel (e), R (186, 88, 376, 42) },
        { "one-shot", I::oneShotPatternBox (e), R (574, 88, 154, 42) },
        { "tempo sync", I::tempoSyncButton (e), R (736, 88, 112, 42) },
        { "pitch", I::pitchButton (e), R (856, 88, 100, 42) },
        { "filters", I::filtersButton (e), R (24, 140, 100, 36) },
        { "sort", I::sortFilter (e), R (704, 140, 150, 36) },
        { "clear filters", I::clearFiltersButton (e), R (862, 140, 94, 36) },
        { "type", I::typeFilter (e), R (24, 184, 148, 38) },
        { "genre", I::genreFilter (e), R (180, 184, 148, 38) },
        { "instrument", I::instrumentFilter (e), R (336, 184, 148, 38) },
        { "key", I::keyFilterButton (e), R (492, 184, 148, 38) },
        { "label", I::labelFilter (e), R (648, 184, 148, 38) },
        { "bpm mode", I::bpmModeFilter (e), R (804, 184, 148, 38) },
        { "list", I::resultsViewport (e), R (24, 234, 932, 388) },
        { "first", I::firstPageButton (e), R (270, 632, 58, 30) },
        { "previous", I::previousPageButton (e), R (334, 632, 82, 30) },
        { "page", I::pageLabel (e), R (416, 632, 164, 30) },
        { "next", I::nextPageButton (e), R (580, 632, 66, 30) },
        { "last", I::lastPageButton (e), R (652, 632, 58, 30) },
    });
    // With filters expanded (the default), the button offers to hide them.
    EXPECT_EQ (I::filtersButton (e).getButtonText(), "Hide filters");
    // The list's content is 12 pixels narrower than its viewport: 932 − 12 = 920.
    EXPECT_EQ (I::resultsContent (e).getWidth(), 932 - 12);
    // The second row starts at 66, one row pitch down. It is 62 high, leaving 4 pixels before the
    // next row, and as wide as the content.
    EXPECT_EQ (I::rows (e)[1]->getBounds(), R (0, 66, 920, 62));
}

// Below the wide layout's width, the one-shot, tempo sync and pitch controls move to a second tool
// row at y 138. Everything beneath shifts down 50 pixels: filters from 140 to 190 and the list
// from 234 to 330. The filters then take two grid rows of three 231-pixel cells. The list still
// ends at 622, so it is 292 high.
TEST_F (WindowLayout, NarrowLayoutAt759TakesTwoToolRows)
{
    auto& e = *editor;
    e.setSize (759, 720);
    expectBounds ({
        { "search", I::searchBox (e), R (159, 18, 440, 38) },
        { "account label", I::accountLabel (e), R (182, 88, 543, 42) },
        { "one-shot", I::oneShotPatternBox (e), R (353, 138, 154, 42) },
        { "tempo sync", I::tempoSyncButton (e), R (515, 138, 112, 42) },
        { "pitch", I::pitchButton (e), R (635, 138, 100, 42) },
        { "filters", I::filtersButton (e), R (24, 190, 100, 36) },
        { "sort", I::sortFilter (e), R (483, 190, 150, 36) },
        { "clear filters", I::clearFiltersButton (e), R (641, 190, 94, 36) },
        { "type", I::typeFilter (e), R (24, 234, 231, 38) },
        { "instrument", I::instrumentFilter (e), R (502, 234, 231, 38) },
        { "key", I::keyFilterButton (e), R (24, 280, 231, 38) },
        { "bpm mode", I::bpmModeFilter (e), R (502, 280, 231, 38) },
        { "list", I::resultsViewport (e), R (24, 330, 711, 292) },
        { "first", I::firstPageButton (e), R (159, 632, 58, 30) },
    });
}

// At the smallest size the bottom-anchored controls move up by the 100 pixels lost in height:
// status to 580 and paging to 532. The list runs from 330 to 522. The search box shrinks to 280,
// and the middle grid column (genre, label) starts at 197 with 165-pixel cells.
TEST_F (WindowLayout, SmallestWindowAt560By620)
{
    auto& e = *editor;
    e.setSize (560, 620);
    expectBounds ({
        { "search", I::searchBox (e), R (140, 18, 280, 38) },
        { "account", I::accountButton (e), R (448, 16, 90, 42) },
        { "status", I::statusLabel (e), R (26, 580, 302, 40) },
        { "volume", I::volumeSlider (e), R (386, 580, 150, 40) },
        { "account label", I::accountLabel (e), R (182, 88, 344, 42) },
        { "one-shot", I::oneShotPatternBox (e), R (154, 138, 154, 42) },
        { "sort", I::sortFilter (e), R (284, 190, 150, 36) },
        { "clear filters", I::clearFiltersButton (e), R (442, 190, 94, 36) },
        { "genre", I::genreFilter (e), R (197, 234, 165, 38) },
        { "label", I::labelFilter (e), R (197, 280, 165, 38) },
        { "list", I::resultsViewport (e), R (24, 330, 512, 192) },
        { "first", I::firstPageButton (e), R (60, 532, 58, 30) },
        { "last", I::lastPageButton (e), R (442, 532, 58, 30) },
    });
}

// Collapsed filters hide every grid cell with no selection, and a grid row is reserved only while
// some filter is active.
TEST_F (WindowLayout, CollapsedFiltersShowOnlyTheActiveOnes)
{
    auto& e = *editor;
    I::setFiltersExpanded (e, false);
    EXPECT_EQ (I::filtersButton (e).getButtonText(), juce::String::fromUTF8 ("Filters  \xe2\x86\x93"));
    expectVisible ({ { "type", &I::typeFilter (e) }, { "genre", &I::genreFilter (e) }, { "key", &I::keyFilterButton (e) },
                     { "bpm", &I::bpmModeFilter (e) } },
                   false);
    // With no grid row, the list starts at 188 and reaches the same bottom edge: 622 − 188 = 434.
    EXPECT_EQ (I::resultsViewport (e).getBounds(), R (24, 188, 932, 434)); // no grid row reserved

    // Assigning the selection is followed by a hand call to resized, so the layout sees it.
    I::genreFilter (e).selectedIds = { "house" };
    e.resized();
    EXPECT_TRUE (I::genreFilter (e).isVisible());
    // The only active filter takes the whole grid row, 932 wide, and the list drops back to 234.
    EXPECT_EQ (I::genreFilter (e).getBounds(), R (24, 184, 932, 38));
    EXPECT_EQ (I::resultsViewport (e).getBounds(), R (24, 234, 932, 388));
}

// Packs mode shows only the genre and instrument filters, as two halves of one row: 462 + 8 + 462
// = 932.
TEST_F (WindowLayout, PacksModeKeepsGenreAndInstrumentInOneRow)
{
    auto& e = *editor;
    // Item 2 of the BPM mode is the exact tempo, which shows the BPM button in sounds mode. This
    // checks that packs mode still hides the button.
    I::bpmModeFilter (e).setSelectedId (2, juce::dontSendNotification);
    I::setBrowsingPacks (e, true);
    expectBounds ({
        { "genre", I::genreFilter (e), R (24, 184, 462, 38) },
        { "instrument", I::instrumentFilter (e), R (494, 184, 462, 38) },
        { "list", I::resultsViewport (e), R (24, 234, 932, 388) },
    });
    expectVisible ({ { "type", &I::typeFilter (e) }, { "key", &I::keyFilterButton (e) }, { "label", &I::labelFilter (e) },
                     { "bpm mode", &I::bpmModeFilter (e) }, { "bpm button", &I::bpmButton (e) } },
                   false);

    I::setBrowsingPacks (e, false);
    EXPECT_TRUE (I::bpmButton (e).isVisible());
    // Back in sounds mode, the BPM button fills the gap between the filters button and the sort
    // control. Its text is the host tempo, which starts at 120.
    EXPECT_EQ (I::bpmButton (e).getBounds(), R (132, 140, 564, 36));
    EXPECT_EQ (I::bpmButton (e).getButtonText(), "120 BPM");
}

// An open pack adds a row of back, return and open-pack buttons at y 230, which pushes the list
// down to 280.
TEST_F (WindowLayout, PackRowAndAccountText)
{
    auto& e = *editor;
    Sound pack;
    pack.packId = 9;
    pack.title = "Afro House";
    I::openPack (e, pack);
    expectBounds ({
        { "back", I::backToPacksButton (e), R (24, 230, 38, 38) },
        { "return", I::returnToPackButton (e), R (68, 230, 38, 38) },
        { "open pack", I::openPackButton (e), R (114, 230, 180, 38) },
        { "list", I::resultsViewport (e), R (24, 280, 932, 342) },
    });

    // The credit balance is shown once read; the email only where there is room.
    I::accountLabel (e).setText ("unchanged", juce::dontSendNotification);
    // A balance of −1 means the credits have not been read yet, and the label is left as it was.
    I::setAccount (e, "me@example.test", -1);
    EXPECT_EQ (I::accountLabel (e).getText(), "unchanged");
    I::setAccount (e, "me@example.test", 42);
    EXPECT_EQ (I::accountLabel (e).getText(), "me@example.test  |  42 credits");
    // At 759 pixels wide the email no longer fits, and only the balance is shown.
    e.setSize (759, 720);
    EXPECT_EQ (I::accountLabel (e).getText(), "42 credits");
    I::setAccount (e, "me@example.test", 1);
    // One credit takes the singular.
    EXPECT_EQ (I::accountLabel (e).getText(), "1 credit");
}

TEST_F (WindowLayout, ListContentHeightFollowsTheRows)
{
    auto& e = *editor;
    // An empty result list still gets 120 pixels of content. The empty message is inset 16 pixels
    // at each side and 12 from the top: 920 − 32 wide.
    I::replaceResults (e, {});
    EXPECT_EQ (I::resultsContent (e).getHeight(), 120);
    EXPECT_TRUE (I::emptyResultsLabel (e).isVisible());
    EXPECT_EQ (I::emptyResultsLabel (e).getBounds(), R (16, 12, 920 - 32, 96));

    I::replaceResults (e, std::vector<Sound> (3));
    // Three rows give 3 × 66 = 198, and the third starts at 2 × 66 = 132.
    EXPECT_EQ (I::resultsContent (e).getHeight(), 198);
    EXPECT_FALSE (I::emptyResultsLabel (e).isVisible());
    EXPECT_EQ (I::rows (e)[2]->getBounds(), R (0, 132, 920, 62));
}

TEST_F (WindowLayout, SearchBoxAndControlsBehave)
{
    auto& e = *editor;
    auto& box = I::searchBox (e);
    // The clear button is shown only while the box holds text.
    EXPECT_FALSE (I::clearSearchButton (e).isVisible());
    box.insertTextAtCaret ("drums");
    test::runMessageLoopFor (50); // the editor reports text changes asynchronously
    EXPECT_TRUE (I::clearSearchButton (e).isVisible());
    // Calling onClick directly clears the box at once, without a posted click.
    I::clearSearchButton (e).onClick();
    EXPECT_TRUE (box.isEmpty());
    EXPECT_FALSE (I::clearSearchButton (e).isVisible());
    EXPECT_FALSE (box.undo()); // the cleared term is not brought back

    // The volume control drives the processor and follows it when not held.
    I::volumeSlider (e).setValue (0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.previewVolume.load(), 0.25f);
    EXPECT_EQ (I::volumeSlider (e).getTooltip(), "Preview volume: 25%");
    processor.setPreviewVolume (0.8f);
    // The slider follows the processor's volume asynchronously, so the test waits up to two
    // seconds for it to land within 1e-6 of 0.8.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return std::abs (I::volumeSlider (e).getValue() - 0.8) < 1e-6; }, 2000));

    // The one-shot pattern box selects the processor's pattern.
    I::oneShotPatternBox (e).setSelectedId (6, juce::sendNotificationSync);
    EXPECT_EQ (processor.oneShotPattern.load(), 5);
    EXPECT_EQ (I::oneShotPatternBox (e).getItemText (5), "One Shot: Loop Off");

    // Tempo sync off: host tempo changes are not followed.
    I::tempoSyncButton (e).triggerClick();
    test::runMessageLoopFor (50);
    EXPECT_FALSE (processor.tempoSyncEnabled.load());
    processor.hostBpm = 90.0;
    test::runMessageLoopFor (120);
    // With sync off, the 90 BPM host tempo is not taken up, and the last host tempo stays 120.
    EXPECT_EQ (I::lastHostBpm (e), 120.0);

    // A window opened later shows sync on, and the processor follows the button again.
    editor.reset();
    test::ScopedServiceUrl url ("http://127.0.0.1:" + juce::String (test::LoopbackServer::findClosedPort()));
    editor = std::make_unique<BridgeAudioProcessorEditor> (processor);
    // The new window turns tempo sync back on and passes that on to the processor.
    EXPECT_TRUE (I::tempoSyncButton (*editor).getToggleState());
    EXPECT_TRUE (processor.tempoSyncEnabled.load());
}

TEST_F (WindowLayout, PaintsWithoutADisplay)
{
    // The snapshot renders the window into an image, which needs no screen.
    auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    ASSERT_TRUE (image.isValid());
    // The background is the palette's midnight; the search pill is grey.
    EXPECT_EQ (image.getPixelAt (5, 300).getARGB(), design::midnight.getARGB());
    EXPECT_EQ (image.getPixelAt (290, 37).getARGB(), design::grey1.getARGB());
}

} // namespace
} // namespace tovarine
