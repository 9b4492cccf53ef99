// Rendering a loop as heard: the stretcher's option sets on an 8 s loop stretched
// 120 -> 100 BPM and transposed +3, for cost and for a quality proxy reported beside it:
// how far its clicks land from the beats (onset_ms, mean), how far a steady 440 Hz tone
// lands from 523.25 Hz (pitch_cents) and how much that tone's level wobbles (wobble%).
// Then the preview's own progressive render of it, and the whole render of a downloaded
// file as the drag makes it.

#include "media/AsHeardRender.h"
#include "engine/PreviewStretcher.h"
#include "engine/PreviewTestSupport.h"
#include "service/ApiClient.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <numeric>

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
using namespace tovarine;

constexpr double rate = 44100.0;
constexpr int sourceBeatFrames = 22050; // 120 BPM
constexpr int loopFrames = 16 * sourceBeatFrames;
constexpr int renderedBeatFrames = 26460; // 100 BPM
constexpr int renderedFrames = 16 * renderedBeatFrames;

// Clicks on every beat on the left, a steady 440 Hz on the right.
test::ClipPtr makeLoop()
{
    return test::makeClip (2, loopFrames, rate, 120.0, test::Kind::loop, [] (int channel, int i)
    {
        if (channel == 1)
            return (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate));

        const auto at = i % sourceBeatFrames;
        return at < 220 ? (float) (0.8 * std::sin (at * 0.35) * std::exp (-at / 60.0)) : 0.0f;
    });
}

struct Quality
{
    double onsetMs = 0.0, pitchCents = 0.0, wobble = 0.0;
};

Quality measure (const juce::AudioBuffer<float>& out)
{
    Quality q;
    const auto* left = out.getReadPointer (0);
    const auto threshold = out.getMagnitude (0, 0, out.getNumSamples()) / 3.0f;
    const auto window = (int) (0.03 * rate);
    int counted = 0;

    for (int beat = 0; beat < 16; ++beat)
    {
        const auto expected = beat * renderedBeatFrames;

        for (int i = juce::jmax (0, expected - window); i < juce::jmin (out.getNumSamples(), expected + window); ++i)
            if (std::abs (left[i]) >= threshold)
            {
                q.onsetMs += std::abs (i - expected) * 1000.0 / rate;
                ++counted;
                break;
            }
    }

    q.onsetMs = counted > 0 ? q.onsetMs / counted : 1.0e3;

    juce::AudioBuffer<float> right (1, out.getNumSamples());
    right.copyFrom (0, 0, out, 1, 0, out.getNumSamples());
    const auto frequency = test::estimateFrequency (right, rate);
    q.pitchCents = frequency > 0.0 ? std::abs (1200.0 * std::log2 (frequency / (440.0 * std::pow (2.0, 3.0 / 12.0)))) : 1.0e3;

    // Level of the tone over 10 ms windows through the middle half.
    std::vector<double> levels;

    for (int start = out.getNumSamples() / 4; start + 441 < out.getNumSamples() * 3 / 4; start += 441)
        levels.push_back (right.getRMSLevel (0, start, 441));

    const auto mean = std::accumulate (levels.begin(), levels.end(), 0.0) / (double) levels.size();
    double variance = 0.0;

    for (auto l : levels)
        variance += (l - mean) * (l - mean);

    q.wobble = 100.0 * std::sqrt (variance / (double) levels.size()) / juce::jmax (1.0e-9, mean);
    return q;
}

void stretchLoop (benchmark::State& state, PreviewStretcher::Engine engine)
{
    const auto loop = makeLoop();
    juce::AudioBuffer<float> out (2, renderedFrames);

    for (auto _ : state)
    {
        if (! PreviewStretcher::render (loop->audio, rate, 3, true, out, {}, engine))
            state.SkipWithError ("the stretcher failed");

        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

    const auto q = measure (out);
    state.counters["onset_ms"] = q.onsetMs;
    state.counters["pitch_cents"] = q.pitchCents;
    state.counters["wobble%"] = q.wobble;
}

BENCHMARK_CAPTURE (stretchLoop, finerShortWindow, PreviewStretcher::Engine::finerShortWindow)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_CAPTURE (stretchLoop, finerStandardWindow, PreviewStretcher::Engine::finerStandardWindow)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_CAPTURE (stretchLoop, faster, PreviewStretcher::Engine::faster)->Unit (benchmark::kMillisecond)->Iterations (5);

// The preview's own render of the same loop, as the build worker makes it while it plays:
// from the middle round to it, piece by piece; first_ms is when its first piece was final.
void previewRenderFrom (benchmark::State& state)
{
    const auto loop = makeLoop();
    juce::AudioBuffer<float> out (2, renderedFrames);
    double firstMs = 0.0;

    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        double first = -1.0;

        if (! PreviewStretcher::renderFrom (loop->audio, rate, 3, true, out, renderedFrames / 2, [&] (int, int)
            {
                if (first < 0.0)
                    first = juce::Time::getMillisecondCounterHiRes() - start;
            }))
            state.SkipWithError ("the stretcher failed");

        firstMs += first;
    }

    const auto q = measure (out);
    state.counters["first_ms"] = firstMs / (double) state.iterations();
    state.counters["onset_ms"] = q.onsetMs;
    state.counters["pitch_cents"] = q.pitchCents;
    state.counters["wobble%"] = q.wobble;
}
BENCHMARK (previewRenderFrom)->Unit (benchmark::kMillisecond)->Iterations (5);

// The whole render of a downloaded 8 s WAV as a drag makes it: decode, stretch, write.
void renderDownloadedLoop (benchmark::State& state)
{
    // A home of its own, so nothing lands in the real download folder.
    const juce::TemporaryFile home;
    home.getFile().createDirectory();
    const juce::String previousHome (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "");
    setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    const auto original = ApiClient::downloadFolder().getChildFile ("12-groove-loop.wav");
    original.getParentDirectory().createDirectory();
    const auto loop = makeLoop();

    {
        auto stream = std::make_unique<juce::FileOutputStream> (original);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (loop->audio, 0, loop->audio.getNumSamples());
    }

    AsHeardRequest request;
    request.soundId = 12;
    request.title = "Groove Loop";
    request.isLoop = true;
    request.bpm = 120.0;
    request.original = original;
    request.hostTempo = 100.0;
    request.semitones = 3;

    for (auto _ : state)
    {
        planAsHeard (request).target.deleteFile(); // no reuse: every pass renders
        const auto result = renderAsHeard (request);

        if (! result.ok)
            state.SkipWithError (result.error.toRawUTF8());
    }

    home.getFile().deleteRecursively();
    setenv ("HOME", previousHome.toRawUTF8(), 1);
}
BENCHMARK (renderDownloadedLoop)->Unit (benchmark::kMillisecond)->Iterations (5);

} // namespace

BENCHMARK_MAIN();
