#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tovarine
{

// First / previous / next / last page: a chevron, with a bar for the to-end buttons.
class PageNavigationButton : public juce::TextButton
{
public:
    PageNavigationButton (const juce::String& name, bool pointsForward, bool toEnd);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    const bool forward, toEnd;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageNavigationButton)
};

} // namespace tovarine
