/*
 * Paints a page-navigation button as a stroked chevron instead of its text: a translucent accent
 * pill on hover or press, the chevron pointing by `forward`, and a vertical bar past its tip when
 * `toEnd` is set.
 */
#include "ui/PageNavigationButton.h"

#include "design/TovarineLookAndFeel.h"

namespace tovarine
{

PageNavigationButton::PageNavigationButton (const juce::String& name, bool pointsForward, bool toEndOfList)
    : juce::TextButton (name), forward (pointsForward), toEnd (toEndOfList)
{
    setTitle (name + " page");
}

void PageNavigationButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (highlighted || down)
    {
        g.setColour (design::accent.withAlpha ((juce::uint8) (down ? 0x38 : 0x1f)));
        // The pill is inset 3 px sideways and 1 px vertically; jmax keeps its size at zero rather
        // than negative on a tiny button.
        g.fillRoundedRectangle (3.0f, 1.0f, (float) juce::jmax (0, getWidth() - 6), (float) juce::jmax (0, getHeight() - 2), 6.0f);
    }

    if (! isEnabled())
        g.setColour (design::white.withAlpha ((juce::uint8) 0x4c));
    else
        g.setColour (highlighted || down ? design::accent : design::white);

    const auto c = getLocalBounds().toFloat().getCentre();
    // Every x offset is multiplied by d, so the same points draw a right-pointing chevron when
    // forward and a mirrored one otherwise.
    const float d = forward ? 1.0f : -1.0f;
    const juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path chevron;
    chevron.startNewSubPath (c.x - 4.0f * d, c.y - 7.0f);
    chevron.lineTo (c.x + 4.0f * d, c.y);
    chevron.lineTo (c.x - 4.0f * d, c.y + 7.0f);

    if (toEnd)
    {
        // The bar stands 9 px out on the pointing side, 5 px beyond the chevron tip, and is 16 px
        // tall against the chevron's 14.
        chevron.startNewSubPath (c.x + 9.0f * d, c.y - 8.0f);
        chevron.lineTo (c.x + 9.0f * d, c.y + 8.0f);
    }

    g.strokePath (chevron, stroke);
}

} // namespace tovarine
