#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tovarine
{

// A key such as "F#m" or "Bb minor", with the accidentals set smaller; scaled down
// evenly when too wide, never clipped. Message thread only.
class MusicalKeyLabel : public juce::Label
{
public:
    MusicalKeyLabel() = default;

    void paint (juce::Graphics&) override;

    // The text as drawn: which characters use the smaller accidental font.
    static juce::AttributedString layoutText (const juce::String& text, const juce::Font& mainFont, juce::Colour colour);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MusicalKeyLabel)
};

} // namespace tovarine
