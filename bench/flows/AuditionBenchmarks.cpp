// Audition latency: how soon a click, a pitch change or a host tempo change is heard, and how
// long the host's message thread is held meanwhile. Each figure is a manual time in
// milliseconds; the counters give the median and the worst iteration.

#include "window/PluginEditor.h"
#include "media/PreviewLoader.h"
#include "PreviewBodyServer.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tovarine
{

struct EditorInspector
{
    static void togglePreview (BridgeAudioProcessorEditor& e, ResultRow* row) { e.togglePreview (row, 0.0); }
    static void stop (BridgeAudioProcessorEditor& e) { e.stopRowPreview(); }
    static void replaceResults (BridgeAudioProcessorEditor& e, std::vector<Sound> s) { e.replaceResults (std::move (s)); }
    static ResultRow* row (BridgeAudioProcessorEditor& e, size_t i) { return e.rows[i].get(); }
    static bool searching (BridgeAudioProcessorEditor& e) { return e.searching; }
};

namespace
{
using I = EditorInspector;
using Clock = std::chrono::steady_clock;
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr double loopBpm = 120.0;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// A host whose tempo, position and transport the benchmark sets from any thread.
class Host : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm.load());
        info.setIsPlaying (playing.load());
        info.setPpqPosition (ppq.load());
        return info;
    }

    std::atomic<double> bpm { 100.0 };
    std::atomic<double> ppq { 0.0 };
    std::atomic<bool> playing { false };
};

// A 120 BPM loop: a kick on every beat over a steady tone, so it sounds from its first sample.
juce::AudioBuffer<float> makeLoop (double seconds, double toneHz, float kick)
{
    const auto length = (int) std::llround (seconds * sampleRate);
    const auto beat = (int) std::llround (sampleRate * 60.0 / loopBpm);
    juce::AudioBuffer<float> audio (2, length);

    for (int i = 0; i < length; ++i)
    {
        const auto sinceBeat = i % beat;
        const auto hit = kick * std::sin (0.02 * sinceBeat) * std::exp (-sinceBeat / 2000.0);
        const auto tone = 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * i / sampleRate);

        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, (float) (hit + tone));
    }

    return audio;
}

std::string wavOf (const juce::AudioBuffer<float>& audio)
{
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (block, false), sampleRate, 2, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return std::string ((const char*) block.getData(), block.getSize());
}

// Serves the loop bodies on loopback: /8/<n> and /32/<n>, seconds long.
class PreviewServer : public bench::PreviewBodyServer
{
public:
    PreviewServer() : bench::PreviewBodyServer ({ { "8", wavOf (makeLoop (8.0, 330.0, 0.5f)) }, { "32", wavOf (makeLoop (32.0, 330.0, 0.5f)) } }) {}
};

// One CPU-bound thread per core, for as long as it lives.
class BusyMachine
{
public:
    BusyMachine()
    {
        for (unsigned i = 0; i < std::max (1u, std::thread::hardware_concurrency()); ++i)
            spinners.emplace_back ([this]
            {
                volatile double x = 1.0;

                while (running.load (std::memory_order_relaxed))
                    x = std::sqrt (x + 1.0);
            });
    }

    ~BusyMachine()
    {
        running = false;

        for (auto& t : spinners)
            t.join();
    }

private:
    std::atomic<bool> running { true };
    std::vector<std::thread> spinners;
};

