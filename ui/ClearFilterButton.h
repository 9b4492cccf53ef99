#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tovarine
{

// The small cross inside an active filter control that clears that filter.
class ClearFilterButton : public juce::Button
{
public:
    ClearFilterButton();

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClearFilterButton)
};

} // namespace tovarine
