/*
 * Draws a sample's peaks as a row of bars, 2 pixels wide every 3 pixels, by resampling the peaks
 * linearly onto as many bars as the width holds. Bars left of progress get a brighter overlay, and
 * a 1-pixel playhead marks the position. Pressing or dragging the mouse sets progress from the x
 * position and reports it through onSeek.
 */
#include "ui/WaveformView.h"

#include "design/TovarineLookAndFeel.h"

#include <cmath>

namespace tovarine
{

void WaveformView::mouseDown (const juce::MouseEvent& e)
{
    grabKeyboardFocus();
    mouseDrag (e);
}

void WaveformView::mouseDrag (const juce::MouseEvent& e)
{
    // Converts x to a fraction of the width, clamped to 0..1; jmax keeps a zero width from
    // dividing by zero. Example: x 50 in width 200 gives 0.25.
    const double p = juce::jlimit (0.0, 1.0, (double) e.x / (double) juce::jmax (getWidth(), 1));

    if (p != progress)
    {
        progress = p;
        repaint();
    }

    // onSeek fires on every drag event, even when progress did not change.
    if (onSeek)
        onSeek (progress);
}

void WaveformView::paint (juce::Graphics& g)
{
    if (peaks.empty())
        return;

    const int w = getWidth(), h = getHeight();
    // Example: w 200 gives 67 bars and a span of 200, so xScale is 1 and the last bar ends exactly
    // at the right edge.
    const int bars = juce::jmax (1, (w + 1) / 3);
    const int span = 3 * bars - 1;
    const float xScale = (float) w / (float) span;
    const float barWidth = (float) juce::jmin (w, 2);
    const float yScale = juce::jmin ((float) h / 48.0f, 1.0f);
    // Dividing by bars - 1 lets the first bar read peaks[0] and the last read peaks[last]; with
    // one bar, jmax avoids dividing by zero.
    const int steps = juce::jmax (1, bars - 1);
    const auto last = peaks.size() - 1;
    const float playedX = (float) (progress * w);
    // Bars are gathered and filled in two passes: one fill per colour is much cheaper
    // than a hundred small ones in the software renderer.
    juce::RectangleList<float> unplayedBars, playedBars;
    unplayedBars.ensureStorageAllocated (bars);

    for (int i = 0; i < bars; ++i)
    {
        // Example: 100 peaks and 67 bars put bar 33 at 99 * 33 / 66 = 49.5, which is halfway
        // between peaks[49] and peaks[50].
        const double pos = (double) last * (double) i / (double) steps;
        const auto k = juce::jmin ((size_t) pos, last);
        const auto next = juce::jmin (k + 1, last);
        const float value = (float) (peaks[k] + (peaks[next] - peaks[k]) * (pos - (double) k)) * yScale;
        // Silent stretches still draw a 1-pixel line, and no bar is taller than the view.
        const float barHeight = value < 1.0f ? 1.0f : juce::jmin ((float) h, value);
        const float x = 3.0f * (float) i * xScale;
        const float y = ((float) h - barHeight) / 2.0f;

        unplayedBars.addWithoutMerging ({ x, y, barWidth, barHeight });

        // A bar the playhead crosses gets an overlay only up to playedX.
        if (x < playedX)
            playedBars.addWithoutMerging ({ x, y, juce::jmin (playedX - x, barWidth), barHeight });
    }

    g.setColour (design::white.withAlpha ((juce::uint8) 0x47));
    g.fillRectList (unplayedBars);

    // Played bars lie over their unplayed fill, as if drawn bar by bar.
    g.setColour (design::white.withAlpha ((juce::uint8) 0x9e));
    g.fillRectList (playedBars);

    // The playhead is hidden at the very start and end.
    if (progress > 0.0 && progress < 1.0)
    {
        const int x = juce::jlimit (0, juce::jmax (0, w - 1), juce::roundToInt (progress * w));
        g.setColour (design::white.withAlpha ((juce::uint8) 0xe6));
        // Leaves 2 pixels free at the top and bottom; below 5 pixels of height nothing is drawn.
        g.fillRect (x, 2, 1, h < 5 ? 0 : h - 4);
    }
}

} // namespace tovarine
