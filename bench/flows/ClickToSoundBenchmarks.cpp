// Click-to-sound: from togglePreview on the message thread to the first non-silent sample
// out of processBlock. The audio side is polled as fast as the loop turns, so the figures
// leave out the host's block period (up to one block of waiting in a real host).

#include "window/PluginEditor.h"
#include "media/PreviewLoader.h"
#include "PreviewBodyServer.h"

#if TOVARINE_BENCH_WITH_SANDBOX
 #include "SandboxFixture.h"
#endif

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <thread>

namespace juce
{
// Declared here because the benchmarks turn the message queue by hand, one message per call; with
// true it returns false at once when nothing is pending, which the pump loops answer with a short
// sleep.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tovarine
{

// Static accessors that let the benchmarks click a row, stop playback, replace the results and
// read the editor's rows, search flag and prepared previews without any real mouse or screen.
struct EditorInspector
{
    static void togglePreview (BridgeAudioProcessorEditor& e, ResultRow* row) { e.togglePreview (row, 0.0); }
    static void stop (BridgeAudioProcessorEditor& e) { e.stopRowPreview(); }
    static void replaceResults (BridgeAudioProcessorEditor& e, std::vector<Sound> s) { e.replaceResults (std::move (s)); }
    // There is no bounds check: the index must be below the number of sounds last passed to
    // replaceResults.
    static ResultRow* row (BridgeAudioProcessorEditor& e, size_t i) { return e.rows[i].get(); }
    static bool searching (BridgeAudioProcessorEditor& e) { return e.searching; }
    // True only once the editor holds a prepared-previews set and that set has this row's preview
    // URL at this tempo, with 0 as the third key; with no set yet it is false.
    static bool isPrepared (BridgeAudioProcessorEditor& e, size_t row, double tempo)
    {
        return e.preparedPreviews != nullptr && e.preparedPreviews->contains (e.rows[row]->getSound().previewUrl, tempo, 0);
    }
};

namespace
{
using I = EditorInspector;
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

// A stopped host at 100 BPM: loops are stretched to it and start at once.
class StoppedHost : public juce::AudioPlayHead
{
public:
    // Every query returns the same stopped position at beat 0 and 100 BPM, so each click sees the
    // same tempo and start point.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (100.0);
        info.setIsPlaying (false);
        info.setPpqPosition (0.0);
        return info;
    }
};

// Builds an in-memory 16-bit stereo WAV with hits evenly spaced decaying clicks, each 4410 samples
// long; wavOf (8.0, 16) gives 352800 frames with a click every 22050 frames, and the last one ends
// at 330750 + 4410, inside the buffer.
std::string wavOf (double seconds, int hits)
{
    const auto length = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> audio (2, length);
    audio.clear();

    // Each click peaks near 0.8, far above the 0.001 level that pumpBlock counts as sound.
    for (int h = 0; h < hits; ++h)
        for (int i = 0; i < 4410; ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, h * (length / hits) + i, (float) (0.8 * std::cos (0.06 * i) * std::exp (-i / 900.0)));

    juce::MemoryBlock block;
    {
        // The writer is destroyed at the end of this block, which finishes the WAV in block before
        // its bytes are copied out.
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (block, false), sampleRate, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, length);
    }
    // The size is passed explicitly, so zero bytes in the audio data don't cut the string short.
    return std::string ((const char*) block.getData(), block.getSize());
}

// Serves preview bodies on loopback.
class PreviewServer : public bench::PreviewBodyServer
{
public:
    // Every address under /oneshot/ or /loop/ returns the same body, so rows can have distinct
    // URLs while they share the same audio.
    PreviewServer() : bench::PreviewBodyServer ({ { "oneshot", wavOf (1.0, 1) }, { "loop", wavOf (8.0, 16) } }) {}
};

// One window on one processor, with the start-up search settled.
class Rig
{
public:
    // The service address goes into the environment before the processor or editor exists. The
    // editor is only built after the play head is set and one block has run, and then up to 10 s
    // are spent on the start-up search; if it is still searching after that, construction goes on
    // anyway.
    explicit Rig (const juce::String& serviceUrl)
    {
        ::setenv ("TOVARINE_SERVICE_URL", serviceUrl.toRawUTF8(), 1);
        processor.setPlayHead (&host);
        processor.prepareToPlay (sampleRate, blockSize);
        pumpBlock();
        editor = std::make_unique<BridgeAudioProcessorEditor> (processor);
        pumpUntil ([this] { return ! I::searching (*editor); }, 10000.0);
    }

    // The editor is destroyed first, while the processor it was built on still exists.
    ~Rig()
    {
        editor.reset();
        processor.setPlayHead (nullptr);
    }

    // Only channel 0's peak over the block is checked; above 0.001 counts as sound.
    bool pumpBlock()
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        return buffer.getMagnitude (0, 0, blockSize) > 0.001f;
    }

