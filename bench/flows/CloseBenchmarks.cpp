// Closing: how long the host's interface thread is held when it closes the window and then
// deletes the last instance, while a preview plays and usage reports are in flight to a
// service that answers only after ten seconds. The figure is the longer of the two calls,
// in milliseconds; the counters give each call's worst.

#include "engine/PluginProcessor.h"
#include "platform/CredentialStore.h"
#include "window/PluginEditor.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tovarine
{
namespace
{
using Clock = std::chrono::steady_clock;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// Answers every request after ten seconds, unless it is told to go first.
class SlowService
{
public:
    SlowService()
    {
        server.Get (".*", [this] (const httplib::Request&, httplib::Response& r) { answerLate (r); });
        server.Post (".*", [this] (const httplib::Request&, httplib::Response& r) { answerLate (r); });
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
    }

    ~SlowService()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            going = true;
        }
        released.notify_all();
        server.stop();
        thread.join();
    }

    juce::String url() const { return "http://127.0.0.1:" + juce::String (port); }
    int requests() const { return received.load(); }

private:
    void answerLate (httplib::Response& r)
    {
        ++received;
        std::unique_lock<std::mutex> lock (mutex);
        released.wait_for (lock, std::chrono::seconds (10), [this] { return going; });
        r.set_content ("{}", "application/json");
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable released;
    bool going = false;
    std::atomic<int> received { 0 };
};

class Host : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (100.0);
        info.setIsPlaying (true);
        info.setPpqPosition (ppq.load());
        return info;
    }

    std::atomic<double> ppq { 0.0 };
};

// An 8 s loop at 120 BPM, which the processor's worker stretches to the host's 100 BPM while it plays.
std::shared_ptr<const BridgeAudioProcessor::PreviewClip> makeLoop()
{
    auto clip = std::make_shared<BridgeAudioProcessor::PreviewClip>();
    const auto length = (int) (8.0 * 44100.0);
    clip->audio.setSize (2, length);

    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            clip->audio.setSample (c, i, (float) (0.3 * std::sin (0.05 * i) + 0.3 * std::exp (-(i % 22050) / 800.0)));

    clip->sampleRate = 44100.0;
    clip->bpm = 120.0;
    clip->isLoop = true;
    return clip;
}

// The host's audio thread, at real-time pace.
class AudioThread
{
public:
    AudioThread (BridgeAudioProcessor& p, Host& h) : processor (p), host (h), thread ([this] { run(); }) {}

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        auto next = Clock::now();

        while (running)
        {
            processor.processBlock (buffer, midi);
            host.ppq = host.ppq.load() + blockSize / sampleRate * 100.0 / 60.0;
            next += std::chrono::microseconds ((int) (1.0e6 * blockSize / sampleRate));
            std::this_thread::sleep_until (next);
        }
    }

    BridgeAudioProcessor& processor;
    Host& host;
    std::atomic<bool> running { true };
    std::thread thread;
};

void pumpMessages (double ms)
{
    const auto until = Clock::now() + std::chrono::microseconds ((int) (ms * 1000.0));

    while (Clock::now() < until)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::microseconds (200));
}

void BM_CloseWindowAndInstance (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // The token lives in this process only, never in a developer's keyring.
    ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
    SlowService service;
    ::setenv ("TOVARINE_SERVICE_URL", service.url().toRawUTF8(), 1);
    CredentialStore (juce::URL (service.url())).saveToken ("bench-token");

    double worstWindowMs = 0.0, worstInstanceMs = 0.0;

    for (auto _ : state)
    {
        Host host;
        auto processor = std::make_unique<BridgeAudioProcessor>();
        processor->setPlayHead (&host);
        processor->prepareToPlay (sampleRate, blockSize);
        auto editor = std::make_unique<BridgeAudioProcessorEditor> (*processor);

        const auto loop = makeLoop();
        processor->installPreview ({ loop, loop, 0.0, 0 });
        processor->playPreview();

        {
            AudioThread audio (*processor, host);
            // The start-up search, filter options, release check and "open" report all wait on
            // the service meanwhile.
            pumpMessages (300.0);

            auto start = Clock::now();
            editor.reset();
            const auto windowMs = msSince (start);
            pumpMessages (20.0);
            processor->releaseResources();
            worstWindowMs = std::max (worstWindowMs, windowMs);
        }

        auto start = Clock::now();
        processor.reset();
        const auto instanceMs = msSince (start);
        worstInstanceMs = std::max (worstInstanceMs, instanceMs);

        state.SetIterationTime (std::max (worstWindowMs, instanceMs) / 1000.0);
    }

    state.counters["window_close_worst_ms"] = worstWindowMs;
    state.counters["last_instance_worst_ms"] = worstInstanceMs;
    state.counters["requests_in_flight"] = service.requests();
    ::unsetenv ("TOVARINE_SERVICE_URL");
}

BENCHMARK (BM_CloseWindowAndInstance)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

} // namespace
} // namespace tovarine

BENCHMARK_MAIN();
