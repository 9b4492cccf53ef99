#include "design/TovarineLookAndFeel.h"

#include "BinaryData.h"

namespace tovarine
{

namespace
{
bool styleIsBold (const juce::String& style)
{
    return juce::StringArray::fromTokens (style, " -_", {}).contains ("bold", true);
}
} // namespace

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

TovarineLookAndFeel::TovarineLookAndFeel()
    : TovarineLookAndFeel (loadTypeface (BinaryData::RobotoRegular_ttf, (size_t) BinaryData::RobotoRegular_ttfSize),
                           loadTypeface (BinaryData::RobotoMedium_ttf, (size_t) BinaryData::RobotoMedium_ttfSize))
{
}

TovarineLookAndFeel::TovarineLookAndFeel (juce::Typeface::Ptr regular, juce::Typeface::Ptr medium)
    : regularTypeface (std::move (regular)), mediumTypeface (std::move (medium))
{
}

TovarineLookAndFeel::~TovarineLookAndFeel() = default;

juce::Font TovarineLookAndFeel::font (float size, bool medium) const
{
    auto typeface = medium && mediumTypeface != nullptr ? mediumTypeface : regularTypeface;

    if (typeface != nullptr)
        return juce::Font (typeface).withHeight (size);

    return juce::Font (size, medium ? juce::Font::bold : juce::Font::plain);
}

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
    return font (juce::jmin ((float) buttonHeight * 0.45f, 15.0f), true).boldened();
}

juce::Font TovarineLookAndFeel::getAlertWindowTitleFont() { return font (18.0f, true); }
juce::Font TovarineLookAndFeel::getAlertWindowMessageFont() { return font (16.0f, false); }
juce::Font TovarineLookAndFeel::getPopupMenuFont() { return font (14.0f, false); }
juce::Font TovarineLookAndFeel::getComboBoxFont (juce::ComboBox&) { return font (14.0f, true); }

juce::Font TovarineLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto labelFont = label.getFont();
    return font (labelFont.getHeight(), labelFont.isBold());
}

void configureLabel (juce::Label& label, float size, juce::Colour colour, bool medium)
{
    label.setColour (juce::Label::textColourId, colour);
    label.setFont (juce::Font (size, medium ? juce::Font::bold : juce::Font::plain));
    label.setInterceptsMouseClicks (false, false);
}

} // namespace tovarine
