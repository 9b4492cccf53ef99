#pragma once

#include "ui/OwnedCallOutBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tovarine
{

// The key filter: one tonic ("1" = C ... "12" = B) and one quality ("1" major, "2" minor
// or "atonal"), chosen in a piano-like pop-up panel. Message thread only.
class KeyFilterButton : public juce::TextButton
{
public:
    KeyFilterButton();

    juce::String tonic;
    juce::String quality;
    std::function<void()> onChange; // after every change made in the pop-up

    void refresh();

    // The pop-up's content: twelve notes, Major, Minor, Atonal and "Clear key", in that order.
    std::unique_ptr<juce::Component> createKeyPanel();

    // What a click on the panel's button at this index does to the key (then refresh);
    // the panel reports the change. False for an index that is no button.
    bool applyPanelChoice (int index);

    static const juce::StringArray noteNames;

    // The pop-up, while it is open; it closes with the button.
    const OwnedCallOutBox& getKeyPanelBox() const noexcept { return keyPanelBox; }

private:
    void showKeyPanel();

    OwnedCallOutBox keyPanelBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyFilterButton)
};

// A round toggle of the key panel; its tooltip is its text.
class KeyNoteButton : public juce::Button
{
public:
    explicit KeyNoteButton (const juce::String& text);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyNoteButton)
};

} // namespace tovarine
