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

// The file as a percent-encoded "file://" URL, as drop targets expect it.
juce::String fileUrlForDrag (const juce::File& file);

// What the status texts call the desktop's file manager ("Finder" on macOS).
juce::String fileManagerName();

} // namespace tovarine
