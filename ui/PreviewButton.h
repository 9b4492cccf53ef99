#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tovarine
{

// The row's round play / pause button. Message thread only.
class PreviewButton : public juce::Button
{
public:
    PreviewButton();

    // Written by the owning row; shows the pause glyph when true.
    bool playing = false;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewButton)
};

} // namespace tovarine
