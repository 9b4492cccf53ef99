#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tovarine
{

// A hyperlink whose click opens its address through the desktop piece (platform/DesktopOpen),
// never through the framework's own browser launch, which hands the address to a shell.
class BrowserLink : public juce::HyperlinkButton
{
public:
    using juce::HyperlinkButton::HyperlinkButton;

protected:
    void clicked() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrowserLink)
};

} // namespace tovarine
