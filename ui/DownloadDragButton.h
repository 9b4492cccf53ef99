#pragma once

#include "platform/NativeFileDrag.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tovarine
{

// What a drag delivers in place of the plain file (a render of it as heard, a pack's
// unpacked folder): the file the drop names, possibly still being made, and the words that
// go with it. An empty file: the plain file goes.
struct DragDelivery
{
    juce::File file;
    std::function<DropFile()> whenDropped; // set: asked when the drop is due (the file may be a folder)
    juce::String startedStatus;            // shown when the drag starts
    std::function<juce::String (bool accepted)> finishedStatus; // shown when it ends
};

// A sample's download button, which becomes a drag handle once the file is on disk; the
// same class serves as the invisible drag surface over the whole row. A click is a click
// (the row turns it into a download); moving 6 px with the button down starts a native
// file drag instead and is never a click. Message thread only.
class DownloadDragButton : public juce::TextButton
{
public:
    DownloadDragButton() = default;

    bool drawsNothing = false;
    // A folder from fileProvider drags too (a pack's unpacked sounds); otherwise only a file.
    bool dragsFolders = false;
    std::function<bool (int, int)> hitTestFilter;
    // The file a drag would carry, or an empty file; unset: a plain text button.
    std::function<juce::File()> fileProvider;
    // Asked when a drag of fileProvider's file starts, with the keys held then; its delivery,
    // when it names a file, goes instead.
    std::function<DragDelivery (juce::ModifierKeys)> deliveryProvider;
    // The tooltip while the file is here; unset or empty: "Drag and drop to DAW".
    std::function<juce::String()> dragTooltip;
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

    // What the tooltip says while the file is here.
    juce::String tooltipForFile() const;

    static constexpr int dragThreshold = 6;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadDragButton)
};

} // namespace tovarine
