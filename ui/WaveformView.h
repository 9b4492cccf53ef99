#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace tovarine
{

// A sample's waveform overview with the played part and a playhead; clicking or
// dragging seeks. Message thread only.
class WaveformView : public juce::Component
{
public:
    WaveformView() = default;

    std::vector<float> peaks; // 0..48 per point, filled once by the row
    double progress = 0.0;    // 0..1
    std::function<void (double)> onSeek;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformView)
};

} // namespace tovarine