// Runs the message thread's queue until done() holds; false on time-out.
bool pumpMessagesUntil (const std::function<bool()>& done, double timeoutMs)
{
    const auto start = Clock::now();

    while (! done())
    {
        if (msSince (start) > timeoutMs)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    return true;
}

double cpuMs (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}

// Posts a message to the message thread every millisecond and keeps the longest wait before
// one ran. The framework runs a whole queue in one go, so a single callback cannot be timed
// from outside; this bounds the longest one from above (a probe waits behind at most one
// long callback and the probes queued during it). On a loaded machine the wait includes
// time the thread was not scheduled at all, so the processor time the message thread used
// during the wait is kept too. Made on the message thread.
class MessageThreadProbe
{
public:
    MessageThreadProbe()
    {
        pthread_getcpuclockid (pthread_self(), &state->messageThreadClock);

        thread = std::thread ([state = state]
        {
            while (state->running.load())
            {
                const auto posted = Clock::now();
                const auto postedCpu = cpuMs (state->messageThreadClock);
                juce::MessageManager::callAsync ([state, posted, postedCpu]
                {
                    state->longestMs = std::max (state->longestMs.load(), msSince (posted));
                    state->longestCpuMs = std::max (state->longestCpuMs.load(), cpuMs (CLOCK_THREAD_CPUTIME_ID) - postedCpu);
                });
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    }

    ~MessageThreadProbe()
    {
        state->running = false;
        thread.join();
    }

    double longestMs() const { return state->longestMs.load(); }
    double longestCpuMs() const { return state->longestCpuMs.load(); }

private:
    struct State
    {
        std::atomic<bool> running { true };
        std::atomic<double> longestMs { 0.0 };
        std::atomic<double> longestCpuMs { 0.0 };
        clockid_t messageThreadClock {};
    };

    std::shared_ptr<State> state = std::make_shared<State>();
    std::thread thread;
};

void reportSpread (benchmark::State& state, std::vector<double> samples)
{
    if (samples.empty())
        return;

    std::sort (samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["worst_ms"] = samples.back();
}

// Rows whose preview bodies are in the shared download cache.
Sound cachedLoop (const PreviewServer& server, const juce::String& path)
{
    Sound s;
    s.title = path;
    s.previewUrl = juce::URL (server.url (path));
    s.isLoop = true;
    s.bpm = loopBpm;
    previews::downloadPreview (s.previewUrl, [] { return false; });
    return s;
}

//==============================================================================
// First sound: a window on a processor whose host is stopped at 100 BPM, so the loop starts at
// once from its beginning. The audio side is polled as fast as the loop turns, on the message
// thread, so the figure leaves out the host's block period.
class FirstSoundRig
{
public:
    explicit FirstSoundRig (const juce::String& serviceUrl)
    {
        ::setenv ("TOVARINE_SERVICE_URL", serviceUrl.toRawUTF8(), 1);
        processor.setPlayHead (&host);
        processor.prepareToPlay (sampleRate, blockSize);
        pumpBlock();
        editor = std::make_unique<BridgeAudioProcessorEditor> (processor);
        pumpMessagesUntil ([this] { return ! I::searching (*editor); }, 10000.0);
        processor.requestPreviewPitch (3);
    }

    ~FirstSoundRig()
    {
        editor.reset();
        processor.setPlayHead (nullptr);
    }

    bool pumpBlock()
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        return buffer.getMagnitude (0, 0, blockSize) > 0.001f;
    }

    // Milliseconds from the click on the only row to the first sound out of processBlock.
    double firstSound (Sound sound)
    {
        I::stop (*editor);
        I::replaceResults (*editor, { std::move (sound) });
        pumpBlock();

        const auto start = Clock::now();
        I::togglePreview (*editor, I::row (*editor, 0));
        bool heard = false;
        pumpMessagesUntil ([&] { return heard = heard || pumpBlock(); }, 20000.0);
        return heard ? msSince (start) : -1.0;
    }

    Host host;
    BridgeAudioProcessor processor;
    std::unique_ptr<BridgeAudioProcessorEditor> editor;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
};

void firstSound (benchmark::State& state, const char* length, bool busy)
{
    juce::ScopedJuceInitialiser_GUI gui;
    PreviewServer server;
    FirstSoundRig rig (server.url (""));
    std::unique_ptr<BusyMachine> load;

    if (busy)
        load = std::make_unique<BusyMachine>();

    std::vector<double> samples;
    int next = 0;

    for (auto _ : state)
    {
        // Untimed: a row nobody prepared, whose body is cached.
        state.PauseTiming();
        auto sound = cachedLoop (server, "/" + juce::String (length) + "/" + juce::String (next++));
        state.ResumeTiming();

        const auto ms = rig.firstSound (std::move (sound));

        if (ms < 0.0)
        {
            state.SkipWithError ("no sound");
            break;
        }

        samples.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }

    reportSpread (state, samples);
}

void BM_FirstSound_Loop8s (benchmark::State& state) { firstSound (state, "8", false); }
void BM_FirstSound_Loop32s (benchmark::State& state) { firstSound (state, "32", false); }
void BM_FirstSound_Loop8s_Busy (benchmark::State& state) { firstSound (state, "8", true); }

BENCHMARK (BM_FirstSound_Loop8s)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (12);
BENCHMARK (BM_FirstSound_Loop32s)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);
BENCHMARK (BM_FirstSound_Loop8s_Busy)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);

//==============================================================================
// A host's audio thread: blocks of 512 samples at their real pace, the position following
// the tempo, which may ramp.
class PacedAudioThread
{
public:
    PacedAudioThread (BridgeAudioProcessor& p, Host& h, double rate = sampleRate) : processor (p), host (h), outputRate (rate)
    {
        processor.setPlayHead (&host);
        processor.prepareToPlay (outputRate, blockSize);
        thread = std::thread ([this] { run(); });
    }

    ~PacedAudioThread()
    {
        running = false;
        thread.join();
        processor.setPlayHead (nullptr);
    }

    // Called on the audio thread after each block with its output and when the block began.
    std::function<void (const juce::AudioBuffer<float>&)> onBlock;
    std::function<void (const juce::AudioBuffer<float>&, Clock::time_point)> onTimedBlock;

    // The tempo ramps linearly from `from` to `to` over `seconds` from now.
    void startRamp (double from, double to, double seconds)
    {
        rampFrom = from;
        rampTo = to;
        rampSeconds = seconds;
        rampStart = Clock::now();
        ramping = true;
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> (blockSize / outputRate);
        auto due = Clock::now();

        while (running.load())
        {
            if (ramping.load())
            {
                const auto t = std::min (1.0, std::chrono::duration<double> (Clock::now() - rampStart.load()).count() / rampSeconds.load());
                host.bpm = rampFrom.load() + (rampTo.load() - rampFrom.load()) * t;
            }

            const auto began = Clock::now();
            processor.processBlock (buffer, midi);

            if (onBlock)
                onBlock (buffer);

            if (onTimedBlock)
                onTimedBlock (buffer, began);

            if (host.playing.load())
                host.ppq = host.ppq.load() + blockSize * host.bpm.load() / (60.0 * outputRate);

            due += std::chrono::duration_cast<Clock::duration> (period);
            std::this_thread::sleep_until (due);
        }
    }

    BridgeAudioProcessor& processor;
    Host& host;
    const double outputRate;
    std::atomic<bool> running { true };
    std::atomic<bool> ramping { false };
    std::atomic<double> rampFrom { 0.0 }, rampTo { 0.0 }, rampSeconds { 1.0 };
    std::atomic<Clock::time_point> rampStart { Clock::time_point() };
    std::thread thread;
};

// First sound mid-song: the host plays at 100 BPM, its blocks paced in real time (512 frames
// at 48 kHz), and the click on a 120 BPM loop whose body is cached lands with the host at
// beat range(0) / 10; the loop is range(1) seconds long. Timed from the click to the first
// non-silent sample: the time its block began plus the sample's place in it.
void BM_FirstSound_MidSong (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    constexpr double hostRate = 48000.0;
    const auto beat = (double) state.range (0) / 10.0;
    const auto length = juce::String (state.range (1));
    PreviewServer server;
    ::setenv ("TOVARINE_SERVICE_URL", server.url ("").toRawUTF8(), 1);
    Host host;
    host.playing = true;
    BridgeAudioProcessor processor;

    std::atomic<bool> clicked { false }, heard { false }, silent { false };
    std::atomic<Clock::time_point> heardAt { Clock::time_point() };
    PacedAudioThread audio (processor, host, hostRate);
    audio.onTimedBlock = [&] (const juce::AudioBuffer<float>& block, Clock::time_point began)
    {
        const auto* samples = block.getReadPointer (0);
        int first = -1;

        for (int i = 0; i < block.getNumSamples() && first < 0; ++i)
            if (std::abs (samples[i]) > 0.0f)
                first = i;

        silent = first < 0;

        if (clicked.load() && ! heard.load() && first >= 0)
        {
            heardAt = began + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (first / hostRate));
            heard = true;
        }
    };

    auto editor = std::make_unique<BridgeAudioProcessorEditor> (processor);
    pumpMessagesUntil ([&] { return ! I::searching (*editor); }, 10000.0);

    std::vector<double> samples;
    int next = 0;

    for (auto _ : state)
    {
        // Untimed: the last preview stopped and faded out, a row nobody prepared whose body
        // is cached, and the host put at the beat.
        state.PauseTiming();
        I::stop (*editor);
        I::replaceResults (*editor, { cachedLoop (server, "/" + length + "/mid" + juce::String (next++)) });
        pumpMessagesUntil ([&] { return silent.load() && ! processor.isPreviewBuilding(); }, 20000.0);
        pumpMessagesUntil ([] { return false; }, 100.0);
        heard = false;

        // The host has played there for a block when the click comes.
        host.ppq = beat;
        pumpMessagesUntil ([&] { return std::abs (processor.hostPpqPosition.load() - beat) < 0.05; }, 1000.0);
        state.ResumeTiming();

        const auto start = Clock::now();
        clicked = true;
        I::togglePreview (*editor, I::row (*editor, 0));

        if (! pumpMessagesUntil ([&] { return heard.load(); }, 20000.0))
        {
            state.SkipWithError ("no sound");
            break;
        }

        clicked = false;
        const auto ms = std::chrono::duration<double, std::milli> (heardAt.load() - start).count();
        samples.push_back (ms);
        state.SetIterationTime (std::max (0.0, ms) / 1000.0);
    }

    reportSpread (state, samples);
    editor.reset();
}

BENCHMARK (BM_FirstSound_MidSong)
    ->ArgNames ({ "beat_x10", "loop_s" })
    ->ArgsProduct ({ { 0, 260, 615 }, { 8, 32 } })
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (8);

// The host jumps: a 32 s loop clicked at beat 0 in a 100 BPM host (blocks paced at 48 kHz)
// plays while its render is still near where it began, then the host jumps 50 beats ahead.
// Timed from the block of the jump (which carries the fade-out of where it was) to the first
// non-silent sample after it: how soon the render follows.
void BM_HostJumpHeard (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    constexpr double hostRate = 48000.0;
    PreviewServer server;
    ::setenv ("TOVARINE_SERVICE_URL", server.url ("").toRawUTF8(), 1);
    Host host;
    host.playing = true;
    BridgeAudioProcessor processor;

    std::atomic<double> jumpTo { -1.0 };
    std::atomic<int> blocksSinceJump { -1 };
    std::atomic<bool> sounding { false }, heard { false };
    std::atomic<Clock::time_point> jumpedAt { Clock::time_point() }, heardAt { Clock::time_point() };
    PacedAudioThread audio (processor, host, hostRate);
    audio.onTimedBlock = [&] (const juce::AudioBuffer<float>& block, Clock::time_point began)
    {
        const auto* samples = block.getReadPointer (0);
        int first = -1;

        for (int i = 0; i < block.getNumSamples() && first < 0; ++i)
            if (std::abs (samples[i]) > 0.0f)
                first = i;

        sounding = first >= 0;

        if (const auto since = blocksSinceJump.load(); since >= 0)
        {
            // The block after the jump's is the first that can be heard at the new place.
            if (since >= 1 && first >= 0 && ! heard.load())
            {
                heardAt = began + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (first / hostRate));
                heard = true;
            }

            blocksSinceJump = since + 1;
        }

        // Takes effect in the next block (this block's advance follows).
        if (const auto to = jumpTo.exchange (-1.0); to >= 0.0)
        {
            host.ppq = to - blockSize * host.bpm.load() / (60.0 * hostRate);
            jumpedAt = Clock::now();
            blocksSinceJump = 0;
        }
    };

    auto editor = std::make_unique<BridgeAudioProcessorEditor> (processor);
    pumpMessagesUntil ([&] { return ! I::searching (*editor); }, 10000.0);

    std::vector<double> samples;
    int next = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        I::stop (*editor);
        pumpMessagesUntil ([] { return false; }, 100.0);
        I::replaceResults (*editor, { cachedLoop (server, "/32/jump" + juce::String (next++)) });
        host.ppq = 0.0;
        I::togglePreview (*editor, I::row (*editor, 0));
        pumpMessagesUntil ([&] { return sounding.load(); }, 20000.0);
        pumpMessagesUntil ([] { return false; }, 300.0);
        heard = false;
        blocksSinceJump = -1;
        state.ResumeTiming();

        jumpTo = 50.0 + std::floor (host.ppq.load());

        if (! pumpMessagesUntil ([&] { return heard.load(); }, 20000.0))
        {
            state.SkipWithError ("not heard after the jump");
            break;
        }

        const auto ms = std::chrono::duration<double, std::milli> (heardAt.load() - jumpedAt.load()).count();
        samples.push_back (ms);
        state.SetIterationTime (std::max (0.0, ms) / 1000.0);
    }

    reportSpread (state, samples);
    editor.reset();
}

