/*
 * Drives DownloadDragButton through its own mouse handlers using synthetic events. The tests check
 * where a click ends and a drag begins, and what the button reports through onStatus when a drag
 * cannot start. They also cover how it behaves with no fileProvider, plus its hit filter, blank
 * painting, drag image and tooltip. Each test gets a fresh fixture: SetUp makes a uniquely named
 * temp folder holding one small file and wires the three callbacks into a Press tally. TearDown
 * detaches the look-and-feel and deletes the folder.
 */
#include "design/TovarineLookAndFeel.h"
#include "ui/DownloadDragButton.h"
#include "ui/RenderSupport.h"

#include <gtest/gtest.h>

namespace tovarine
{

using test::mouseEvent;

namespace
{
// Tally of the button's callbacks; the fixture owns one, so every test starts from zero.
struct Press
{
    int clicks = 0;
    std::vector<juce::String> statuses;
    int dragStarts = 0;
};

// Press at (10, 10), move by dx, release: through the button's own handlers.
void pressMoveRelease (juce::TextButton& textButton, float dx)
{
    // Called through juce::Component, where the mouse handlers are public; virtual dispatch still
    // lands in the button's overrides.
    auto& button = static_cast<juce::Component&> (textButton);
    // The press is always at (10, 10), inside the 100 by 40 bounds, so dx alone is the travel.
    const juce::Point<float> down (10.0f, 10.0f), to (10.0f + dx, 10.0f);
    button.mouseDown (mouseEvent (button, down, down));
    button.mouseDrag (mouseEvent (button, to, down));
    button.mouseUp (mouseEvent (button, to, down, {}));
}
} // namespace

class DownloadDragButtonTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A folder of this process's own: test processes run side by side and each deletes its folder.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tovarine-dragbutton-" + juce::Uuid().toString());
        folder.createDirectory();
        sample = folder.getChildFile ("12-kick.wav");
        sample.replaceWithText ("RIFF");

        // Cleared again in TearDown, so the button keeps no pointer to look once the test ends.
        button.setLookAndFeel (&look);
        button.setBounds (0, 0, 100, 40);
        button.setVisible (true);
        button.onClick = [this] { ++press.clicks; };
        button.onStatus = [this] (const juce::String& s) { press.statuses.push_back (s); };
        button.onDragStarted = [this] { ++press.dragStarts; };
    }

    void TearDown() override
    {
        button.setLookAndFeel (nullptr);
        folder.deleteRecursively();
    }

    TovarineLookAndFeel look;
    DownloadDragButton button;
    Press press;
    juce::File folder, sample;
};

TEST_F (DownloadDragButtonTest, FivePixelsIsAClickSixIsADragThatNeverClicks)
{
    // With a real file, 5 px of travel still counts as a click while 6 px starts a drag, and that
    // press then never clicks, even on release.
    button.fileProvider = [this] { return sample; };

    pressMoveRelease (button, 5.0f);
    EXPECT_EQ (press.clicks, 1);
    EXPECT_TRUE (press.statuses.empty());
    EXPECT_FALSE (button.dragStarted);

    // Not on screen, so the native drag cannot begin: the button says so.
    pressMoveRelease (button, 6.0f);
    EXPECT_EQ (press.clicks, 1);
    EXPECT_TRUE (button.dragStarted);
    EXPECT_EQ (press.dragStarts, 1);
    EXPECT_EQ (press.statuses, (std::vector<juce::String> {
                                   "Could not start dragging. Click to reveal the file in the file manager and drag it from there." }));

    // A new press starts afresh.
    pressMoveRelease (button, 0.0f);
    EXPECT_EQ (press.clicks, 2);
    EXPECT_FALSE (button.dragStarted);
}

// An empty File and a directory are both refused before any drag begins, so onDragStarted never
// fires; the 20 px move still swallows the click.
TEST_F (DownloadDragButtonTest, DraggingWithoutAFileExplainsAndStartsNothing)
{
    button.fileProvider = [] { return juce::File(); };
    pressMoveRelease (button, 20.0f);
    EXPECT_EQ (press.clicks, 0);
    EXPECT_EQ (press.dragStarts, 0);
    EXPECT_EQ (press.statuses, (std::vector<juce::String> {
                                   "Click to download first, then drag into your DAW. Dragging does not spend credits." }));

    button.fileProvider = [this] { return folder; };
    pressMoveRelease (button, 20.0f);
    EXPECT_EQ (press.statuses.size(), 2u) << "a folder is not a file to drag";
    EXPECT_EQ (press.dragStarts, 0);
}

// With no fileProvider the button must match a plain juce::TextButton press for press, so after
// moves of 0, 5 and 30 px both click counts are equal.
TEST_F (DownloadDragButtonTest, WithoutAFileProviderItIsAPlainTextButton)
{
    juce::TextButton plain;
    plain.setBounds (0, 0, 100, 40);
    plain.setVisible (true);
    int plainClicks = 0;
    plain.onClick = [&] { ++plainClicks; };

    for (float dx : { 0.0f, 5.0f, 30.0f })
    {
        pressMoveRelease (button, dx);
        pressMoveRelease (plain, dx);
        EXPECT_EQ (press.clicks, plainClicks) << dx;
    }

    EXPECT_TRUE (press.statuses.empty());
}

TEST_F (DownloadDragButtonTest, HitTestFilterInvisibleSurfaceAndDragImage)
{
    // Points left of x = 50 are refused, so (10, 10) misses and (60, 10) hits.
    button.hitTestFilter = [] (int x, int) { return x >= 50; };
    EXPECT_FALSE (button.hitTest (10, 10));
    EXPECT_TRUE (button.hitTest (60, 10));

    button.drawsNothing = true;
    EXPECT_FALSE (test::anyPixel (test::render (button), button.getLocalBounds(), [] (juce::Colour c) { return c.getAlpha() > 0; }));

    // The drag image is a fixed 300 by 60 card with a near-opaque surface fill, a green outline at
    // the top edge, a transparent top-left corner and the file name in white from x = 44.
    const auto image = button.createDragImage (sample);
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 300, 60));
    EXPECT_TRUE (test::near (image.getPixelAt (293, 30), design::surface.withAlpha ((juce::uint8) 0xf5))) << "the card, right of the text";
    EXPECT_GT (image.getPixelAt (150, 1).getGreen(), 0xa0) << "lime outline";
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_TRUE (test::anyPixel (image, { 44, 9, 100, 22 }, [] (juce::Colour c) { return c.getRed() > 0xe0 && c.getBlue() > 0xe0; }))
        << "the file name in white";

    button.fileProvider = [this] { return sample; };
    button.mouseEnter (mouseEvent (button, { 60, 10 }, { 60, 10 }, {}));
    EXPECT_EQ (button.getTooltip(), "Drag and drop to DAW");
}

} // namespace tovarine
