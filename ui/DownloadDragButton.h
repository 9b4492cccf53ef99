#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tovarine
{

// A sample's download button, which becomes a drag handle once the file is on disk; the
// same class serves as the invisible drag surface over the whole row. A click is a click
// (the row turns it into a download); moving 6 px with the button down starts a native
// file drag instead and is never a click. Message thread only.
class DownloadDragButton : public juce::TextButton
{
public:
    DownloadDragButton() = default;

    bool drawsNothing = false;
    std::function<bool (int, int)> hitTestFilter;
    // The file a drag would carry, or an empty file; unset: a plain text button.
    std::function<juce::File()> fileProvider;
    std::function<void()> onDragStarted;
    std::function<void (const juce::String&)> onStatus;
    bool dragStarted = false;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    // The 300 x 60 card that follows the pointer during a drag.
    juce::Image createDragImage (const juce::File& file);

    static constexpr int dragThreshold = 6;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadDragButton)
};

} // namespace tovarine
