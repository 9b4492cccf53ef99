/*
 * Draws the button text left-aligned at size 14 with no background, white when hovered or focused,
 * grey otherwise.
 */
#include "ui/PublisherLink.h"

#include "design/TovarineLookAndFeel.h"

namespace tovarine
{

void PublisherLink::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    g.setColour (highlighted || hasKeyboardFocus (true) ? design::white : design::grey2);
    g.setFont (TovarineLookAndFeel::fontFor (*this, 14.0f, false));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centredLeft, true);
}

} // namespace tovarine
