/*
 * Declares the editor window, which holds a reference to its processor and owns its look and feel
 * and the logo drawable.
 */
#pragma once

#include "design/TovarineLookAndFeel.h"
#include "plugin/PluginProcessor.h"

namespace tovarine
{

// The browser window.
class BridgeAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit BridgeAudioProcessorEditor (BridgeAudioProcessor& processor);
    ~BridgeAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    BridgeAudioProcessor& bridgeProcessor;
    TovarineLookAndFeel lookAndFeel;
    // Null when the embedded SVG could not be parsed.
    std::unique_ptr<juce::Drawable> logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgeAudioProcessorEditor)
};

} // namespace tovarine
