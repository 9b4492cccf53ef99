#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tovarine
{

// The framework's Windows windows paint only when the display reports a vertical blank. Where
// the system reports none (displays the graphics interface does not drive, some remote and
// virtual ones, Wine), every repaint would wait forever: the window would show its first
// picture and never change. Kept by a window, this paints what is waiting, in every window of
// the plug-in, whenever that window's display has been silent for a while. Other systems paint
// without it; there it does nothing. Message thread.
class RepaintFallback
{
public:
    explicit RepaintFallback (juce::Component& window);
    ~RepaintFallback();

private:
    struct Watch;
    std::unique_ptr<Watch> watch;

    JUCE_DECLARE_NON_COPYABLE (RepaintFallback)
};

} // namespace tovarine
