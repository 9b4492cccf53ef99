#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tovarine
{

// The one palette every pixel the plug-in draws takes its colour from.
namespace design
{
inline const juce::Colour midnight { 0xff1b1e27 };
inline const juce::Colour surface { 0xff2d303e };
inline const juce::Colour white { 0xffffffff };
inline const juce::Colour grey1 { 0xffdedede };
inline const juce::Colour grey2 { 0xffababab };
inline const juce::Colour black { 0xff000000 };
inline const juce::Colour accent { 0xffb6ff00 };
inline const juce::Colour accentHover { 0xff82fc12 };
inline const juce::Colour amber { 0xffffb000 };
inline const juce::Colour danger { 0xfff32929 };
} // namespace design

// Draws the framework's widgets in the product's style and sets all text in
// the two embedded typefaces ("bold" always means the medium one).
class TovarineLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TovarineLookAndFeel();

    // Typefaces given explicitly; either may be null. Lets tests check the fallbacks.
    TovarineLookAndFeel (juce::Typeface::Ptr regular, juce::Typeface::Ptr medium);

    ~TovarineLookAndFeel() override;

    // The font factory for everything the program draws itself.
    juce::Font font (float size, bool medium) const;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    juce::Font getLabelFont (juce::Label& label) override;

    juce::Typeface::Ptr getRegularTypeface() const { return regularTypeface; }
    juce::Typeface::Ptr getMediumTypeface() const { return mediumTypeface; }

    // Builds a typeface from embedded TrueType bytes, or null when they are not a font.
    static juce::Typeface::Ptr loadTypeface (const void* data, size_t size);

private:
    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr mediumTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovarineLookAndFeel)
};

// Shared label set-up of the window, the sign-in panel and the result rows.
void configureLabel (juce::Label& label, float size, juce::Colour colour, bool medium);

} // namespace tovarine
