/*
 * Renders TovarineLookAndFeel's drawing methods into images with the shared draw helper and checks
 * sampled pixels against the design colours with near, which takes an optional tolerance. Each
 * test builds a real JUCE component (button, slider, combo box, menu, editor, call-out box) only
 * to hand the look the state it reads. Each component given the look with setLookAndFeel is set
 * back to nullptr before the test ends.
 */
#include "design/TovarineLookAndFeel.h"
#include "ui/RenderSupport.h"

#include <gtest/gtest.h>

namespace tovarine
{

using test::draw;
using test::near;

class LookAndFeelDrawing : public testing::Test
{
protected:
    // The look under test. Each TEST_F gets a new fixture, so state kept inside the look, such as
    // its menu host, starts afresh in every test.
    TovarineLookAndFeel look;
};

TEST_F (LookAndFeelDrawing, ButtonBackgroundFollowsStateAndFilterRing)
{
    juce::TextButton button ("Genre: House");
    button.setSize (120, 32);
    button.setLookAndFeel (&look);

    // Each case pairs a base colour and mouse state with the colour expected at the centre.
    // Hovering over the accent swaps it for accentHover, while hovering over any other base
    // brightens it by 0.12. Pressing darkens by 0.08 the hover colour, or the base when the mouse
    // is not over.
    const struct
    {
        juce::Colour base;
        bool over, down;
        juce::Colour expectedCentre;
    } cases[] = {
        { design::accent, false, false, design::accent },
        { design::accent, true, false, design::accentHover },
        { design::accent, true, true, design::accentHover.darker (0.08f) },
        { design::surface, true, false, design::surface.brighter (0.12f) },
        { design::surface, false, true, design::surface.darker (0.08f) },
    };

    for (const auto& c : cases)
    {
        const auto image = draw (120, 32, [&] (auto& g) { look.drawButtonBackground (g, button, c.base, c.over, c.down); });
        // The streamed base colour and flags identify which case failed.
        EXPECT_TRUE (near (image.getPixelAt (60, 16), c.expectedCentre)) << c.base.toString() << c.over << c.down;
    }

    // Inactive: a plain fill, no ring. Active: midnight with the lime ring at the inset edge.
    const auto plain = draw (120, 32, [&] (auto& g) { look.drawButtonBackground (g, button, design::surface, false, false); });
    // Pixel (2, 16) is where the active style draws its ring. The plain background shows only its
    // fill there.
    EXPECT_TRUE (near (plain.getPixelAt (2, 16), design::surface));

    // The "activeFilter" property switches to the filter style. The checks then read the midnight
    // fill far from the edge and the ring near it.
    button.getProperties().set ("activeFilter", true);
    const auto active = draw (120, 32, [&] (auto& g) { look.drawButtonBackground (g, button, design::surface, false, false); });
    EXPECT_TRUE (near (active.getPixelAt (100, 16), design::midnight));
    const auto ring = active.getPixelAt (2, 16);
    // The ring is tested by channel shape, strong green well above blue, rather than by an exact
    // colour, which leaves room for antialiasing at the edge.
    EXPECT_GT (ring.getGreen(), 0xb0) << ring.toString();
    EXPECT_GT (ring.getGreen(), ring.getBlue() + 0x60) << ring.toString();
    // Detaching means no component still refers to the look when the fixture deletes it.
    button.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelDrawing, LimeButtonUnderTheMouseGlows)
{
    juce::TextButton button;
    button.setSize (100, 30);
    const auto image = draw (140, 70, [&] (auto& g)
    {
        // The origin at (20, 20) leaves a 20 px margin round the 100 x 30 button, so anything
        // drawn outside the button's bounds lands in the image.
        g.setOrigin (20, 20);
        look.drawButtonBackground (g, button, design::accent, true, false);
    });
    const auto outside = image.getPixelAt (10, 35); // 10 px left of the button
    EXPECT_GT (outside.getAlpha(), 0) << "glow";
    // The same draw with the surface base leaves that pixel fully transparent, so only the accent
    // base glows.
    EXPECT_EQ (draw (140, 70, [&] (auto& g)
               {
                   g.setOrigin (20, 20);
                   look.drawButtonBackground (g, button, design::surface, true, false);
               }).getPixelAt (10, 35).getAlpha(),
               0);
}

TEST_F (LookAndFeelDrawing, TextButtonTextRendersInTheMediumTypeface)
{
    juce::TextButton button ("Sounds");
    button.setSize (90, 40);
    button.setLookAndFeel (&look);
    // White text colour, so the look's output can match the white reference drawings below.
    button.setColour (juce::TextButton::textColourOffId, design::white);

    const auto viaLook = draw (90, 40, [&] (auto& g) { look.drawButtonText (g, button, false, false); });

    // Draws "Sounds" directly with a given font at the framework's placement, giving a reference
    // to compare pixel for pixel with the look's output.
    const auto drawnWith = [&] (const juce::Font& f)
    {
        return draw (90, 40, [&] (auto& g)
        {
            g.setFont (f);
            g.setColour (design::white);
            // The framework's text placement for a 90 x 40 button at a 15 px font.
            g.drawFittedText ("Sounds", 9, 4, 72, 32, juce::Justification::centred, 2);
        });
    };

    // Exact comparison: a single differing pixel fails. Both images are 90 x 40.
    const auto isSame = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    // The look's text matches the medium font at 15 px and differs from the regular one, so the
    // check tells the two faces apart.
    EXPECT_TRUE (isSame (viaLook, drawnWith (look.font (15.0f, true))));
    EXPECT_FALSE (isSame (viaLook, drawnWith (look.font (15.0f, false))));

    // A combo box's text is medium too: its label carries font (14, true).
    juce::ComboBox box;
    box.setLookAndFeel (&look);
    juce::Label comboLabel;
    // The label takes the combo box's font, and getLabelFont must resolve it to the medium
    // typeface pointer.
    comboLabel.setFont (look.getComboBoxFont (box));
    EXPECT_EQ (look.getLabelFont (comboLabel).getTypefacePtr(), look.getMediumTypeface());
    box.setLookAndFeel (nullptr);

    // A style-only bold font resolves to the medium face too.
    EXPECT_EQ (look.withEmbeddedTypeface (juce::Font (13.0f, juce::Font::bold)).getTypefacePtr(), look.getMediumTypeface());
    // withEmbeddedTypeface maps a font onto one of the look's embedded faces. A bold style or the
    // look's medium font gives the medium face, and a plain font gives the regular face.
    EXPECT_EQ (look.withEmbeddedTypeface (look.font (13.0f, true)).getTypefacePtr(), look.getMediumTypeface());
    EXPECT_EQ (look.withEmbeddedTypeface (juce::Font (13.0f)).getTypefacePtr(), look.getRegularTypeface());
    button.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelDrawing, MenuItemsHaveCheckBoxesUnlessTheFrameworkDrawsThem)
{
    const juce::Rectangle<int> area (0, 0, 200, 32);
    // Draws one 200 x 32 item titled "House" with the given active and ticked flags. It is not a
    // separator, not highlighted and has no submenu, shortcut, icon or text colour.
    const auto item = [&] (TovarineLookAndFeel& lf, bool active, bool ticked)
    {
        return draw (200, 32, [&] (auto& g) { lf.drawPopupMenuItem (g, area, false, active, false, ticked, false, "House", {}, nullptr, nullptr); });
    };

    // Box B = (10, 10, 12, 12); (12, 12) lies inside it, off the tick.
    EXPECT_TRUE (near (item (look, true, true).getPixelAt (12, 12), design::accent));
    // The tolerance of 60 allows for the antialiased tick stroke that passes through (15, 17).
    EXPECT_TRUE (near (item (look, true, true).getPixelAt (15, 17), design::midnight, 60)) << "the tick";
    // Unticked, the box area stays fully transparent.
    EXPECT_EQ (item (look, true, false).getPixelAt (12, 12).getAlpha(), 0);

    // Highest alpha in x 28..79, y 8..23, right of the box. This measures text opacity without
    // depending on glyph shapes.
    const auto textAlpha = [] (const juce::Image& image)
    {
        int most = 0;
        for (int x = 28; x < 80; ++x)
            for (int y = 8; y < 24; ++y)
                most = juce::jmax (most, (int) image.getPixelAt (x, y).getAlpha());
        return most;
    };
    EXPECT_GT (textAlpha (item (look, true, false)), 0xf0);
    // 0x66 is 102, and 102 / 255 is 40 %. The 3 allows for rounding.
    EXPECT_NEAR (textAlpha (item (look, false, false)), 0x66, 3) << "disabled text at 40 %";

    // A separator item in area (0, 4, 200, 9). Its line at y 4 crosses the middle but stops short
    // of x 5.
    const auto separator = draw (200, 9, [&] (auto& g) { look.drawPopupMenuItem (g, { 0, 4, 200, 9 }, true, true, false, false, false, {}, {}, nullptr, nullptr); });
    EXPECT_TRUE (near (separator.getPixelAt (100, 4), design::grey2.withAlpha ((juce::uint8) 0x40)));
    EXPECT_EQ (separator.getPixelAt (5, 4).getAlpha(), 0);

    // Built with false, the look does not paint the accent box for a ticked item.
    TovarineLookAndFeel framework (false);
    EXPECT_FALSE (near (item (framework, true, true).getPixelAt (12, 12), design::accent));
}

TEST_F (LookAndFeelDrawing, LongMenusOpenInABandInsideTheWindow)
{
    // A 900 x 700 parent gives the menu host a window to fit its band into.
    juce::Component window;
    window.setSize (900, 700);
    juce::ComboBox box;
    juce::TextButton multiChoice;
    window.addAndMakeVisible (box);
    window.addAndMakeVisible (multiChoice);
    box.setBounds (100, 100, 150, 30);
    multiChoice.setBounds (300, 650, 150, 30);

    // With sixteen items the menu's parent is the box's window. With no target component there is
    // no parent (nullptr).
    for (int i = 1; i <= 16; ++i)
        box.addItem ("Item " + juce::String (i), i);

    EXPECT_EQ (look.getParentComponentForMenuOptions (juce::PopupMenu::Options().withTargetComponent (&box)), &window);
    EXPECT_EQ (look.getParentComponentForMenuOptions ({}), nullptr);

    // From seventeen items the menu host is used instead, placed inside the window. Its width 884
    // is 900 minus 8 px each side, and its top 130 is the box's bottom (100 + 30).
    box.addItem ("Item 17", 17);
    EXPECT_EQ (look.getParentComponentForMenuOptions (juce::PopupMenu::Options().withTargetComponent (&box)), &look.getMenuHost());
    EXPECT_EQ (look.getMenuHost().getParentComponent(), &window);
    EXPECT_EQ (look.getMenuHost().getBounds(), juce::Rectangle<int> (8, 130, 884, 560));

    // Below a control near the bottom, the band is held inside the window.
    look.getParentComponentForMenuOptions (juce::PopupMenu::Options().withTargetComponent (&multiChoice));
    // For the button at y 650 the band keeps its 560 height but starts at 132. That way 132 + 560
    // = 692 leaves the same 8 px margin above the window's bottom edge (700 - 8).
    EXPECT_EQ (look.getMenuHost().getBounds(), juce::Rectangle<int> (8, 132, 884, 560));
    // The host ignores clicks on itself but passes them to its children, so clicks outside the
    // menu fall through to the window.
    bool self = true, children = false;
    look.getMenuHost().getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_TRUE (children);

    // The box's first child is used as its label. The options must give 32 px items in a single
    // column, with item 1 kept visible.
    const auto options = look.getOptionsForComboBoxPopupMenu (box, *static_cast<juce::Label*> (box.getChildComponent (0)));
    EXPECT_EQ (options.getStandardItemHeight(), 32);
    EXPECT_EQ (options.getMaximumNumColumns(), 1);
    EXPECT_EQ (options.getItemThatMustBeVisible(), 1);
}

TEST_F (LookAndFeelDrawing, VolumeAndTempoSliders)
{
    // The "previewVolume" property selects the volume style. A slider position of 100 in a 200 px
    // width puts the thumb at mid width.
    juce::Slider volume;
    volume.getProperties().set ("previewVolume", true);
    const auto v = draw (200, 20, [&] (auto& g) { look.drawLinearSlider (g, 0, 0, 200, 20, 100.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, volume); });
    EXPECT_TRUE (near (v.getPixelAt (100, 4), design::white)) << "thumb";
    // Left of the thumb, the level (white at 0xbf) lies over the track (white at 0x38). To the
    // right only the track shows, and nothing is drawn at y 4 away from the thumb.
    EXPECT_TRUE (near (v.getPixelAt (50, 10), design::white.withAlpha ((juce::uint8) 0x38).overlaidWith (design::white.withAlpha ((juce::uint8) 0xbf))))
        << "level over the track";
    EXPECT_TRUE (near (v.getPixelAt (150, 10), design::white.withAlpha ((juce::uint8) 0x38)));
    EXPECT_EQ (v.getPixelAt (150, 4).getAlpha(), 0);

    // Exact tempo: track from 38 to width - 86, value label " BPM" on the right only.
    juce::Slider exact (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    exact.setRange (40.0, 250.0, 1.0);
    exact.setValue (120.0);
    const auto e = draw (400, 30, [&] (auto& g) { look.drawLinearSlider (g, 0, 0, 400, 30, 0.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, exact); });
    // The track spans 38 to 400 - 86 = 314, so value 120 on the 40..250 range gives 38 + 80 * 276
    // / 210 = 38 + 105 = 143 in integer division.
    const int thumbX = 38 + (120 - 40) * (400 - 86 - 38) / 210;
    EXPECT_TRUE (near (e.getPixelAt (thumbX, 15), design::midnight, 40)) << "thumb dot";
    EXPECT_TRUE (near (e.getPixelAt (thumbX, 10), design::accent));
    // Counts fairly opaque, light pixels as label text, so the checks find the BPM text by region
    // rather than by exact glyphs.
    const auto whiteText = [] (juce::Colour c) { return c.getAlpha() > 0x80 && c.getRed() > 0xc0 && c.getBlue() > 0xc0; };
    // The single-value slider has its label in the right 76 px only, with no text in the left 36
    // px.
    EXPECT_TRUE (test::anyPixel (e, { 324, 0, 76, 30 }, whiteText));
    EXPECT_FALSE (test::anyPixel (e, { 0, 0, 36, 30 }, whiteText));

    // The two-value range shows text at both ends instead: in the left 34 px and in the right 34
    // px.
    juce::Slider range (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox);
    range.setRange (40.0, 250.0, 1.0);
    range.setMinAndMaxValues (90.0, 120.0);
    const auto r = draw (400, 30, [&] (auto& g) { look.drawLinearSlider (g, 0, 0, 400, 30, 0.0f, 0.0f, 0.0f, juce::Slider::TwoValueHorizontal, range); });
    EXPECT_TRUE (test::anyPixel (r, { 0, 0, 34, 30 }, whiteText));
    EXPECT_TRUE (test::anyPixel (r, { 366, 0, 34, 30 }, whiteText));
}

TEST_F (LookAndFeelDrawing, TooltipTextEditorOutlineAndCallOut)
{
    // The tooltip has a white fill at (4, 15) and dark text (red below 0x40) somewhere in its
    // inner area.
    const auto tip = draw (120, 30, [&] (auto& g) { look.drawTooltip (g, "Drag and drop to DAW", 120, 30); });
    EXPECT_TRUE (near (tip.getPixelAt (4, 15), design::white));
    EXPECT_TRUE (test::anyPixel (tip, { 8, 4, 104, 22 }, [] (juce::Colour c) { return c.getRed() < 0x40; }));

    juce::TextEditor editor;
    editor.setSize (100, 30);
    editor.setLookAndFeel (&look);
    const auto outline = draw (100, 30, [&] (auto& g) { look.drawTextEditorOutline (g, 100, 30, editor); });
    // The outline lies along row 0 and is grey1 while the editor is unfocused.
    EXPECT_TRUE (near (outline.getPixelAt (50, 0), design::grey1)) << "unfocused";

    // With both outline colours transparent nothing shows, so the look takes the outline colour
    // from the editor.
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    EXPECT_EQ (draw (100, 30, [&] (auto& g) { look.drawTextEditorOutline (g, 100, 30, editor); }).getPixelAt (50, 0).getAlpha(), 0);
    editor.setLookAndFeel (nullptr);

    juce::Path arrowBox;
    arrowBox.addRectangle (0.0f, 0.0f, 50.0f, 40.0f);
    juce::Image cached;
    juce::Component content, parent;
    content.setSize (20, 20);
    parent.setSize (300, 300);
    // The call-out box is built around a content component and a parent only so the draw call has
    // a box to take. The path covers the full 50 x 40 image.
    juce::CallOutBox box (content, { 100, 100, 10, 10 }, &parent);
    const auto callOut = draw (50, 40, [&] (auto& g) { look.drawCallOutBoxBackground (box, g, arrowBox, cached); });
    EXPECT_TRUE (near (callOut.getPixelAt (25, 20), design::surface));
    // A corner pixel below half alpha shows that the background's corners are rounded.
    EXPECT_LT (callOut.getPixelAt (0, 0).getAlpha(), 0x80) << "rounded corner";
}

} // namespace tovarine
