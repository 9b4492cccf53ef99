/*
 * Gives the product's widgets their look: the constructor loads two embedded typefaces and sets
 * the colour table, and the drawing overrides use those faces and the design colours. Every font
 * request goes through font() or getTypefaceForFont. These pick the medium face for medium or bold
 * text and the regular one otherwise, and fall back to the framework's default font when a face
 * failed to load. Components opt into alternate drawing through named properties: "activeFilter"
 * on buttons and combo boxes adds an accent ring, and "previewVolume" on a slider switches to a
 * plain volume bar. Long popup menus are parented to menuHost, a band kept inside the top-level
 * component.
 */
#include "design/TovarineLookAndFeel.h"

#include "BinaryData.h"

namespace tovarine
{

namespace
{
// Splits the style on spaces, hyphens and underscores and matches a whole token, ignoring case.
// "Semi-Bold" and "bold italic" count as bold; "Bolder" does not.
bool styleIsBold (const juce::String& style)
{
    return juce::StringArray::fromTokens (style, " -_", {}).contains ("bold", true);
}
} // namespace

// Accepts only data whose first four bytes, read big-endian, equal one of the three signatures
// below. Anything else, including a null pointer or fewer than 12 bytes, yields a null Ptr, which
// the font paths below treat as a missing face.
juce::Typeface::Ptr TovarineLookAndFeel::loadTypeface (const void* data, size_t size)
{
    // JUCE 7 on Linux crashes on bytes that are not a font rather than returning null.
    if (data == nullptr || size < 12)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto magic = juce::ByteOrder::bigEndianInt (bytes);
    const bool isSfnt = magic == 0x00010000 || magic == 0x74727565 /* true */ || magic == 0x4f54544f /* OTTO */;

    if (! isSfnt)
        return {};

    return juce::Typeface::createSystemTypefaceFor (data, size);
}

// Loads both faces from the binary resources. Either may come back null, and the object still
// works with that face replaced by a fallback.
TovarineLookAndFeel::TovarineLookAndFeel (bool customItems)
    : TovarineLookAndFeel (loadTypeface (BinaryData::LatoRegular_ttf, (size_t) BinaryData::LatoRegular_ttfSize),
                           loadTypeface (BinaryData::LatoMedium_ttf, (size_t) BinaryData::LatoMedium_ttfSize),
                           customItems)
{
}

TovarineLookAndFeel::TovarineLookAndFeel (juce::Typeface::Ptr regular, juce::Typeface::Ptr medium, bool customItems)
    : customPopupItems (customItems), regularTypeface (std::move (regular)), mediumTypeface (std::move (medium))
{
    using namespace design;
    // Design colours are bound to framework colour ids, so stock components that look these ids up
    // follow the scheme without per-component setColour calls.
    const std::pair<int, juce::Colour> colours[] = {
        { juce::ResizableWindow::backgroundColourId, midnight },
        { juce::AlertWindow::backgroundColourId, surface },
        { juce::AlertWindow::textColourId, white },
        { juce::AlertWindow::outlineColourId, grey2 },
        { juce::Label::textColourId, white },
        { juce::TextEditor::backgroundColourId, grey1 },
        { juce::TextEditor::textColourId, midnight },
        { juce::TextEditor::outlineColourId, grey1 },
        { juce::TextEditor::focusedOutlineColourId, accent },
        { juce::TextButton::buttonColourId, surface },
        { juce::TextButton::buttonOnColourId, accent },
        { juce::TextButton::textColourOffId, white },
        { juce::TextButton::textColourOnId, midnight },
        { juce::PopupMenu::backgroundColourId, surface },
        { juce::PopupMenu::textColourId, white },
        { juce::PopupMenu::highlightedBackgroundColourId, accent },
        { juce::PopupMenu::highlightedTextColourId, midnight },
    };

    for (const auto& [id, colour] : colours)
        setColour (id, colour);

    // The host itself lets clicks through, while its children, the menus placed in it, still
    // receive them.
    menuHost.setInterceptsMouseClicks (false, true);
}

TovarineLookAndFeel::~TovarineLookAndFeel() = default;

// Medium text uses the medium face when it loaded and the regular one otherwise. With neither face
// loaded, the framework's default font is used, with bold for medium.
juce::Font TovarineLookAndFeel::font (float size, bool medium) const
{
    auto typeface = medium && mediumTypeface != nullptr ? mediumTypeface : regularTypeface;

    if (typeface != nullptr)
        return juce::Font (typeface).withHeight (size);

    return juce::Font (size, medium ? juce::Font::bold : juce::Font::plain);
}

// Static form for callers that hold only a component. It uses font() when the component's
// look-and-feel is this class, otherwise the same default-font fallback.
juce::Font TovarineLookAndFeel::fontFor (juce::Component& component, float size, bool medium)
{
    if (auto* look = dynamic_cast<TovarineLookAndFeel*> (&component.getLookAndFeel()))
        return look->font (size, medium);

    return juce::Font (size, medium ? juce::Font::bold : juce::Font::plain);
}

// Maps an arbitrary font onto an embedded face while keeping its height, horizontal scale and
// kerning. The font comes back unchanged when no face resolves or when neither embedded face
// loaded.
juce::Font TovarineLookAndFeel::withEmbeddedTypeface (const juce::Font& f)
{
    // A font from font() keeps its typeface's own name and style ("Medium").
    const bool isOurMedium = mediumTypeface != nullptr && f.getTypefaceName() == mediumTypeface->getName()
                             && f.getTypefaceStyle() == mediumTypeface->getStyle();
    // A font that is not our medium face goes through getTypefaceForFont, so a bold style still
    // reaches the medium face.
    auto typeface = isOurMedium ? mediumTypeface : getTypefaceForFont (f);

    if (typeface == nullptr || (regularTypeface == nullptr && mediumTypeface == nullptr))
        return f;

    return juce::Font (typeface)
        .withHeight (f.getHeight())
        .withHorizontalScale (f.getHorizontalScale())
        .withExtraKerningFactor (f.getExtraKerningFactor());
}

juce::Font TovarineLookAndFeel::withEmbeddedTypeface (juce::Component& component, const juce::Font& f)
{
    if (auto* look = dynamic_cast<TovarineLookAndFeel*> (&component.getLookAndFeel()))
        return look->withEmbeddedTypeface (f);

    return f;
}

// Reads the component's "activeFilter" property; a component that never set it counts as inactive.
bool TovarineLookAndFeel::isActiveFilter (const juce::Component& component)
{
    return (bool) component.getProperties().getWithDefault ("activeFilter", false);
}

// Bold-styled fonts get the medium face and everything else the regular face; only when the
// regular face is missing does the framework choose. A bold font with no medium face therefore
// gets the regular face.
juce::Typeface::Ptr TovarineLookAndFeel::getTypefaceForFont (const juce::Font& f)
{
    if (styleIsBold (f.getTypefaceStyle()) && mediumTypeface != nullptr)
        return mediumTypeface;

    if (regularTypeface != nullptr)
        return regularTypeface;

    return LookAndFeel_V4::getTypefaceForFont (f);
}

juce::Font TovarineLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The font is 45 % of the button height, capped at 15: a 28 px button gets 12.6, a 40 px one
    // 15.
    return font (juce::jmin ((float) buttonHeight * 0.45f, 15.0f), true).boldened();
}