    // Checks done before each message, so a true answer is never followed by more work. It returns
    // on success or timeout alike, and callers must check their own condition.
    void pumpUntil (const std::function<bool()>& done, double timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! done() && juce::Time::getMillisecondCounterHiRes() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    // Milliseconds from the click to the first sound out of processBlock.
    double clickToSound (size_t rowIndex)
    {
        I::stop (*editor);
        // One block runs after the stop and before the clock starts, so leftover output from the
        // previous click is not timed.
        pumpBlock();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        I::togglePreview (*editor, I::row (*editor, rowIndex));
        bool heard = false;
        // Each turn runs one audio block before it dispatches a message. Once a block has sounded,
        // the short-circuit stops any further blocks from running.
        pumpUntil ([&] { return heard = heard || pumpBlock(); }, 10000.0);
        // -1 means nothing was heard within 10 s.
        return heard ? juce::Time::getMillisecondCounterHiRes() - start : -1.0;
    }

    // The host is declared before the processor, so it is destroyed after the processor that
    // points at it.
    StoppedHost host;
    BridgeAudioProcessor processor;
    std::unique_ptr<BridgeAudioProcessorEditor> editor;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
};

// Loops get 120 BPM against the host's 100, so they must be stretched; one-shots get 0.
Sound previewSound (const juce::String& url, bool loop)
{
    Sound s;
    s.title = url;
    s.previewUrl = juce::URL (url);
    s.isLoop = loop;
    s.bpm = loop ? 120.0 : 0.0;
    return s;
}

// Cached: both rows' bodies are in the shared cache before the clock starts.
void cachedClick (benchmark::State& state, bool loop)
{
    // Declared first so the message system exists before the editor and is torn down after it.
    juce::ScopedJuceInitialiser_GUI gui;
    PreviewServer server;
    Rig rig (server.url (""));
    const juce::String kind = loop ? "/loop/" : "/oneshot/";
    I::replaceResults (*rig.editor, { previewSound (server.url (kind + "a"), loop), previewSound (server.url (kind + "b"), loop) });

    // Both bodies are fetched before the timed loop; the callback passed in always answers false.
    for (const auto* name : { "a", "b" })
        previews::downloadPreview (juce::URL (server.url (kind + name)), [] { return false; });

    size_t next = 0;

    for (auto _ : state)
    {
        // The row alternates 0, 1, 0, 1, so no two clicks in a row land on the same row.
        const auto ms = rig.clickToSound (next++ % 2);

        if (ms < 0.0)
        {
            state.SkipWithError ("no sound");
            break;
        }

        // Only the click-to-sound span is counted, as the benchmarks use manual time.
        state.SetIterationTime (ms / 1000.0);
    }
}

void BM_ClickToSound_CachedOneShot (benchmark::State& state) { cachedClick (state, false); }
void BM_ClickToSound_CachedLoopStretched (benchmark::State& state) { cachedClick (state, true); }

BENCHMARK (BM_ClickToSound_CachedOneShot)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (BM_ClickToSound_CachedLoopStretched)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);

// Stepping down onto a loop that the previous click prepared (decoded and stretched in
// the background): only the install is left.
void BM_ClickToSound_PreparedLoopStepDown (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    PreviewServer server;
    Rig rig (server.url (""));
    std::vector<Sound> sounds;

    // Twenty distinct loop URLs are fetched in advance. Iteration k clicks row 2k untimed and
    // times row 2k+1, so eight iterations touch rows 0 to 15 and never reuse a prepared row.
    for (int i = 0; i < 20; ++i)
    {
        sounds.push_back (previewSound (server.url ("/loop/" + juce::String (i)), true));
        previews::downloadPreview (sounds.back().previewUrl, [] { return false; });
    }

    I::replaceResults (*rig.editor, std::move (sounds));
    // isPrepared is matched against the tempo the processor itself reports.
    const auto tempo = rig.processor.hostBpm.load();
    size_t from = 0;

    for (auto _ : state)
    {
        // Untimed: the click on the row above, and the time a listener spends on it.
        I::togglePreview (*rig.editor, I::row (*rig.editor, from));
        // If the row below is not prepared within 10 s, the click is timed anyway.
        rig.pumpUntil ([&] { return I::isPrepared (*rig.editor, from + 1, tempo); }, 10000.0);

        const auto ms = rig.clickToSound (from + 1);
        from += 2;

        if (ms < 0.0)
        {
            state.SkipWithError ("no sound");
            break;
        }

        state.SetIterationTime (ms / 1000.0);
    }
}

BENCHMARK (BM_ClickToSound_PreparedLoopStepDown)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);

#if TOVARINE_BENCH_WITH_SANDBOX
// Uncached: every click is a preview the process has not fetched yet, from the sandbox.
void BM_ClickToSound_UncachedFromSandbox (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    test::SandboxFixture sandbox;

    // The fixture's own failure text becomes the skip reason.
    if (! sandbox.isRunning())
    {
        state.SkipWithError (sandbox.failure().c_str());
        return;
    }

    Rig rig (sandbox.baseUrl());
    const ApiClient client { juce::URL (sandbox.baseUrl()), {} };
    SearchFilters filters;
    // An empty query with default filters; only its first page is clicked.
    auto page = client.search ({}, filters);

    if (! page.ok || page.results.empty())
    {
        state.SkipWithError ("the sandbox search failed");
        return;
    }

    I::replaceResults (*rig.editor, page.results);
    size_t next = 0;

    for (auto _ : state)
    {
        // The run stops when the result rows run out, even before 15 iterations.
        if (next >= page.results.size())
            break;

        const auto ms = rig.clickToSound (next++);

        // A click with no sound is neither timed nor treated as an error, but its row still counts
        // toward next.
        if (ms >= 0.0)
            state.SetIterationTime (ms / 1000.0);
    }

    // Counts the loops among the rows actually clicked, the first next results.
    state.counters["loops"] = (double) std::count_if (page.results.begin(), page.results.begin() + (long) next,
                                                      [] (const Sound& s) { return s.isLoop; });
}

BENCHMARK (BM_ClickToSound_UncachedFromSandbox)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (15);
#endif

} // namespace
} // namespace tovarine

BENCHMARK_MAIN();
