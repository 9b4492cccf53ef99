/*
 * Render and input tests for the small controls: PreviewButton, WaveformView, MusicalKeyLabel,
 * PageNavigationButton and PitchDragButton. Drawing is checked by rendering a component to an
 * image and probing chosen pixels for colour or alpha. Input is checked by calling mouse and key
 * handlers directly with synthetic events and recording what each control reports through its
 * callback.
 */
#include "design/TovarineLookAndFeel.h"
#include "ui/MusicalKeyLabel.h"
#include "ui/PageNavigationButton.h"
#include "ui/PitchDragButton.h"
#include "ui/PreviewButton.h"
#include "ui/RenderSupport.h"
#include "ui/WaveformView.h"

#include <gtest/gtest.h>

namespace tovarine
{

using test::mouseEvent;
using test::near;
using test::render;

TEST (PreviewButton, DrawsPlayOrPauseOnTheDisc)
{
    PreviewButton button;
    button.setSize (30, 30);

    // On a 30 x 30 button the centre (15, 15) falls inside the play triangle, and (15, 5) falls on
    // the disc above it.
    const auto stopped = render (button);
    EXPECT_TRUE (near (stopped.getPixelAt (15, 15), design::midnight)) << "inside the triangle";
    EXPECT_TRUE (near (stopped.getPixelAt (15, 5), design::white));

    // Setting `playing` swaps the triangle for pause bars: the centre then shows the accent
    // between them, and x = 11 falls on the left bar.
    button.playing = true;
    const auto playing = render (button);
    EXPECT_TRUE (near (playing.getPixelAt (15, 15), design::accent)) << "between the pause bars";
    EXPECT_TRUE (near (playing.getPixelAt (11, 15), design::midnight)) << "left bar";
    // The corner stays transparent, so the disc is drawn round rather than filling its square.
    EXPECT_EQ (playing.getPixelAt (0, 0).getAlpha(), 0);
}

namespace
{
// Counts runs of non-transparent pixels along row y by counting each change from empty to filled.
// For example, alphas 0, 9, 9, 0, 9 give 2.
int countBars (const juce::Image& image, int y)
{
    int bars = 0;
    bool inBar = false;

    for (int x = 0; x < image.getWidth(); ++x)
    {
        const bool filled = image.getPixelAt (x, y).getAlpha() > 0;
        bars += filled && ! inBar ? 1 : 0;
        inBar = filled;
    }

    return bars;
}
} // namespace

TEST (WaveformView, DrawsOneBarPerThreePixelsWithThePlayedPartAndPlayhead)
{
    WaveformView view;
    view.peaks = { 10.0f, 10.0f, 10.0f };

    // The expected counts round up a partial last group of three pixels, for example 11 pixels
    // give 4 bars and 2 pixels give 1.
    for (const auto& [width, bars] : { std::pair { 299, 100 }, { 2, 1 }, { 11, 4 } })
    {
        view.setSize (width, 48);
        EXPECT_EQ (countBars (render (view), 24), bars) << "width " << width;
    }

    view.setSize (299, 48);
    view.progress = 0.5;
    const auto half = render (view);
    // At progress 0.5 on 299 pixels the boundary is near x = 150, so 147 lies in the played part
    // and 153 does not.
    EXPECT_GT (half.getPixelAt (147, 24).getAlpha(), half.getPixelAt (153, 24).getAlpha()) << "played bars are brighter";
    // Row 2 is probed for the playhead: it must be nearly opaque at the boundary and empty 10
    // pixels to the right.
    EXPECT_GT (half.getPixelAt (150, 2).getAlpha(), 0xe0) << "playhead";
    EXPECT_EQ (half.getPixelAt (160, 2).getAlpha(), 0);

    // At either end, progress 0 or 1 draws no playhead anywhere along row 2.
    for (double p : { 0.0, 1.0 })
    {
        view.progress = p;
        EXPECT_FALSE (test::anyPixel (render (view), { 0, 2, 299, 1 }, [] (juce::Colour c) { return c.getAlpha() > 0; }))
            << "no playhead at " << p;
    }

    view.peaks.clear();
    // With no peaks, nothing is drawn at all.
    EXPECT_FALSE (test::anyPixel (render (view), view.getLocalBounds(), [] (juce::Colour c) { return c.getAlpha() > 0; }));
}

TEST (WaveformView, ClickingAndDraggingSeeksWithinZeroToOne)
{
    WaveformView view;
    view.setSize (300, 40);
    std::vector<double> seeks;
    view.onSeek = [&] (double p) { seeks.push_back (p); };

    // Pressing at x = 150 of 300 seeks to 0.5.
    view.mouseDown (mouseEvent (view, { 150.0f, 20.0f }, { 150.0f, 20.0f }));
    // Positions outside the view are clamped: -5 gives 0.0, and both 300 and 900 give 1.0.
    view.mouseDrag (mouseEvent (view, { -5.0f, 20.0f }, { 150.0f, 20.0f }));
    view.mouseDrag (mouseEvent (view, { 300.0f, 20.0f }, { 150.0f, 20.0f }));
    view.mouseDrag (mouseEvent (view, { 900.0f, 20.0f }, { 150.0f, 20.0f }));

    EXPECT_EQ (seeks, (std::vector<double> { 0.5, 0.0, 1.0, 1.0 }));
    // The view's own progress follows the last seek.
    EXPECT_EQ (view.progress, 1.0);
}

namespace
{
// "1" for each character set in the smaller accidental font, "0" for the others.
juce::String smallCharacters (const juce::AttributedString& text)
{
    juce::String flags;

    for (int i = 0; i < text.getNumAttributes(); ++i)
    {
        const auto& attribute = text.getAttribute (i);
        // Each attribute marks its whole range with one flag. A height under 14 counts as small,
        // below the 16-point main font.
        flags << juce::String::repeatedString (attribute.font.getHeight() < 14.0f ? "1" : "0", attribute.range.getLength());
    }

    return flags;
}
} // namespace

TEST (MusicalKeyLabel, SetsAccidentalsSmaller)
{
    const juce::Font main (16.0f);
    const struct
    {
        const char* text;
        const char* small; // 1 where the character uses the accidental size
    } cases[] = {
        { "C#", "01" },
        { "Bb", "01" },
        { "Cb minor", "01000000" },
        { "bass", "0000" },
        { "Ab Eb", "01001" },
        { "hb", "00" },
    };

    // A "b" counts as an accidental only after a note letter, so "bass" and "hb" stay full size.
    // "Ab Eb" marks both flats.
    for (const auto& c : cases)
        EXPECT_EQ (smallCharacters (MusicalKeyLabel::layoutText (c.text, main, design::white)), juce::String (c.small)) << c.text;

    // CharPointer_UTF8 makes the escaped bytes a single character, so the flags run to 8
    // characters, with the second one small.
    EXPECT_EQ (smallCharacters (MusicalKeyLabel::layoutText (juce::CharPointer_UTF8 ("F\xe2\x99\xaf minor"), main, design::white)),
               "01000000");
}

TEST (MusicalKeyLabel, ShrinksATooWideKeyInsteadOfClipping)
{
    TovarineLookAndFeel look;
    MusicalKeyLabel label;
    label.setLookAndFeel (&look);
    label.setColour (juce::Label::textColourId, design::white);
    label.setText ("G#/Ab minor", juce::dontSendNotification);
    label.setSize (40, 30);

    const auto image = render (label);
    const auto inked = [&] (int x) { return test::anyPixel (image, { x, 0, 1, 30 }, [] (juce::Colour c) { return c.getAlpha() > 0x40; }); };
    // Ink at x = 3 and x = 36 but not at 0 or 39 means the text fills the 40-pixel label with a
    // margin, rather than running past its edges.
    EXPECT_TRUE (inked (3));
    EXPECT_TRUE (inked (36));
    EXPECT_FALSE (inked (0));
    EXPECT_FALSE (inked (39));
    label.setLookAndFeel (nullptr);
}

TEST (PageNavigationButton, IsNamedForAccessibilityAndDrawsItsChevron)
{
    PageNavigationButton last ("Last", true, true);
    EXPECT_EQ (last.getTitle(), "Last page");
    last.setSize (58, 30);

    const auto image = render (last);
    // Probes are offset from the centre of the 58 x 30 button: the end bar at +9, the chevron's
    // tip at +4, and nothing at -9.
    const auto c = juce::Point<int> (29, 15);
    EXPECT_TRUE (near (image.getPixelAt (c.x + 9, c.y), design::white, 10)) << "end bar";
    EXPECT_TRUE (near (image.getPixelAt (c.x + 4, c.y), design::white, 10)) << "chevron tip";
    EXPECT_EQ (image.getPixelAt (c.x - 9, c.y).getAlpha(), 0) << "no bar on the other side";

    last.setEnabled (false);
    // A disabled button draws its end bar faded, below 0x60 alpha.
    EXPECT_LT (render (last).getPixelAt (c.x + 9, c.y).getAlpha(), 0x60);
}

TEST (PitchDragButton, DragScrollKeysAndDoubleClick)
{
    PitchDragButton pitch;
    pitch.setSize (100, 30);
    pitch.setVisible (true);
    std::vector<int> reports;
    pitch.onPitchChange = [&] (int s) { reports.push_back (s); };

    // Each drag starts from the same point and ends at the same offset it dragged to, so the
    // change depends only on dy.
    const auto dragBy = [&] (float dy)
    {
        pitch.mouseDown (mouseEvent (pitch, { 50.0f, 15.0f }, { 50.0f, 15.0f }));
        pitch.mouseDrag (mouseEvent (pitch, { 50.0f, 15.0f + dy }, { 50.0f, 15.0f }));
        pitch.mouseUp (mouseEvent (pitch, { 50.0f, 15.0f + dy }, { 50.0f, 15.0f }, {}));
    };

    dragBy (-10.0f);
    // Ten pixels upwards raise the pitch by two semitones.
    EXPECT_EQ (pitch.semitones, 2);
    EXPECT_EQ (pitch.getButtonText(), "Pitch: +2");

    dragBy (-100.0f);
    // A 100-pixel drag is clamped to +12, and a 3-pixel drag changes nothing, so it is not
    // reported.
    EXPECT_EQ (pitch.semitones, 12);
    dragBy (-3.0f);
    EXPECT_EQ (reports, (std::vector<int> { 2, 12 })) << "no report without a change";

    dragBy (100.0f);
    EXPECT_EQ (pitch.getButtonText(), "Pitch: -12");

    reports.clear();
    // Left at -12 stays at -12 but still reports. Up and right then both raise the pitch by one
    // each.
    pitch.keyPressed (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_EQ (pitch.semitones, -12);
    pitch.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    pitch.keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_EQ (reports, (std::vector<int> { -12, -11, -10 })) << "keys always report";
    // An unhandled key returns false, so it can pass on to other components.
    EXPECT_FALSE (pitch.keyPressed (juce::KeyPress ('a')));

    reports.clear();
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    // A wheel movement up lowers the pitch to -9 here. With isReversed set, the same delta
    // raises... rather, steps it the other way, to -10 and then -11.
    pitch.mouseWheelMove (mouseEvent (pitch, { 50, 15 }, { 50, 15 }, {}), wheel);
    wheel.isReversed = true;
    pitch.mouseWheelMove (mouseEvent (pitch, { 50, 15 }, { 50, 15 }, {}), wheel);
    pitch.mouseWheelMove (mouseEvent (pitch, { 50, 15 }, { 50, 15 }, {}), wheel);
    wheel.deltaY = 0.0f;
    // A zero delta reports nothing.
    pitch.mouseWheelMove (mouseEvent (pitch, { 50, 15 }, { 50, 15 }, {}), wheel);
    EXPECT_EQ (reports, (std::vector<int> { -9, -10, -11 }));

    reports.clear();
    // Double-clicking resets to 0, and it reports again even when the pitch is already 0.
    pitch.mouseDoubleClick (mouseEvent (pitch, { 50, 15 }, { 50, 15 }, {}, 2));
    pitch.mouseDoubleClick (mouseEvent (pitch, { 50, 15 }, { 50, 15 }, {}, 2));
    EXPECT_EQ (reports, (std::vector<int> { 0, 0 })) << "a reset at 0 still reports";
    EXPECT_EQ (pitch.getButtonText(), "Pitch: 0");
}

} // namespace tovarine