BENCHMARK (BM_HostJumpHeard)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);

// Fundamental of a steady tone from its upward zero crossings, interpolated.
double fundamentalOf (const float* samples, int count)
{
    double first = -1.0, last = -1.0;
    int periods = -1;

    for (int i = 1; i < count; ++i)
    {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            const auto at = (i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);

            if (first < 0.0)
                first = at;

            last = at;
            ++periods;
        }
    }

    return periods > 0 ? sampleRate * periods / (last - first) : 0.0;
}

// A tonal loop (no kick) playing phase-locked in a 100 BPM host; each iteration asks for +7
// semitones and times until a block sounds at that pitch, then goes back to 0 untimed.
void BM_PitchChangeHeard (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    constexpr double tone = 330.0;
    Host host;
    host.playing = true;
    BridgeAudioProcessor processor;

    auto loop = std::make_shared<BridgeAudioProcessor::PreviewClip>();
    loop->audio = makeLoop (8.0, tone, 0.0f);
    loop->bpm = loopBpm;
    loop->isLoop = true;
    loop->sampleRate = sampleRate;

    // When a block first sounded at the wanted pitch (a block holds 5 to 8 periods).
    std::atomic<double> wanted { tone };
    std::atomic<bool> heard { false };
    std::atomic<Clock::time_point> heardAt { Clock::time_point() };

    PacedAudioThread audio (processor, host);
    audio.onBlock = [&] (const juce::AudioBuffer<float>& block)
    {
        if (! heard.load() && std::abs (fundamentalOf (block.getReadPointer (0), blockSize) / wanted.load() - 1.0) < 0.01)
        {
            heardAt = Clock::now();
            heard = true;
        }
    };

    processor.installPreview ({ loop, loop, 0.0 });
    processor.updatePreviewTempo (host.bpm.load());
    processor.playPreview();

    const auto waitFor = [&] (double frequency)
    {
        heard = false;
        wanted = frequency;
        return pumpMessagesUntil ([&] { return heard.load(); }, 20000.0);
    };

    if (! waitFor (tone))
    {
        state.SkipWithError ("the loop never sounded");
        return;
    }

    std::vector<double> samples;

    for (auto _ : state)
    {
        heard = false;
        wanted = tone * std::pow (2.0, 7.0 / 12.0);
        const auto start = Clock::now();
        processor.requestPreviewPitch (7);

        if (! pumpMessagesUntil ([&] { return heard.load(); }, 20000.0))
        {
            state.SkipWithError ("the new pitch was never heard");
            break;
        }

        const auto ms = std::chrono::duration<double, std::milli> (heardAt.load() - start).count();
        samples.push_back (ms);
        state.SetIterationTime (ms / 1000.0);

        state.PauseTiming();
        processor.requestPreviewPitch (0);
        waitFor (tone);
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        state.ResumeTiming();
    }

    reportSpread (state, samples);
}

