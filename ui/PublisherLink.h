#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tovarine
{

// A publisher's name drawn as a link; the row's click shows that label's samples.
class PublisherLink : public juce::TextButton
{
public:
    PublisherLink() = default;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PublisherLink)
};

} // namespace tovarine
