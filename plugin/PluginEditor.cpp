/*
 * Builds the editor window: it installs the custom look and feel, loads the logo from embedded SVG
 * data, and paints a midnight background with the logo at the top left.
 */
#include "plugin/PluginEditor.h"

#include "BinaryData.h"

namespace tovarine
{

BridgeAudioProcessorEditor::BridgeAudioProcessorEditor (BridgeAudioProcessor& p)
    : AudioProcessorEditor (p), bridgeProcessor (p)
{
    setLookAndFeel (&lookAndFeel);
    logo = juce::Drawable::createFromImageData (BinaryData::logo_white_svg, (size_t) BinaryData::logo_white_svgSize);
    setResizable (true, true);
    // The window opens at 980 by 720 and can be resized anywhere from 560 by 620 up to 1400 by
    // 1000.
    setResizeLimits (560, 620, 1400, 1000);
    setSize (980, 720);
}

BridgeAudioProcessorEditor::~BridgeAudioProcessorEditor()
{
    // Detached before the lookAndFeel member is destroyed, so no component keeps pointing at it.
    setLookAndFeel (nullptr);
}

void BridgeAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (design::midnight);

    // A logo that failed to parse leaves just the background.
    if (logo != nullptr)
        logo->drawWithin (g, juce::Rectangle<float> (24.0f, 22.0f, 138.0f, 36.5f), juce::RectanglePlacement::xLeft, 1.0f);
}

void BridgeAudioProcessorEditor::resized() {}

} // namespace tovarine
