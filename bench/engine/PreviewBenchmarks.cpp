// Preview engine costs: the audio block beside a bare render loop, and clip builds
// beside a plain linear resample.

#include "engine/PreviewTestSupport.h"
#include "engine/PreviewStretcher.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace tovarine;
using namespace tovarine::test;

constexpr int blockSize = 512;
// Real time one block lasts at 48 kHz: 1e9 × 512 / 48000 ≈ 10,666,667 ns, about 10.7 ms.
constexpr double blockBudgetNs = 1.0e9 * blockSize / 48000.0;

void reportBudget (benchmark::State& state)
{
    // The counter shows the measured time per iteration as a percentage of blockBudgetNs. The
    // iteration-invariant rate gives value × iterations / seconds, and kInvert flips it to seconds
    // per iteration × 1e11 / blockBudgetNs. For example, 106,667 ns per block reads as 1%.
    state.counters["budget%"] = benchmark::Counter (blockBudgetNs / 1.0e11,
                                                    benchmark::Counter::kIsIterationInvariantRate
                                                        | benchmark::Counter::kInvert);
}

// processBlock while a stretched loop plays phase-locked to a playing host.
void processBlockPhaseLockedLoop (benchmark::State& state)
{
    ScriptedPlayHead head;
    head.playing = true;
    head.bpm = 100.0;
    BridgeAudioProcessor processor;
    // The processor reads tempo, position and transport from this scripted head. It is detached at
    // the end of the function.
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, blockSize);

    const auto loop = makeSineClip (192000, 48000.0, 220.0, Kind::loop, 120.0);
    // The stretched slot gets a copy-constructed duplicate of the source clip, not a render, so
    // its audio matches the loop sample for sample.
    auto stretched = std::make_shared<Clip> (*loop);
    processor.installPreview ({ loop, stretched, 100.0 });
    processor.playPreview();

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        // Moves the host forward by the beats one block covers, 512 × 100 / (60 × 48000) ≈ 0.0178,
        // so each processBlock sees a host that keeps playing.
        head.ppq += blockSize * head.bpm / (60.0 * 48000.0);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportBudget (state);
    processor.setPlayHead (nullptr);
}
BENCHMARK (processBlockPhaseLockedLoop);