BENCHMARK (BM_PitchChangeHeard)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (10);

// The window open with an 8-second loop playing while the host ramps from 100 to 130 BPM
// over 10 seconds: the longest single callback on the message thread (probed).
void BM_MessageThreadStall_TempoRamp (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    PreviewServer server;
    ::setenv ("TOVARINE_SERVICE_URL", server.url ("").toRawUTF8(), 1);
    Host host;
    host.playing = true;
    BridgeAudioProcessor processor;
    std::atomic<bool> sounding { false };
    PacedAudioThread audio (processor, host);
    audio.onBlock = [&] (const juce::AudioBuffer<float>& block) { sounding = block.getMagnitude (0, 0, blockSize) > 0.001f; };

    auto editor = std::make_unique<BridgeAudioProcessorEditor> (processor);
    pumpMessagesUntil ([&] { return ! I::searching (*editor); }, 10000.0);

    std::vector<double> samples;
    double longestCpu = 0.0;
    int next = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        host.bpm = 100.0;
        I::stop (*editor);
        I::replaceResults (*editor, { cachedLoop (server, "/8/ramp" + juce::String (next++)) });
        I::togglePreview (*editor, I::row (*editor, 0));
        pumpMessagesUntil ([&] { return sounding.load(); }, 20000.0);
        pumpMessagesUntil ([] { return false; }, 1000.0);
        state.ResumeTiming();

        audio.startRamp (100.0, 130.0, 10.0);
        double longest = 0.0;
        {
            MessageThreadProbe probe;
            pumpMessagesUntil ([] { return false; }, 10000.0);
            longest = probe.longestMs();
            longestCpu = std::max (longestCpu, probe.longestCpuMs());
        }
        // Probes posted last run here.
        pumpMessagesUntil ([] { return false; }, 50.0);

        samples.push_back (longest);
        state.SetIterationTime (longest / 1000.0);
        state.counters["heard_at_end"] = sounding.load() ? 1.0 : 0.0;
    }

    reportSpread (state, samples);
    state.counters["worst_cpu_ms"] = longestCpu;
    editor.reset();
}

BENCHMARK (BM_MessageThreadStall_TempoRamp)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (2);

} // namespace
} // namespace tovarine

BENCHMARK_MAIN();
