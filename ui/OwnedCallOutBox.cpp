#include "ui/OwnedCallOutBox.h"

namespace tovarine
{

OwnedCallOutBox::~OwnedCallOutBox()
{
    close();
}

void OwnedCallOutBox::show (std::unique_ptr<juce::Component> newContent, juce::Rectangle<int> screenArea,
                            juce::LookAndFeel& lookAndFeel)
{
    close();

    if (newContent == nullptr || juce::Desktop::getInstance().getDisplays().getDisplayForRect (screenArea) == nullptr)
        return;

    content = std::move (newContent);
    box = std::make_unique<juce::CallOutBox> (*content, screenArea, nullptr);
    box->setLookAndFeel (&lookAndFeel);
    box->setVisible (true);
    // Modal, so that a click elsewhere dismisses it; dismissed, it only hides, and goes here.
    box->enterModalState (true, nullptr, false);
}

void OwnedCallOutBox::close()
{
    if (box != nullptr)
    {
        box->exitModalState (0);
        box->setLookAndFeel (nullptr);
    }

    // The box shows the content, so it goes first.
    box.reset();
    content.reset();
}

bool OwnedCallOutBox::isShowing() const
{
    return box != nullptr && box->isVisible();
}

} // namespace tovarine