void TovarineLookAndFeel::drawActiveFilterRing (juce::Graphics& g, int width, int height) const
{
    // The ring is inset 2 px on each side, clamped at zero so a tiny component gets an empty
    // rectangle rather than a negative one. A wide faint stroke is drawn first and a thin solid
    // stroke over it, giving a glow around a crisp edge.
    const auto ring = juce::Rectangle<int> (2, 2, juce::jmax (width - 4, 0), juce::jmax (height - 4, 0)).toFloat();
    g.setColour (design::accent.withAlpha ((juce::uint8) 0x29));
    g.drawRoundedRectangle (ring, 8.0f, 5.0f);
    g.setColour (design::accent);
    g.drawRoundedRectangle (ring, 8.0f, 1.2f);
}

void TovarineLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                                bool mouseOver, bool down)
{
    const bool activeFilter = isActiveFilter (button);
    // An active filter always starts from midnight, whatever colour the button holds. Only a base
    // exactly equal to the accent counts as lime.
    const auto base = activeFilter ? design::midnight : backgroundColour;
    const bool lime = base == design::accent;
    auto colour = base;

    if (mouseOver)
        colour = lime ? design::accentHover : base.brighter (0.12f);

    // Pressing darkens whatever hover produced, so a plain button that is both hovered and pressed
    // is brightened 12 % and then darkened 8 %.
    if (down)
        colour = colour.darker (0.08f);

    const int w = button.getWidth(), h = button.getHeight();

    // The glow is drawn before the fill so the button body covers its inner part.
    if (mouseOver && lime)
        juce::DropShadow (design::accent.withAlpha ((juce::uint8) 0x73), 20, {})
            .drawForRectangle (g, { 2, 2, juce::jmax (w - 4, 0), juce::jmax (h - 4, 0) });

    // Invisible buttons (row overlays) cost nothing to paint.
    if (! colour.isTransparent())
    {
        g.setColour (colour);
        g.fillRoundedRectangle (0.0f, 0.0f, (float) w, (float) h, 8.0f);
    }

    // The ring goes on last, over the fill.
    if (activeFilter)
        drawActiveFilterRing (g, w, h);
}

void TovarineLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const int w = button.getWidth(), h = button.getHeight();

    if (isActiveFilter (button))
    {
        // The free 36 px on the right hold the filter's clear button.
        g.setFont (withEmbeddedTypeface (font (juce::jmin ((float) h * 0.45f, 15.0f), true).boldened()));
        g.setColour (button.findColour (juce::TextButton::textColourOffId));
        // The text starts at x = 5, is centred in a width of w - 36 and is kept to one line.
        g.drawFittedText (button.getButtonText(), 5, 2, juce::jmax (w - 36, 0), juce::jmax (h - 4, 0),
                          juce::Justification::centred, 1);
        return;
    }

    // The framework's text layout, with the font resolved to the embedded medium face.
    const auto buttonFont = getTextButtonFont (button, h);
    g.setFont (withEmbeddedTypeface (buttonFont));
    // Toggled buttons use the on text colour, and disabled ones draw at half alpha.
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // These are the same indents as the framework's stock layout. For a 120 × 32 button: font
    // 14.4, yIndent min(4, 10) = 4, cornerSize 16, fontHeight round(8.64) = 9 and side indents
    // min(9, 2 + 8) = 9. That leaves 102 px for up to two lines.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (h, w) / 2;
    const int fontHeight = juce::roundToInt (buttonFont.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = w - leftIndent - rightIndent;

    // A button too narrow for its indents draws no text at all.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, h - yIndent * 2,
                          juce::Justification::centred, 2);
}

// Fixed sizes, independent of the component; titles and combo boxes use the medium face.
juce::Font TovarineLookAndFeel::getAlertWindowTitleFont() { return font (18.0f, true); }
juce::Font TovarineLookAndFeel::getAlertWindowMessageFont() { return font (16.0f, false); }
juce::Font TovarineLookAndFeel::getPopupMenuFont() { return font (14.0f, false); }
juce::Font TovarineLookAndFeel::getComboBoxFont (juce::ComboBox&) { return font (14.0f, true); }

void TovarineLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Nothing is drawn when both outline ids are transparent. Otherwise the line uses the design
    // colours directly rather than those ids.
    if (editor.findColour (juce::TextEditor::outlineColourId).isTransparent()
        && editor.findColour (juce::TextEditor::focusedOutlineColourId).isTransparent())
        return;

    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // Focus on a child of the editor also counts, so the outline stays accented while its inner
    // component holds focus.
    const bool hasFocus = focused != nullptr && (focused == &editor || editor.isParentOf (focused));
    g.setColour (hasFocus ? design::accent : design::grey1);
    // The half-pixel inset centres the 1 px line on a pixel row so it is not smeared across two.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 4.0f, 1.0f);
}

void TovarineLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                             bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                             const juce::String& text, const juce::String& shortcutKeyText,
                                             const juce::Drawable* icon, const juce::Colour* textColour)
{
    // With customPopupItems false, items keep the framework's drawing; the rest of this method
    // runs only for the custom style.
    if (! customPopupItems)
    {
        LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text,
                                           shortcutKeyText, icon, textColour);
        return;
    }

    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    if (isSeparator)
    {
        g.setColour (design::grey2.withAlpha ((juce::uint8) 0x40));
        // Separators are a 1 px line inset 12 px at each end.
        g.fillRect (x + 12, y, juce::jmax (w - 24, 0), 1);
        return;
    }

    // Only enabled items show the hover highlight.
    if (isActive && isHighlighted)
    {
        g.setColour (design::white.withAlpha ((juce::uint8) 0x14));
        g.fillRoundedRectangle (juce::Rectangle<int> (x + 4, y + 1, juce::jmax (w - 8, 0), juce::jmax (h - 2, 0)).toFloat(), 4.0f);
    }

    // A 12 px box sits 10 px in from the left, vertically centred; disabled items draw it fainter.
    const auto box = juce::Rectangle<int> (x + 10, y + h / 2 - 6, 12, 12).toFloat();
    g.setColour (design::white.withAlpha ((juce::uint8) (isActive ? 0x8c : 0x33)));
    g.drawRoundedRectangle (box, 2.0f, 1.0f);

    // Ticked items fill the box with accent and stroke a three-point check mark in midnight over
    // it.
    if (isTicked)
    {
        g.setColour (design::accent);
        g.fillRoundedRectangle (box, 2.0f);

        juce::Path tick;
        tick.startNewSubPath (box.getX() + 3.0f, box.getY() + 6.0f);
        tick.lineTo (box.getX() + 5.0f, box.getY() + 8.0f);
        tick.lineTo (box.getX() + 9.0f, box.getY() + 3.0f);
        g.setColour (design::midnight);
        g.strokePath (tick, juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    g.setColour (isActive ? design::white : design::white.withAlpha ((juce::uint8) 0x66));
    g.setFont (font (14.0f, false));
    // Text starts at x + 28, past the box, and leaves 16 px on the right. Icons and shortcut text
    // are not drawn in this style.
    g.drawText (text, x + 28, y, juce::jmax (w - 44, 0), h, juce::Justification::centredLeft, true);

    // The submenu marker is one character drawn in the last 14 px.
    if (hasSubMenu)
        g.drawText (juce::String::charToString ((juce::juce_wchar) 0x203a), x + w - 14, y, 14, h,
                    juce::Justification::centred, false);
}

juce::Component* TovarineLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    // Without a target component, the framework chooses the parent.
    auto* target = options.getTargetComponent();

    if (target == nullptr)
        return nullptr;

    auto* top = target->getTopLevelComponent();

    // Combo boxes with at most 16 items open over the top-level component itself.
    if (auto* box = dynamic_cast<juce::ComboBox*> (target); box != nullptr && box->getNumItems() < 17)
        return top;

    // Long menus open in a band below their control, so the framework cannot place
    // them outside the plug-in window.
    const int bandHeight = juce::jmin (top->getHeight(), 576);
    const int targetBottom = top->getLocalArea (target, target->getLocalBounds()).getBottom();
    // The band's top is the control's bottom edge, pulled up so the band ends 8 px above the
    // window's bottom, and never higher than 8. In a 700 px window with the control ending at 300:
    // band 576, y = max(8, min(300, 132)) = 132, so the host spans 132 to 692.
    const int y = juce::jmax (8, juce::jmin (targetBottom, top->getHeight() - bandHeight + 8));

    menuHost.setVisible (true);

    // The one host is reused, and it is added to a top-level component only when it is not already
    // its child.
    if (menuHost.getParentComponent() != top)
        top->addChildComponent (menuHost);

    menuHost.setBounds (8, y, top->getWidth() - 16, bandHeight - 16);
    // The host is raised above its siblings without taking keyboard focus.
    menuHost.toFront (false);
    return &menuHost;
}

void TovarineLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                                        int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    auto colour = box.findColour (juce::ComboBox::backgroundColourId);

    // Hover or a press anywhere in the box, its children included, brightens the fill by 10 %.
    if (box.isMouseOver (true) || box.isMouseButtonDown (true))
        colour = colour.brighter (0.1f);

    if (isButtonDown)
        colour = colour.darker (0.08f);

    const auto bounds = juce::Rectangle<float> (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);
    g.setColour (colour);
    g.fillRoundedRectangle (bounds, 8.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (bounds, 8.0f, 1.0f);

    // An active filter shows its ring in place of the chevron.
    if (isActiveFilter (box))
    {
        drawActiveFilterRing (g, width, height);
        return;
    }

    // A 9 × 5 chevron is centred in the button area; for a 20 × 20 button at (100, 0) it starts at
    // (105.5, 7.5).
    const auto p = juce::Point<float> ((float) buttonX + (float) (buttonW - 9) / 2.0f,
                                       (float) buttonY + (float) (buttonH - 5) / 2.0f);
    juce::Path chevron;
    chevron.startNewSubPath (p);
    chevron.lineTo (p.x + 4.5f, p.y + 5.0f);
    chevron.lineTo (p.x + 9.0f, p.y);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.strokePath (chevron, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// One column with 32 px rows.
juce::PopupMenu::Options TovarineLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // Opens scrolled to the top with nothing pre-selected.
    return LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label)
        .withMaximumNumColumns (1)
        .withStandardItemHeight (32)
        .withItemThatMustBeVisible (box.getNumItems() > 0 ? box.getItemId (0) : 0)
        .withInitiallySelectedItem (0);
}

void TovarineLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                            float, float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Sliders with a "previewVolume" property get a 4 px bar filled up to the framework's
    // sliderPos and a 14 px white thumb.
    if ((bool) slider.getProperties().getWithDefault ("previewVolume", false))
    {
        const float cy = (float) y + (float) height / 2.0f;
        g.setColour (design::white.withAlpha ((juce::uint8) 0x38));
        g.fillRoundedRectangle ((float) x, cy - 2.0f, (float) width, 4.0f, 2.0f);
        g.setColour (design::white.withAlpha ((juce::uint8) 0xbf));
        g.fillRoundedRectangle ((float) x, cy - 2.0f, juce::jmax (sliderPos - (float) x, 0.0f), 4.0f, 2.0f);
        g.setColour (design::white);
        g.fillEllipse (sliderPos - 7.0f, cy - 7.0f, 14.0f, 14.0f);
        return;
    }

    // The tempo sliders place everything from the values, leaving room for their labels.
    const bool twoValue = style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal;
    const float left = (float) x + 38.0f;
    // The track starts 38 px in. Its right end leaves 38 px for a two-value slider's max label, or
    // 86 px for the single value's "N BPM" text.
    const float right = (float) (x + width - (twoValue ? 38 : 86));
    const auto range = slider.getRange();
    const auto positionOf = [&] (double v)
    {
        // A zero-length range uses a span of 1, avoiding a division by zero. With a 60–180 range
        // on a 938 px two-value slider at x 0, left is 38 and right 900, so 120 maps to 38 + 60 ×
        // 862 / 120 = 469.
        const auto span = range.getLength() > 0.0 ? range.getLength() : 1.0;
        return left + (float) ((v - range.getStart()) * (double) (right - left) / span);
    };
    const int cy = y + height / 2;

    g.setColour (design::white.withAlpha ((juce::uint8) 0x2e));
    g.fillRoundedRectangle (left, (float) cy - 2.0f, right - left, 4.0f, 2.0f);

    const float from = twoValue ? positionOf (slider.getMinValue()) : left;
    const float to = twoValue ? positionOf (slider.getMaxValue()) : positionOf (slider.getValue());
    g.setColour (design::accent);
    // The fill is at least 1 px wide, so it stays visible when both thumbs meet.
    g.fillRoundedRectangle (from, (float) cy - 2.0f, juce::jmax (to - from, 1.0f), 4.0f, 2.0f);

    const auto thumb = [&] (float px)
    {
        g.setColour (design::accent);
        g.fillEllipse (px - 7.0f, (float) cy - 7.0f, 14.0f, 14.0f);
        g.setColour (design::midnight);
        g.fillEllipse (px - 2.0f, (float) cy - 2.0f, 4.0f, 4.0f);
    };

    if (twoValue)
    {
        thumb (from);
        thumb (to);
    }
    else
    {
        thumb (to);
    }

    // Values are printed rounded to whole numbers, so 127.6 shows as 128.
    const auto rounded = [] (double v) { return juce::String ((juce::int64) std::round (v)); };
    g.setColour (design::white);
    g.setFont (font (15.0f, true));

    if (twoValue)
    {
        // Two-value labels sit in 34 px boxes at each end, inside the 38 px left for them.
        g.drawText (rounded (slider.getMinValue()), x, y, 34, height, juce::Justification::centredLeft, false);
        g.drawText (rounded (slider.getMaxValue()), x + width - 34, y, 34, height, juce::Justification::centredRight, false);
    }
    else
    {
        g.drawText (rounded (slider.getValue()) + " BPM", x + width - 76, y, 76, height,
                    juce::Justification::centredRight, false);
    }
}

void TovarineLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (design::white);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 6.0f);
    g.setColour (juce::Colour (0xff000000));
    g.setFont (font (13.0f, false));
    // Text is inset 8 px sideways and 4 px vertically and may take up to three lines.
    g.drawFittedText (text, 8, 4, width - 16, height - 8, juce::Justification::centred, 3);
}

void TovarineLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics& g, const juce::Path& path, juce::Image&)
{
    g.setColour (design::surface);
    // The framework's outline path is filled with its corners rounded to 4 px; the background
    // image is not used.
    g.fillPath (path.createPathWithRoundedCorners (4.0f));
}

juce::Font TovarineLookAndFeel::getLabelFont (juce::Label& label)
{
    // A combo box hands its label font(…, true), whose style reads "Medium", not bold.
    const auto labelFont = label.getFont();
    const bool isOurMedium = mediumTypeface != nullptr && labelFont.getTypefaceName() == mediumTypeface->getName()
                             && labelFont.getTypefaceStyle() == mediumTypeface->getStyle();
    // Labels always get one of the embedded faces via font(): medium when the label's font is bold
    // or already our medium face.
    return font (labelFont.getHeight(), labelFont.isBold() || isOurMedium);
}

// Sets a default-font size, with bold for medium. When the label draws through this look-and-feel,
// getLabelFont turns that bold flag into the medium face. Neither the label nor its children take
// mouse clicks.
void configureLabel (juce::Label& label, float size, juce::Colour colour, bool medium)
{
    label.setColour (juce::Label::textColourId, colour);
    label.setFont (juce::Font (size, medium ? juce::Font::bold : juce::Font::plain));
    label.setInterceptsMouseClicks (false, false);
}

} // namespace tovarine
