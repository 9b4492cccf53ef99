/*
 * Paints a filled disc, accent when hovered or playing and white otherwise, with a midnight glyph
 * sized from the disc: two pause bars while `playing`, a play triangle otherwise.
 */
#include "ui/PreviewButton.h"

#include "design/TovarineLookAndFeel.h"

namespace tovarine
{

PreviewButton::PreviewButton() : juce::Button ("Preview") {}

void PreviewButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto colour = highlighted || playing ? design::accent : design::white;
    // Pressing shrinks the disc by one more pixel on every side.
    const float inset = down ? 2.0f : 1.0f;
    const auto disc = getLocalBounds().toFloat().reduced (inset);

    g.setColour (colour);
    g.fillEllipse (disc);

    const float d = disc.getWidth();
    const float dh = disc.getHeight();
    const auto c = disc.getCentre();
    g.setColour (design::midnight);

    if (playing)
    {
        const float barWidth = 0.13f * d, barHeight = 0.38f * dh;
        const float top = c.y - 0.5f * barHeight;
        // Each bar is 0.13 of the width; placed 0.35 and 1.35 bar widths from centre, they sit
        // symmetrically with a 0.7-bar gap.
        g.fillRoundedRectangle (c.x - 1.35f * barWidth, top, barWidth, barHeight, 1.0f);
        g.fillRoundedRectangle (c.x + 0.35f * barWidth, top, barWidth, barHeight, 1.0f);
    }
    else
    {
        const float f = 0.19f * d;
        juce::Path triangle;
        // The back edge sits 0.55 f left of centre and the tip f right of it.
        triangle.addTriangle (c.x - 0.55f * f, c.y - f, c.x + f, c.y, c.x - 0.55f * f, c.y + f);
        g.fillPath (triangle);
    }
}

} // namespace tovarine
