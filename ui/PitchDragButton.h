#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tovarine
{

// The window's preview transposition: drag (4 px a semitone, up raises), scroll,
// arrow keys or double-click to reset; always within -12..+12. Message thread only.
class PitchDragButton : public juce::TextButton
{
public:
    PitchDragButton();

    std::function<void (int)> onPitchChange;
    int semitones = 0;
    int dragStartSemitones = 0;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    void setSemitones (int value, bool reportEvenIfUnchanged);
    void updateText();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchDragButton)
};

} // namespace tovarine
