/*
 * Paints a white cross centred in the button, reaching 3 px from the centre each way, over a
 * rounded translucent backdrop.
 */
#include "ui/ClearFilterButton.h"

#include "design/TovarineLookAndFeel.h"

namespace tovarine
{

ClearFilterButton::ClearFilterButton() : juce::Button ("Clear filter")
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ClearFilterButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The backdrop shows on hover or keyboard focus, including focus on a child; its alpha is 0x33
    // while pressed and 0x1a otherwise.
    if (highlighted || hasKeyboardFocus (true))
    {
        g.setColour (design::white.withAlpha ((juce::uint8) (down ? 0x33 : 0x1a)));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    }

    const auto c = getLocalBounds().toFloat().getCentre();
    g.setColour (design::white);
    g.drawLine (c.x - 3.0f, c.y - 3.0f, c.x + 3.0f, c.y + 3.0f, 1.8f);
    g.drawLine (c.x - 3.0f, c.y + 3.0f, c.x + 3.0f, c.y - 3.0f, 1.8f);
}

} // namespace tovarine
