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
    // customPopupItems: draw pop-up menu items with check boxes (the window's look);
    // false leaves them to the framework (the sign-in panel's look).
    explicit TovarineLookAndFeel (bool customPopupItems = true);

    // Typefaces given explicitly; either may be null. Lets tests check the fallbacks.
    TovarineLookAndFeel (juce::Typeface::Ptr regular, juce::Typeface::Ptr medium, bool customPopupItems = true);

    ~TovarineLookAndFeel() override;

    // The font factory for everything the program draws itself.
    juce::Font font (float size, bool medium) const;

    // font() of the component's look-and-feel, or a framework font of that size
    // when the component does not use this look.
    static juce::Font fontFor (juce::Component& component, float size, bool medium);

    // The same font carrying the embedded typeface it should render in. The framework
    // resolves a font without a typeface (every font with a style flag set) through the
    // default look-and-feel, which knows nothing of the embedded pair.
    juce::Font withEmbeddedTypeface (const juce::Font& font);
    static juce::Font withEmbeddedTypeface (juce::Component& component, const juce::Font& font);

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool mouseOver, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool mouseOver, bool down) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options& options) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label& label) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;

    // A control whose filter is set carries this property (drawn with the lime ring).
    static bool isActiveFilter (const juce::Component& component);

    // The band that hosts long menus inside the plug-in window (visible once one opened).
    juce::Component& getMenuHost() noexcept { return menuHost; }

    juce::Typeface::Ptr getRegularTypeface() const { return regularTypeface; }
    juce::Typeface::Ptr getMediumTypeface() const { return mediumTypeface; }

    // Builds a typeface from embedded TrueType bytes, or null when they are not a font.
    static juce::Typeface::Ptr loadTypeface (const void* data, size_t size);

private:
    void drawActiveFilterRing (juce::Graphics&, int width, int height) const;

    const bool customPopupItems;
    juce::Component menuHost;
    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr mediumTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovarineLookAndFeel)
};

// Shared label set-up of the window, the sign-in panel and the result rows.
void configureLabel (juce::Label& label, float size, juce::Colour colour, bool medium);

} // namespace tovarine