// The render loop alone: linear interpolation with a gain, no state or host handling.
void bareInterpolatingLoop (benchmark::State& state)
{
    const auto loop = makeSineClip (192000, 48000.0, 220.0, Kind::loop, 120.0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto length = loop->audio.getNumSamples();
    double position = 0.0;
    // Slightly above one, so the fractional part is almost never zero and every sample really
    // interpolates between two neighbours.
    const double increment = 1.0000003;

    for (auto _ : state)
    {
        buffer.clear();

        for (int i = 0; i < blockSize; ++i)
        {
            const auto k = (int) position;
            const auto frac = (float) (position - k);
            // Clamping keeps the second tap inside the buffer when k is the last frame.
            const auto k1 = std::min (k + 1, length - 1);

            for (int c = 0; c < 2; ++c)
            {
                const auto* s = loop->audio.getReadPointer (c);
                buffer.getWritePointer (c)[i] += 0.8f * (s[k] + (s[k1] - s[k]) * frac);
            }

            position += increment;

            // Wrapping subtracts the length instead of resetting, so the fraction survives. For
            // example, 192000.2 becomes 0.2.
            if (position >= length)
                position -= length;
        }

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportBudget (state);
}
BENCHMARK (bareInterpolatingLoop);

//==============================================================================
ClipPtr eightSecondLoop()
{
    // Kicks on the beat under a chord, 120 BPM, stereo 44.1 kHz.
    return makeClip (2, 352800, 44100.0, 120.0, Kind::loop, [] (int c, int i)
    {
        const auto t = i / 44100.0;
        // The beat lasts 0.5 s at 120 BPM, so 352800 frames at 44.1 kHz hold 16 beats. The kick is
        // a 55 Hz sine that decays by exp(-30 × beat), about 5% of its start at 0.1 s.
        const auto beat = std::fmod (t, 0.5);
        const auto kick = std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * beat) * std::exp (-beat * 30.0);
        // Adding the channel index gives 261.6 Hz on the left and 262.6 Hz on the right, so the
        // two channels differ.
        const auto chord = 0.1 * (std::sin (2.0 * juce::MathConstants<double>::pi * (261.6 + c) * t)
                                  + std::sin (2.0 * juce::MathConstants<double>::pi * 329.6 * t)
                                  + std::sin (2.0 * juce::MathConstants<double>::pi * 392.0 * t));
        return (float) (0.6 * kick + chord);
    });
}

// Selects the source (the eight-second loop or a one-second sine), the output length as a multiple
// of the input, and the pitch shift.
struct BuildCase
{
    const char* name;
    bool loop;
    double ratio;
    int semitones;
};

const BuildCase buildCases[] = { { "loop8s_x1.2", true, 1.2, 0 },
                                 { "loop8s_+7", true, 1.0, 7 },
                                 { "oneShot1s_-12", false, 1.0, -12 } };

// Indexed by the same argument that is cast to PreviewStretcher::Engine, so entry n labels engine
// value n. The order must follow that enum.
const char* engineNames[] = { "finerShort", "finerStandard", "faster" };

void stretchBuild (benchmark::State& state)
{
    const auto& c = buildCases[state.range (0)];
    const auto engine = (PreviewStretcher::Engine) state.range (1);
    const auto source = c.loop ? eightSecondLoop() : makeSineClip (44100, 44100.0, 220.0);
    // The output is sized to ratio × input. The first case gives 1.2 × 352800 = 423360 frames.
    juce::AudioBuffer<float> out (2, (int) std::llround (c.ratio * source->audio.getNumSamples()));

    for (auto _ : state)
        benchmark::DoNotOptimize (PreviewStretcher::render (source->audio, 44100.0, c.semitones, c.loop, out, {}, engine));

    state.SetLabel (std::string (c.name) + " " + engineNames[state.range (1)]);
    // Seconds of source per second of measured time. An 8 s loop built in 40 ms reads 200.
    state.counters["realtime_x"] = benchmark::Counter (source->audio.getNumSamples() / 44100.0,
                                                       benchmark::Counter::kIsIterationInvariantRate);
}
// Nine runs in all: each of the three cases with each of the three engines.
BENCHMARK (stretchBuild)->ArgsProduct ({ { 0, 1, 2 }, { 0, 1, 2 } })->Unit (benchmark::kMillisecond)->MinTime (2.0);

// What the product calls: makeTempoSyncedClip with the chosen engine.
void makeTempoSyncedClip (benchmark::State& state)
{
    const auto& c = buildCases[state.range (0)];
    const auto source = c.loop ? eightSecondLoop() : makeSineClip (44100, 44100.0, 220.0);

    for (auto _ : state)
        benchmark::DoNotOptimize (BridgeAudioProcessor::makeTempoSyncedClip (source, c.ratio == 1.0 ? 120.0 : 100.0, c.semitones));

    state.SetLabel (c.name);
    state.counters["realtime_x"] = benchmark::Counter (source->audio.getNumSamples() / 44100.0,
                                                       benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (makeTempoSyncedClip)->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// Lower bound: a plain linear-interpolation resample of the same loop to 1.2 times its length.
void linearResample (benchmark::State& state)
{
    const auto source = eightSecondLoop();
    const auto inLength = source->audio.getNumSamples();
    const auto outLength = (int) std::llround (1.2 * inLength);
    juce::AudioBuffer<float> out (2, outLength);

    for (auto _ : state)
    {
        // Read step per output frame: 352800 / 423360 ≈ 0.833.
        const auto step = (double) inLength / outLength;

        for (int c = 0; c < 2; ++c)
        {
            const auto* s = source->audio.getReadPointer (c);
            auto* d = out.getWritePointer (c);

            for (int i = 0; i < outLength; ++i)
            {
                const auto position = i * step;
                const auto k = (int) position;
                const auto k1 = std::min (k + 1, inLength - 1);
                d[i] = s[k] + (s[k1] - s[k]) * (float) (position - k);
            }
        }

        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

    state.counters["realtime_x"] = benchmark::Counter (inLength / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (linearResample)->Unit (benchmark::kMillisecond);

// Peak memory of one build of the largest allowed clip (16,777,216 stereo frames, 128 MiB),
// stretched to 0.9 of its length, measured in a child process so nothing else counts.
void largestClipPeakMemory (benchmark::State& state)
{
    for (auto _ : state)
    {
        int pipeEnds[2];

        if (pipe (pipeEnds) != 0)
        {
            state.SkipWithError ("pipe");
            return;
        }

        // The child builds the clip and reports through the pipe. The parent only reads, so the
        // child's peak resident size holds just the source, the build and this process's start-up.
        const auto child = fork();

        if (child == 0)
        {
            // 16777216 frames × 2 channels × 4 bytes = 128 MiB. Going from 90 to 100 BPM gives 0.9
            // of the length.
            const auto source = makeClip (2, 16777216, 44100.0, 90.0, Kind::loop, [] (int, int i)
            {
                return (float) (0.3 * std::sin (i * 0.05));
            });

            rusage before {};
            getrusage (RUSAGE_SELF, &before);
            const auto built = BridgeAudioProcessor::makeTempoSyncedClip (source, 100.0, 0);
            rusage after {};
            getrusage (RUSAGE_SELF, &after);

            // ru_maxrss is divided as kilobytes, giving MiB. Result size is frames × 8 bytes (two
            // float channels). For example, 0.9 × 16777216 frames ≈ 115.2 MiB. It counts zero when
            // the build returns the source itself.
            const double figures[] = { before.ru_maxrss / 1024.0, after.ru_maxrss / 1024.0,
                                       built != source ? built->audio.getNumSamples() * 8.0 / 1048576.0 : 0.0 };
            [[maybe_unused]] auto written = write (pipeEnds[1], figures, sizeof (figures));
            // _exit ends the child without running the inherited static destructors or the
            // benchmark's teardown.
            _exit (0);
        }

        double figures[3] {};
        // Blocks until the child writes. If the child dies first, read returns no bytes and the
        // figures stay zero.
        [[maybe_unused]] auto got = read (pipeEnds[0], figures, sizeof (figures));
        // Reaps the child so no zombie is left behind.
        waitpid (child, nullptr, 0);
        close (pipeEnds[0]);
        close (pipeEnds[1]);

        state.counters["rss_with_source_MiB"] = figures[0];
        state.counters["peak_rss_MiB"] = figures[1];
        state.counters["result_MiB"] = figures[2];
        // Memory the build needed beyond the source and its own result. For example, a peak of
        // 260, a start of 140 and a result of 115 leave 5 MiB.
        state.counters["working_set_MiB"] = figures[1] - figures[0] - figures[2];
    }
}
BENCHMARK (largestClipPeakMemory)->Iterations (1)->Unit (benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
