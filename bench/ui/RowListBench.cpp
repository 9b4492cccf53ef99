// A full page of results as the window shows it: 40 rows, 980 px wide, 62 high with a
// 4 px gap. The window repaints from a 33 ms timer, so a full repaint should stay well
// under 8 ms.
#include "design/TovarineLookAndFeel.h"
#include "ui/ResultRow.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace tovarine;

namespace
{
constexpr int rowCount = 40, rowWidth = 980, rowHeight = 62, rowPitch = 66;

struct RowList
{
    RowList()
    {
        content.setLookAndFeel (&look);

        for (int i = 0; i < rowCount; ++i)
        {
            Sound s;
            s.id = i + 1;
            s.title = "Bass Loop A Minor " + juce::String (i + 1) + " with a reasonably long title";
            s.pack = "Afro House Essentials";
            s.publisher = "Tovarine";
            s.key = i % 3 == 0 ? "F#m" : "Bb minor";
            s.bpm = 120.0 + i;
            s.duration = 8.0 + i;
            s.isPack = i % 10 == 9;
            s.sampleCount = 40;
            s.packId = 7;

            for (int k = 0; k < 200; ++k)
                s.waveform.push_back ((float) std::abs (std::sin (k * 0.17 + i)));

            rows.push_back (std::make_unique<ResultRow> (std::move (s), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
            content.addAndMakeVisible (*rows.back());
        }

        rows[3]->setPlaybackState (true, 0.4);
        rows[5]->hovered = true;
        content.setSize (rowWidth, rowCount * rowPitch);
    }

    ~RowList()
    {
        rows.clear();
        content.setLookAndFeel (nullptr);
    }

    void layOut()
    {
        for (int i = 0; i < rowCount; ++i)
            rows[(size_t) i]->setBounds (0, i * rowPitch, rowWidth, rowHeight);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    TovarineLookAndFeel look;
    juce::Component content;
    std::vector<std::unique_ptr<ResultRow>> rows;
};

void paintFullList (benchmark::State& state)
{
    RowList list;
    list.layOut();
    juce::Image image (juce::Image::ARGB, rowWidth, rowCount * rowPitch, true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (design::midnight);
        list.content.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
}

void layOutFullList (benchmark::State& state)
{
    RowList list;
    int width = rowWidth;

    for (auto _ : state)
    {
        // Alternate widths so every pass really moves the children.
        width = width == rowWidth ? rowWidth - 1 : rowWidth;

        for (int i = 0; i < rowCount; ++i)
            list.rows[(size_t) i]->setBounds (0, i * rowPitch, width, rowHeight);
    }
}

// The background fill alone, to tell the rows' share of a full repaint.
void fillBackgroundOnly (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Image image (juce::Image::ARGB, rowWidth, rowCount * rowPitch, true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (design::midnight);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
}

// One of the window's visible screenfuls: about 9 rows in a 600 px list.
void paintVisibleRows (benchmark::State& state)
{
    RowList list;
    list.layOut();
    juce::Image image (juce::Image::ARGB, rowWidth, 600, true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (design::midnight);
        list.content.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
}
} // namespace

BENCHMARK (paintFullList)->Unit (benchmark::kMillisecond);
BENCHMARK (fillBackgroundOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (layOutFullList)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintVisibleRows)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
