#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tovarine
{

// Starts an operating-system drag of one file with a drag image, from a mouse handler of
// sourceComponent (message thread). Returns true when a drag session began; then
// onFinished is called exactly once, on the message thread, with true only when a
// destination accepted the drop. Returns false (and never calls onFinished) when the
// component has no native window, the file is missing or a folder, or there is no
// window system to drag in.
bool beginNativeFileDrag (const juce::File& file,
                          const juce::Image& dragImage,
                          juce::Component& sourceComponent,
                          std::function<void (bool)> onFinished);

// What a drag of a file still being made (a render) learns when its drop is due.
struct DropFile
{
    bool ready = false; // false: still being made; the drop waits and asks again
    juce::File file;    // once ready: what the drop delivers; empty: nothing, the drag ends refused
};

// As above for a file that may not exist yet: `file` is where it will be. The drag starts
// at once (it must, from the press); when it is dropped on a destination that takes it,
// whenDropped is asked on the message thread, every few tens of milliseconds while it
// answers not ready, and the drop goes out once it is, carrying whatever file it names.
// The window stays responsive meanwhile. A drop that waits longer than maxDropWaitMs ends
// refused. The file may be a folder.
bool beginNativeFileDrag (const juce::File& file,
                          const juce::Image& dragImage,
                          juce::Component& sourceComponent,
                          std::function<void (bool)> onFinished,
                          std::function<DropFile()> whenDropped);

constexpr int maxDropWaitMs = 120000;

// The file as a percent-encoded "file://" URL, as drop targets expect it.
juce::String fileUrlForDrag (const juce::File& file);

// What the status texts call the desktop's file manager ("Finder" on macOS).
juce::String fileManagerName();

} // namespace tovarine
