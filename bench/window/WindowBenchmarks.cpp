// The browser window's two latency goals: a search answer turned into a laid-out, painted
// 40-row list (one 33 ms timer tick), and a new window's construction to its first paint.

#include "window/PluginEditor.h"
#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>

namespace tovarine
{
struct EditorInspector
{
    // Delivers an answer as the search thread's posted message would, for the newest search.
    static void deliver (BridgeAudioProcessorEditor& e, SearchResponse response)
    {
        e.searching = true;
        e.applySearchResult (std::move (response), e.searchGeneration.load(), false, 0, 1);
    }
};
} // namespace tovarine

namespace
{
using Clock = std::chrono::steady_clock;

// A page as the catalogue answers it: 40 samples with waveforms, keys and tempi.
tovarine::SearchResponse fullPage()
{
    tovarine::SearchResponse response;
    response.ok = true;
    response.statusCode = 200;
    response.count = 3063;

    for (int i = 0; i < 40; ++i)
    {
        tovarine::Sound s;
        s.id = 1000 + i;
        s.title = "Hazy Percussion Loop " + juce::String (i);
        s.pack = "Deep Ambient Essentials";
        s.publisher = "Mossgrove";
        s.key = i % 3 == 0 ? "Eb min" : "A maj";
        s.bpm = 90 + i;
        s.duration = 4.5;
        s.isLoop = i % 4 != 0;
        s.packId = 7;
        s.waveform.resize (200);
        for (size_t k = 0; k < s.waveform.size(); ++k)
            s.waveform[k] = (float) ((k * 37 + (size_t) i) % 100) / 100.0f;
        response.results.push_back (std::move (s));
    }

    return response;
}

void paint (juce::Component& window)
{
    auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
    benchmark::DoNotOptimize (image.getPixelAt (1, 1));
}

struct ClosedService
{
    // Nothing answers: the window's own requests fail at once and change nothing measured.
    ClosedService() { setenv ("TOVARINE_SERVICE_URL", "http://127.0.0.1:9", 1); }
};

void answerToPaintedList (benchmark::State& state)
{
    ClosedService service;
    tovarine::BridgeAudioProcessor processor;
    tovarine::BridgeAudioProcessorEditor editor (processor);
    const auto page = fullPage();

    for (auto _ : state)
    {
        auto response = page;
        const auto start = Clock::now();
        tovarine::EditorInspector::deliver (editor, std::move (response));
        paint (editor);
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
    }
}
BENCHMARK (answerToPaintedList)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (60);

void constructionToFirstPaint (benchmark::State& state)
{
    ClosedService service;
    tovarine::BridgeAudioProcessor processor;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto editor = std::make_unique<tovarine::BridgeAudioProcessorEditor> (processor);
        paint (*editor);
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
        editor.reset();
    }
}
BENCHMARK (constructionToFirstPaint)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (30);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
