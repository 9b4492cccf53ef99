/*
 * Draws a key name with its sharp and flat signs in a smaller font, scaled down to fit the label's
 * width and centred both ways. layoutText builds the styled text and paint lays it out, scales and
 * places it.
 */
#include "ui/MusicalKeyLabel.h"

#include "design/TovarineLookAndFeel.h"

namespace tovarine
{

juce::AttributedString MusicalKeyLabel::layoutText (const juce::String& text, const juce::Font& mainFont, juce::Colour colour)
{
    const auto symbolFont = mainFont.withHeight (12.0f);
    juce::AttributedString attributed;
    juce::juce_wchar previous = 0;
    bool first = true;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // The sharp sign, U+266D and U+266F count as accidentals, and so does a "b" that follows a
        // letter A to G and is not first: the "b" of "Bb" shrinks, but a leading "b" does not.
        const bool accidental = c == '#' || c == 0x266d || c == 0x266f
                                || (c == 'b' && ! first && previous >= 'A' && previous <= 'G');
        attributed.append (juce::String::charToString (c), accidental ? symbolFont : mainFont, colour);
        previous = c;
        first = false;
    }

    return attributed;
}

void MusicalKeyLabel::paint (juce::Graphics& g)
{
    auto mainFont = dynamic_cast<TovarineLookAndFeel*> (&getLookAndFeel()) != nullptr
                        ? TovarineLookAndFeel::fontFor (*this, 16.0f, true)
                        : getFont().withHeight (16.0f);

    juce::TextLayout layout;
    // A 1000 px wide layout keeps ordinary key names on one line before scaling.
    layout.createLayout (layoutText (getText(), mainFont, findColour (juce::Label::textColourId)), 1000.0f);

    const float available = juce::jmax ((float) getWidth() - 4.0f, 0.0078125f);
    const float layoutWidth = layout.getWidth();
    // Scale never exceeds 1: a 120 px layout in a 64 px label has 60 px available, giving scale
    // 0.5 and left = 30 + 2 - 30 = 2.
    const float scale = juce::jmin (available / juce::jmax (layoutWidth, 1.0f), 1.0f);
    const float left = available / 2.0f + 2.0f - layoutWidth * scale / 2.0f;
    const float top = (float) juce::jmax (getHeight(), 0) / 2.0f - layout.getHeight() * scale / 2.0f;

    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::scale (scale).translated (left, top));
    layout.draw (g, { 0.0f, 0.0f, layoutWidth, layout.getHeight() });
}

} // namespace tovarine
