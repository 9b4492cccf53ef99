/*
 * Checks that TovarineLookAndFeel loads its two embedded faces as one family in two styles. font()
 * and getTypefaceForFont send bold requests to the medium face and everything else to the regular
 * face. With faces missing, it falls back first to the regular face and then to the system
 * sans-serif font. The framework font overrides and configureLabel go through the same routing.
 */
#include "design/TovarineLookAndFeel.h"

#include <gtest/gtest.h>

namespace tovarine
{

class Fonts : public testing::Test
{
protected:
    TovarineLookAndFeel embedded;
};

// A medium request must keep the requested height, and both faces must share a family name while
// differing in style.
TEST_F (Fonts, EmbeddedTypefacesLoadAsTheRegularAndMediumPair)
{
    ASSERT_NE (embedded.getRegularTypeface(), nullptr);
    ASSERT_NE (embedded.getMediumTypeface(), nullptr);
    EXPECT_EQ (embedded.getRegularTypeface()->getName(), embedded.getMediumTypeface()->getName());
    EXPECT_NE (embedded.getRegularTypeface()->getStyle(), embedded.getMediumTypeface()->getStyle());

    const auto medium = embedded.font (13.0f, true);
    EXPECT_EQ (medium.getTypefacePtr(), embedded.getMediumTypeface());
    EXPECT_FLOAT_EQ (medium.getHeight(), 13.0f);
    EXPECT_EQ (embedded.font (13.0f, false).getTypefacePtr(), embedded.getRegularTypeface());
}

// With only a regular face, bold requests get that face without synthesised bold. With no faces at
// all, the default sans-serif font carries the bold flag instead.
TEST_F (Fonts, MissingTypefacesFallBack)
{
    TovarineLookAndFeel regularOnly (embedded.getRegularTypeface(), nullptr);
    EXPECT_EQ (regularOnly.font (14.0f, true).getTypefacePtr(), embedded.getRegularTypeface());
    EXPECT_FALSE (regularOnly.font (14.0f, true).isBold());

    TovarineLookAndFeel none (nullptr, nullptr);
    const auto fallback = none.font (14.0f, true);
    EXPECT_TRUE (fallback.isBold());
    EXPECT_EQ (fallback.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FLOAT_EQ (fallback.getHeight(), 14.0f);
    EXPECT_FALSE (none.font (14.0f, false).isBold());
}

// Only a whole word "Bold", in any letter case, selects the medium face. "Boldface" and
// "SemiBolder" contain the letters but not the word, so they stay regular.
TEST_F (Fonts, FrameworkFontsAreRoutedByWholeWordBoldStyle)
{
    const struct
    {
        const char* style;
        bool medium;
    } cases[] = {
        { "Bold Italic", true },
        { "Bold", true },
        { "bold", true },
        { "Regular", false },
        { "Italic", false },
        { "Boldface", false },
        { "SemiBolder", false },
    };

    for (const auto& c : cases)
    {
        const juce::Font f ("Any Family", c.style, 14.0f);
        const auto expected = c.medium ? embedded.getMediumTypeface() : embedded.getRegularTypeface();
        EXPECT_EQ (embedded.getTypefaceForFont (f), expected) << c.style;
    }

    TovarineLookAndFeel regularOnly (embedded.getRegularTypeface(), nullptr);
    EXPECT_EQ (regularOnly.getTypefaceForFont (juce::Font ("Any", "Bold", 14.0f)), embedded.getRegularTypeface());
}

// The button font heights pinned here are 15 for a 40-pixel button and 9 for a 20-pixel one. The
// font must also be bold so that it routes to the medium face.
TEST_F (Fonts, OverridesUseTheFontFactory)
{
    juce::TextButton button;
    const auto buttonFont = embedded.getTextButtonFont (button, 40);
    EXPECT_FLOAT_EQ (buttonFont.getHeight(), 15.0f);
    EXPECT_TRUE (buttonFont.isBold());
    EXPECT_FLOAT_EQ (embedded.getTextButtonFont (button, 20).getHeight(), 9.0f);
    EXPECT_EQ (embedded.getTypefaceForFont (buttonFont), embedded.getMediumTypeface());

    EXPECT_FLOAT_EQ (embedded.getAlertWindowTitleFont().getHeight(), 18.0f);
    EXPECT_EQ (embedded.getAlertWindowTitleFont().getTypefacePtr(), embedded.getMediumTypeface());
    EXPECT_EQ (embedded.getPopupMenuFont().getTypefacePtr(), embedded.getRegularTypeface());
}

// The label must ignore mouse clicks for itself and its children, and painting it must use the
// medium face at the height passed in.
TEST_F (Fonts, ConfigureLabelMakesAMouseTransparentLabelInTheEmbeddedFace)
{
    juce::Label label;
    label.setLookAndFeel (&embedded);
    configureLabel (label, 16.0f, design::white, true);

    bool self = true, children = true;
    label.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), design::white);

    const auto painted = embedded.getLabelFont (label);
    EXPECT_EQ (painted.getTypefacePtr(), embedded.getMediumTypeface());
    EXPECT_FLOAT_EQ (painted.getHeight(), 16.0f);
    // Detaches the fixture's look-and-feel before the label is destroyed.
    label.setLookAndFeel (nullptr);
}

// HTML text, a null pointer with no length, and four bytes too short to be a font must each give
// nullptr rather than a typeface.
TEST_F (Fonts, InvalidFontBytesGiveNoTypeface)
{
    const char notAFont[] = "<html>definitely not a font</html>";
    EXPECT_EQ (TovarineLookAndFeel::loadTypeface (notAFont, sizeof (notAFont)), nullptr);
    EXPECT_EQ (TovarineLookAndFeel::loadTypeface (nullptr, 0), nullptr);
    EXPECT_EQ (TovarineLookAndFeel::loadTypeface ("\0\1\0\0", 4), nullptr);
}

} // namespace tovarine
