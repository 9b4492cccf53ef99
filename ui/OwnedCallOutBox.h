#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tovarine
{

// A pop-up panel in a call-out box on the desktop that belongs to the control or window
// that opened it: it closes when that owner goes, so it never outlives the look-and-feel
// it draws with or the control its content acts on. A click outside or Escape hides it, as
// for any call-out box. Message thread only.
class OwnedCallOutBox
{
public:
    OwnedCallOutBox() = default;
    ~OwnedCallOutBox();

    // Shows the content pointing at `screenArea`, replacing one shown before. Nothing is
    // shown where there is no screen to show it on.
    void show (std::unique_ptr<juce::Component> content, juce::Rectangle<int> screenArea, juce::LookAndFeel& lookAndFeel);
    void close();

    bool isShowing() const;
    juce::CallOutBox* getBox() const noexcept { return box.get(); }

private:
    std::unique_ptr<juce::Component> content;
    std::unique_ptr<juce::CallOutBox> box;

    JUCE_DECLARE_NON_COPYABLE (OwnedCallOutBox)
};

} // namespace tovarine
