/*
 * Builds ResultRow instances for samples and packs and checks their text columns, download and
 * drag states, tooltips, painted colours, layouts, placeholder mode and reported actions.
 * ResultRowInspector hands the tests the row's child components. The fixture's rows log each
 * callback as a tagged string in Calls, so a test compares the order of reported actions as one
 * vector. putInDownloads writes files under ApiClient::downloadFolder(), where the row's
 * local-file lookups find them, so rows are built or refreshed after the file is written.
 */
#include "TestSupport.h"
#include "design/TovarineLookAndFeel.h"
#include "service/ApiClient.h"
#include "ui/RenderSupport.h"
#include "ui/ResultRow.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovarine
{

// Returns references into the wrapped row, so the row must outlive the inspector and anything
// taken from it.
class ResultRowInspector
{
public:
    explicit ResultRowInspector (ResultRow& r) : row (r) {}

    DownloadDragButton& download() { return row.downloadButton; }
    DownloadDragButton& dragHandle() { return row.dragHandle; }
    juce::TextButton& fullPack() { return row.fullPackButton; }
    PreviewButton& preview() { return row.previewButton; }
    WaveformView& waveform() { return row.waveform; }
    PublisherLink& publisher() { return row.publisherLink; }
    juce::TextButton& parentPack() { return row.parentPackButton; }
    juce::Label& title() { return row.titleLabel; }
    juce::Label& subtitle() { return row.subtitleLabel; }
    juce::Label& duration() { return row.durationLabel; }
    juce::Label& bpm() { return row.bpmLabel; }
    juce::Label& key() { return row.keyLabel; }
    juce::ImageComponent& artwork() { return row.artwork; }

private:
    ResultRow& row;
};

namespace
{
// A loop sample whose packId of 9 ties it to pack 9's folder in the unpacked-pack test; only id,
// ownership and credit cost vary.
Sound sample (int64_t id, bool owned, int creditCost = 1)
{
    Sound s;
    s.id = id;
    s.title = "Bass Loop A Minor 01";
    s.pack = "Afro House";
    s.publisher = "Tovarine";
    s.key = "A min";
    s.bpm = 124.0;
    s.duration = 7.5;
    s.isLoop = true;
    s.owned = owned;
    s.creditCost = creditCost;
    s.packId = 9;
    s.waveform = { 0.5f, 1.0f, 0.25f, 0.75f };
    return s;
}

// The id doubles as packId, and the publisher name is exactly 30 characters, so the publisher link
// shortens it.
Sound pack (int64_t id, bool owned, int ownedSamples, int samples)
{
    Sound s;
    s.id = id;
    s.packId = id;
    s.isPack = true;
    s.title = "Afro House Essentials";
    s.publisher = "A Publisher With Thirty Chars.";
    s.owned = owned;
    s.ownedSampleCount = ownedSamples;
    s.sampleCount = samples;
    return s;
}

struct Calls
{
    std::vector<juce::String> log;
};
} // namespace

class ResultRowTest : public testing::Test
{
protected:
    // The six constructor callbacks log, in order, preview toggles, seeks, keyboard navigation,
    // opened sounds or packs, downloads and status texts, and onLabelFilter logs publisher clicks.
    // Height is always 62, and the default width of 980 gives the wide layout.
    std::unique_ptr<ResultRow> makeRow (Sound s, int width = 980)
    {
        auto row = std::make_unique<ResultRow> (
            std::move (s),
            [this] (ResultRow*) { calls.log.push_back ("toggle"); },
            [this] (ResultRow*, double p) { calls.log.push_back ("seek " + juce::String (p)); },
            [this] (ResultRow*, int d) { calls.log.push_back ("navigate " + juce::String (d)); },
            [this] (const Sound& s) { calls.log.push_back ("open " + s.title + (s.isPack ? " pack" : "")); },
            [this] (const Sound& s) { calls.log.push_back ("download " + juce::String (s.id)); },
            [this] (const juce::String& t) { calls.log.push_back ("status " + t); });
        row->onLabelFilter = [this] (const juce::String& name) { calls.log.push_back ("label " + name); };
        row->setLookAndFeel (&look);
        row->setBounds (0, 0, width, 62);
        row->setVisible (true); // so the pointer can find it (getComponentAt)
        return row;
    }

    // Creates missing parent folders, so nested paths such as a file inside an unpacked pack work.
    juce::File putInDownloads (const juce::String& name)
    {
        const auto file = ApiClient::downloadFolder().getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("RIFF....");
        return file;
    }

    void TearDown() override { calls.log.clear(); }

    test::ScopedTemporaryHome home;
    TovarineLookAndFeel look;
    Calls calls;
};

// Durations round to the nearest second (7.5 to 0:08, 125.4 to 2:05), with minutes uncapped up to
// a day (86400 to 1440:00). Anything over a day, negative or not finite shows 0:00. Atonal in any
// case or an empty key shows --, and tempo shows only when 0 < bpm < 1000. A pack shows -- in all
// three columns.
TEST (ResultRowTexts, DurationKeyAndTempoColumns)
{
    Sound s;
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    // Durations beyond a day, or not numbers at all, show as none (as the records read them).
    for (const auto& [seconds, text] : { std::pair { 7.5, "0:08" }, { 125.4, "2:05" }, { 0.0, "0:00" }, { -3.0, "0:00" },
                                         { 720.0, "12:00" }, { 7.0, "0:07" }, { 86400.0, "1440:00" },
                                         { 86401.0, "0:00" }, { 1.0e300, "0:00" }, { inf, "0:00" }, { nan, "0:00" } })
    {
        s.duration = seconds;
        EXPECT_EQ (ResultRow::durationText (s), text) << seconds;
    }

    for (const auto& [key, text] : { std::pair { "A min", "A min" }, { "Atonal", "--" }, { "ATONAL", "--" }, { "", "--" } })
    {
        s.key = key;
        EXPECT_EQ (ResultRow::keyText (s), text) << key;
    }

    for (const auto& [bpm, text] : { std::pair { 0.0, juce::String ("--") }, { 124.0, juce::String (124.0) },
                                     { 999.0, juce::String (999.0) }, { -5.0, juce::String ("--") },
                                     { 1000.0, juce::String ("--") }, { inf, juce::String ("--") }, { nan, juce::String ("--") } })
    {
        s.bpm = bpm;
        EXPECT_EQ (ResultRow::bpmText (s), text) << bpm;
    }

    s.isPack = true;
    s.key = "C";
    EXPECT_EQ (ResultRow::durationText (s), "--");
    EXPECT_EQ (ResultRow::keyText (s), "--");
    EXPECT_EQ (ResultRow::bpmText (s), "--");
}

// An unowned row's tooltip quotes the credit cost and hides the drag handle. Once a file named
// with id 12 is in the download folder, the owned row's refresh shows the handle and the drag
// tooltip, and provides ApiClient::localSampleFile(12).
TEST_F (ResultRowTest, SampleDownloadStatesAndTooltips)
{
    auto unowned = makeRow (sample (12, false, 2));
    ResultRowInspector u (*unowned);
    EXPECT_EQ (u.download().getTooltip(), "Click to download - 2 credit(s), then drag into your DAW");
    EXPECT_FALSE (u.dragHandle().isVisible());

    auto owned = makeRow (sample (12, true));
    ResultRowInspector o (*owned);
    EXPECT_EQ (o.download().getTooltip(), "Click to download (no credits spent), then drag into your DAW");

    putInDownloads ("12-Bass Loop.wav");
    owned->refreshDownloadTooltip();
    EXPECT_EQ (o.download().getTooltip(), "Drag and drop to DAW");
    EXPECT_TRUE (o.dragHandle().isVisible());
    EXPECT_EQ (o.download().fileProvider(), ApiClient::localSampleFile (12));

    // Owning nothing, a file that happens to be there is not this user's to drag.
    unowned->refreshDownloadTooltip();
    EXPECT_FALSE (u.dragHandle().isVisible());
    EXPECT_EQ (u.download().fileProvider(), juce::File());

    // While downloading, the button is disabled with its own tooltip; finishing restores both.
    owned->setDownloading (true);
    EXPECT_EQ (o.download().getTooltip(), "Downloading - ready to drag shortly");
    EXPECT_FALSE (o.download().isEnabled());
    owned->setDownloading (false);
    EXPECT_EQ (o.download().getTooltip(), "Drag and drop to DAW");
    EXPECT_TRUE (o.download().isEnabled());

    // The invisible drag surface leaves the row's buttons to themselves, and the waveform
    // to its seeking.
    EXPECT_FALSE (o.dragHandle().hitTest (o.download().getX() + 5, 30));
    EXPECT_FALSE (o.dragHandle().hitTest (o.preview().getX() + 5, o.preview().getY() + 5));
    // The handle takes presses over plain areas such as the title, but never on an unowned row,
    // which has nothing to drag.
    EXPECT_TRUE (o.dragHandle().hitTest (o.title().getX() + 5, 15));
    EXPECT_FALSE (u.dragHandle().hitTest (u.title().getX() + 5, 15));
    ASSERT_TRUE (o.waveform().isVisible());
    // The waveform lies above the handle and gets the pointer at its centre, while the duration
    // label's area goes to the handle.
    EXPECT_EQ (owned->getComponentAt (o.waveform().getBounds().getCentre()), &o.waveform());
    EXPECT_EQ (owned->getComponentAt (o.duration().getBounds().getCentre()), &o.dragHandle());
}

// A bought pack unpacked beside its archive: its samples' rows drag their files from it, and
// the pack's row drags the folder. The window decides what a drag with keys held delivers.
TEST_F (ResultRowTest, APacksUnpackedSoundsDragFromItsRowAndItsSamplesRows)
{
    putInDownloads ("pack-9-afro.zip");
    const auto unpacked = putInDownloads ("pack-9-afro/Afro/Bass Loop A Minor 01.wav");

    auto owned = makeRow (sample (12, true));
    ResultRowInspector o (*owned);
    EXPECT_EQ (o.download().getTooltip(), "Drag and drop to DAW");
    EXPECT_TRUE (o.dragHandle().isVisible());
    EXPECT_EQ (o.download().fileProvider(), unpacked);

    // What a Shift-drag delivers is the window's answer; a plain drag asks too, and keeps the file.
    std::vector<bool> shifts;
    // deliverDrag is asked with the held keys on each drag: here a Shift-drag gets a sibling file
    // and a plain drag gets an empty File, which deliveryProvider passes back unchanged.
    owned->deliverDrag = [&] (const Sound& s, const juce::File& plain, juce::ModifierKeys mods)
    {
        shifts.push_back (mods.isShiftDown());
        DragDelivery delivery;
        delivery.file = mods.isShiftDown() ? plain.getSiblingFile ("as heard.wav") : juce::File();
        EXPECT_EQ (s.id, 12);
        return delivery;
    };
    owned->dragTooltipFor = [] (const Sound&, const juce::File& plain) { return "Shift-drag: " + plain.getFileName(); };
    owned->refreshDragTooltip();
    EXPECT_EQ (o.download().getTooltip(), "Shift-drag: Bass Loop A Minor 01.wav");
    EXPECT_EQ (o.dragHandle().deliveryProvider (juce::ModifierKeys::shiftModifier).file, unpacked.getSiblingFile ("as heard.wav"));
    EXPECT_EQ (o.download().deliveryProvider ({}).file, juce::File());
    // Both deliveryProvider calls reached deliverDrag in call order: the Shift-drag first, then
    // the plain one.
    EXPECT_EQ (shifts, (std::vector<bool> { true, false }));

    auto unownedSample = makeRow (sample (13, false));
    EXPECT_EQ (ResultRowInspector (*unownedSample).download().fileProvider(), juce::File());

    // An owned, unpacked pack drags folders. fileProvider gives pack-9-afro itself, two levels
    // above the sample file, and whenDropped resolves to ApiClient::localPackFolder(9).
    auto packRow = makeRow (pack (9, true, 0, 40));
    packRow->refreshDownloadTooltip();
    ResultRowInspector p (*packRow);
    EXPECT_EQ (p.fullPack().getTooltip(), "Full pack downloaded");
    EXPECT_TRUE (p.dragHandle().isVisible());
    EXPECT_TRUE (p.dragHandle().dragsFolders);
    EXPECT_EQ (p.dragHandle().fileProvider(), unpacked.getParentDirectory().getParentDirectory());
    const auto delivery = p.dragHandle().deliveryProvider ({});
    ASSERT_NE (delivery.whenDropped, nullptr);
    EXPECT_EQ (delivery.whenDropped().file, ApiClient::localPackFolder (9));
    EXPECT_TRUE (p.dragHandle().getTooltip().startsWith ("Drag the pack's unpacked sounds (pack-9-afro)")) << p.dragHandle().getTooltip();

    // Only the archive: shown as downloaded, but there is nothing to drag.
    ApiClient::localPackFolder (9).deleteRecursively();
    packRow->refreshDownloadTooltip();
    EXPECT_EQ (p.fullPack().getTooltip(), "Full pack downloaded");
    EXPECT_FALSE (p.dragHandle().isVisible());
}

// A pack row's download button reads Open and browses the pack. The 30-character publisher is cut
// short, with the full name in the tooltip, and the subtitle counts sounds in singular or plural.
TEST_F (ResultRowTest, PackPurchaseStatesAndPublisherCut)
{
    auto fresh = makeRow (pack (5, true, 0, 40));
    ResultRowInspector f (*fresh);
    EXPECT_EQ (f.fullPack().getTooltip(), "Download full pack") << "shown only once the download flow refreshes";
    EXPECT_EQ (f.download().getButtonText(), "Open");
    EXPECT_EQ (f.download().getTooltip(), "Browse sounds in this pack");
    EXPECT_EQ (f.publisher().getButtonText(), juce::String (juce::CharPointer_UTF8 ("A Publisher With \xe2\x80\xa6")));
    EXPECT_EQ (f.publisher().getTooltip(), "Browse samples by A Publisher With Thirty Chars.");
    EXPECT_EQ (f.subtitle().getText(), "40 sounds");
    EXPECT_EQ (ResultRowInspector (*makeRow (pack (6, false, 0, 1))).subtitle().getText(), "1 sound");

    // Each case maps ownership, purchased sample count, total count and the presence of
    // pack-5-afro.zip to the full-pack tooltip. Partial purchases quote both counts, and an owned
    // pack offers the archive until it exists.
    const struct
    {
        bool owned;
        int ownedSamples, samples;
        bool archive;
        const char* tooltip;
    } cases[] = {
        { false, 12, 40, false, "12 of 40 samples purchased - download the remaining pack" },
        { false, 1, 1, false, "1 of 1 sample purchased - download the remaining pack" },
        { false, 0, 40, false, "Download full pack" },
        { true, 0, 40, false, "All samples purchased - download the full pack archive" },
        { true, 0, 40, true, "Full pack downloaded" },
    };

    for (const auto& c : cases)
    {
        // The zip is written only in the last case and stays on disk, so every earlier case runs
        // without it.
        if (c.archive)
            putInDownloads ("pack-5-afro.zip");

        auto row = makeRow (pack (5, c.owned, c.ownedSamples, c.samples));
        row->refreshDownloadTooltip();
        EXPECT_EQ (ResultRowInspector (*row).fullPack().getTooltip(), c.tooltip);
    }

    auto s = makeRow (sample (3, false));
    // A sample's subtitle is its pack name and a separator, with the publisher in its own link.
    EXPECT_EQ (ResultRowInspector (*s).subtitle().getText(), "Afro House  /");
    EXPECT_EQ (ResultRowInspector (*s).publisher().getButtonText(), "Tovarine");
}

TEST_F (ResultRowTest, DownloadGlyphColours)
{
    // Renders the whole row and reports whether amber, white or accent appear anywhere in the
    // area, each within 8 per channel.
    const auto glyph = [] (ResultRow& row, juce::Rectangle<int> area)
    {
        const auto image = test::render (row);
        struct { bool amber = false, white = false, accent = false; } seen;
        seen.amber = test::anyPixel (image, area, [] (juce::Colour c) { return test::near (c, design::amber, 8); });
        seen.white = test::anyPixel (image, area, [] (juce::Colour c) { return test::near (c, design::white, 8); });
        seen.accent = test::anyPixel (image, area, [] (juce::Colour c) { return test::near (c, design::accent, 8); });
        return seen;
    };

    // Owned with no local file shows amber, unowned shows white, and owned with a local file shows
    // an accent check mark.
    auto ownedElsewhere = makeRow (sample (21, true));
    const auto a = glyph (*ownedElsewhere, ResultRowInspector (*ownedElsewhere).download().getBounds());
    EXPECT_TRUE (a.amber) << "purchased but not here";
    EXPECT_FALSE (a.white);

    auto unowned = makeRow (sample (22, false));
    const auto b = glyph (*unowned, ResultRowInspector (*unowned).download().getBounds());
    EXPECT_TRUE (b.white);
    EXPECT_FALSE (b.amber);

    putInDownloads ("23-loop.wav");
    auto ready = makeRow (sample (23, true));
    const auto c = glyph (*ready, ResultRowInspector (*ready).download().getBounds());
    EXPECT_TRUE (c.accent) << "check mark";
    EXPECT_FALSE (c.amber);

    auto partPack = makeRow (pack (6, false, 12, 40));
    const auto packArea = ResultRowInspector (*partPack).fullPack().getBounds();
    EXPECT_FALSE (glyph (*partPack, packArea).amber) << "a new pack row shows a white arrow";
    // A partly purchased pack's arrow turns amber only after refreshDownloadTooltip.
    partPack->refreshDownloadTooltip();
    EXPECT_TRUE (glyph (*partPack, packArea).amber);

    unowned->setDownloading (true);
    const auto B = ResultRowInspector (*unowned).download().getBounds();
    const auto busy = test::render (*unowned);
    // Centre of the button inset by 8 px across and 12 px down; for a width of 42, B.getX() + 8 +
    // 13 = B.getX() + 21, its midpoint.
    const int cx = B.getX() + 8 + (B.getWidth() - 16) / 2, cy = B.getY() + 12 + (B.getHeight() - 24) / 2;

    // Three accent dots 6 px apart, with transparent gaps between them such as at cx + 3.
    for (int dx : { -6, 0, 6 })
        EXPECT_TRUE (test::near (busy.getPixelAt (cx + dx, cy), design::accent, 40)) << dx;

    EXPECT_EQ (busy.getPixelAt (cx + 3, cy).getAlpha(), 0);
}

TEST_F (ResultRowTest, PlayingHoverAndKeyboardFills)
{
    auto row = makeRow (sample (1, false));
    ResultRowInspector r (*row);
    const auto at = [&] { return test::render (*row).getPixelAt (5, 31); };

    EXPECT_EQ (at().getAlpha(), 0);

    // Playing fills with the surface colour, flags the preview button and hands progress to the
    // waveform.
    row->setPlaybackState (true, 0.25);
    EXPECT_TRUE (test::near (at(), design::surface));
    EXPECT_TRUE (r.preview().playing);
    EXPECT_EQ (r.preview().getTitle(), "Pause preview");
    EXPECT_DOUBLE_EQ (r.waveform().progress, 0.25);

    // A progress of 3.0 reaches the waveform as 1.0.
    row->setPlaybackState (false, 3.0);
    EXPECT_DOUBLE_EQ (r.waveform().progress, 1.0);
    EXPECT_EQ (r.preview().getTitle(), "Play preview");

    row->hovered = true;
    EXPECT_TRUE (test::near (at(), design::midnight.darker (0.65f)));

    // In keyboard mode only the selected row is highlighted, whatever the mouse does.
    row->keyboardMode = true;
    EXPECT_EQ (at().getAlpha(), 0);
    row->keyboardSelected = true;
    row->hovered = false;
    EXPECT_TRUE (test::near (at(), design::midnight.darker (0.65f)));

    // The keyboard-selected row's play button gets a ring, sampled 3 px left of it at its vertical
    // centre.
    const auto ring = test::render (*row).getPixelAt (r.preview().getX() - 3, r.preview().getBounds().getCentreY());
    EXPECT_GT (ring.getGreen(), ring.getBlue() + 0x30) << "the play button's lime ring";
}

// At 739 px the waveform, duration and tempo columns hide and the key column stays left of the
// download button; at 740 px all return. The 32 px waveform sits at y = 15, centred in 62. The 42
// by 46 button sits 10 px from the right and (62 - 46) / 2 = 8 px from the top. At 1400 px the
// title stops at 440.
TEST_F (ResultRowTest, NarrowAndWideLayouts)
{
    auto row = makeRow (sample (1, false), 739);
    ResultRowInspector r (*row);
    EXPECT_FALSE (r.waveform().isVisible());
    EXPECT_FALSE (r.duration().isVisible());
    EXPECT_FALSE (r.bpm().isVisible());
    EXPECT_TRUE (r.key().isVisible());
    EXPECT_LE (r.key().getRight(), r.download().getX());

    row->setSize (740, 62);
    EXPECT_TRUE (r.waveform().isVisible());
    EXPECT_TRUE (r.duration().isVisible());
    EXPECT_TRUE (r.bpm().isVisible());
    EXPECT_GE (r.title().getWidth(), 248);
    EXPECT_EQ (r.waveform().getY(), 15);
    EXPECT_EQ (r.waveform().getHeight(), 32);
    EXPECT_LE (r.waveform().getRight(), r.duration().getX());
    EXPECT_LE (r.bpm().getRight(), r.download().getX());
    EXPECT_EQ (r.download().getBounds(), juce::Rectangle<int> (740 - 10 - 42, 8, 42, 46));

    row->setSize (1400, 62);
    EXPECT_LE (r.title().getWidth(), 440);

    // A pack row drops the key column and widens its button to 62 px.
    auto packRow = makeRow (pack (5, false, 0, 10), 739);
    EXPECT_FALSE (ResultRowInspector (*packRow).key().isVisible());
    EXPECT_EQ (ResultRowInspector (*packRow).download().getWidth(), 62);
}

// The rows shown before the first answer carry made-up sounds: nothing may act on them,
// not even when a real file of that id is on disk.
TEST_F (ResultRowTest, APlaceholderTakesNoClickKeyOrDrag)
{
    // An owned file first makes the handle visible, so its hiding below comes from setPlaceholder.
    putInDownloads ("2-Bass Loop.wav");
    auto row = makeRow (sample (2, true));
    ResultRowInspector r (*row);
    ASSERT_TRUE (r.dragHandle().isVisible());

    row->setPlaceholder();
    EXPECT_TRUE (row->isPlaceholder());
    EXPECT_FALSE (r.dragHandle().isVisible());
    EXPECT_EQ (r.download().fileProvider(), juce::File());
    EXPECT_EQ (r.dragHandle().fileProvider(), juce::File());

    // The pointer finds nothing of the row to press or drag...
    for (juce::Component* part : { static_cast<juce::Component*> (&r.preview()), static_cast<juce::Component*> (&r.download()),
                                    static_cast<juce::Component*> (&r.waveform()), static_cast<juce::Component*> (&r.publisher()),
                                    static_cast<juce::Component*> (&r.title()) })
        EXPECT_EQ (row->getComponentAt (part->getBounds().getCentre()), nullptr);

    // ...and keys, click messages or mouse events that reach its parts anyway do nothing.
    EXPECT_FALSE (row->keyPressed (juce::KeyPress (juce::KeyPress::downKey), row.get()));
    EXPECT_FALSE (row->getWantsKeyboardFocus());
    r.preview().triggerClick();
    r.download().triggerClick();
    r.publisher().triggerClick();
    r.parentPack().triggerClick();
    r.waveform().mouseDown (test::mouseEvent (r.waveform(), { 20.0f, 5.0f }, { 20.0f, 5.0f }));
    r.dragHandle().mouseDrag (test::mouseEvent (r.dragHandle(), { 300.0f, 30.0f }, { 200.0f, 30.0f }));
    // Lets the click messages posted by triggerClick run before the log is checked.
    test::runMessageLoopFor (50);
    EXPECT_TRUE (calls.log.empty()) << calls.log.front();
}

TEST_F (ResultRowTest, ReportsActionsThroughItsCallbacks)
{
    auto row = makeRow (sample (7, false));
    ResultRowInspector r (*row);

    // Up and down arrows navigate by -1 and +1 and are consumed; Shift-up and letter keys are not.
    EXPECT_TRUE (row->keyPressed (juce::KeyPress (juce::KeyPress::upKey), row.get()));
    EXPECT_TRUE (row->keyPressed (juce::KeyPress (juce::KeyPress::downKey), row.get()));
    EXPECT_FALSE (row->keyPressed (juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0), row.get()));
    EXPECT_FALSE (row->keyPressed (juce::KeyPress ('a'), row.get()));

    r.preview().onClick();
    r.publisher().onClick();
    r.parentPack().onClick();
    r.download().onClick();
    // A press at the waveform's right edge seeks to 1, the press x over the width.
    r.waveform().mouseDown (test::mouseEvent (r.waveform(), { (float) r.waveform().getWidth(), 5.0f }, { 0.0f, 5.0f }));

    EXPECT_EQ (calls.log, (std::vector<juce::String> { "navigate -1", "navigate 1", "toggle", "label Tovarine",
                                                       "open Afro House pack", "download 7", "seek 1" }));

    // Peaks are the record's values times 48, so 0.5 gives 24 and 1 gives 48; the silent record of
    // 0 and -0.5 gives none.
    EXPECT_EQ (r.waveform().peaks, (std::vector<float> { 24.0f, 48.0f, 12.0f, 36.0f }));
    auto silent = sample (8, false);
    silent.waveform = { 0.0f, -0.5f };
    EXPECT_TRUE (ResultRowInspector (*makeRow (silent)).waveform().peaks.empty());

    EXPECT_EQ (r.preview().getTitle(), "Play preview");
    EXPECT_EQ (r.preview().getDescription(), "Preview Bass Loop A Minor 01");
    EXPECT_EQ (r.parentPack().getTooltip(), "Open Afro House");
    EXPECT_EQ (r.title().getTooltip(), "Bass Loop A Minor 01");
}

} // namespace tovarine
