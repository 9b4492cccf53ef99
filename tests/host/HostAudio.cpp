/*
 * Records a plug-in's left channel at real-time pace on a thread of its own, and analyses
 * recordings for hit onsets and how they fit a tempo grid. The constructor sizes the store to
 * seconds times the sample rate and starts run; the destructor stops and joins it. run publishes
 * written only after a block's samples are stored, so a reader bounded by position() sees only
 * filled samples. onsetsBetween and fitToBeatGrid are pure functions: the onsets found in a
 * recording feed the grid fit.
 */
#include "HostAudio.h"

#include <chrono>
#include <cmath>

namespace tovarine::test
{

RecordingAudioThread::RecordingAudioThread (juce::AudioPluginInstance& p, ScriptedPlayHead& h, int blockSizeToUse, int seconds)
    : plugin (p), playHead (h), blockSize (blockSizeToUse), recorded ((size_t) (seconds * h.sampleRate), 0.0f)
{
    thread = std::thread ([this] { run(); });
}

RecordingAudioThread::~RecordingAudioThread()
{
    running = false;
    thread.join();
}

juce::int64 RecordingAudioThread::firstSoundAfter (juce::int64 from, float level) const
{
    // written keeps growing after the store is full, so the scan is bounded by both the count
    // rendered and the capacity.
    const auto end = juce::jmin (position(), (juce::int64) recorded.size());

    for (auto i = juce::jmax ((juce::int64) 0, from); i < end; ++i)
        if (std::abs (recorded[(size_t) i]) >= level)
            return i;

    return -1;
}

void RecordingAudioThread::run()
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // The deadline builds up from the start rather than from each wake, so the time spent
    // processing does not add drift.
    auto due = std::chrono::steady_clock::now();

    while (running)
    {
        buffer.clear();
        plugin.processBlock (buffer, midi);
        playHead.advance (blockSize);

        const auto at = written.load();

        for (int i = 0; i < blockSize; ++i)
        {
            const auto sample = buffer.getSample (0, i);

            if (! std::isfinite (sample) || ! std::isfinite (buffer.getSample (1, i)))
                finite = false;

            // Samples past the store's capacity are dropped, but the finite check still covers
            // every block.
            if ((size_t) (at + i) < recorded.size())
                recorded[(size_t) (at + i)] = sample;
        }

        // This is stored only after the block's samples are written, so readers of position()
        // never get ahead of the data.
        written = at + blockSize;
        // At 48 kHz with 512-sample blocks, each deadline moves on 10666 µs; the cast truncates
        // 10666.67.
        due += std::chrono::microseconds ((juce::int64) (1.0e6 * blockSize / playHead.sampleRate));
        std::this_thread::sleep_until (due);
    }
}

std::vector<juce::int64> onsetsBetween (const std::vector<float>& samples, juce::int64 from, juce::int64 to, double rate)
{
    // A first pass finds the peak, so both thresholds below scale with the recording's loudness.
    float peak = 0.0f;

    for (auto i = from; i < to; ++i)
        peak = juce::jmax (peak, std::abs (samples[(size_t) i]));

    std::vector<juce::int64> onsets;
    int quiet = 0;
    bool armed = true;

    for (auto i = from; i < to; ++i)
    {
        const auto level = std::abs (samples[(size_t) i]);

        // With a peak of 0.9, a hit starts at the first armed sample whose level reaches 0.3.
        if (armed && level >= peak / 3.0f)
        {
            onsets.push_back (i);
            armed = false;
        }

        quiet = level < peak * 0.05f ? quiet + 1 : 0;
        // Re-arming needs 0.03 × rate samples in a row below 5% of the peak, which is 1440 samples
        // at 48 kHz. A hit's tail must go quiet before the next hit counts.
        armed = armed || quiet >= (int) (0.03 * rate);
    }

    return onsets;
}

BeatGridFit fitToBeatGrid (const std::vector<juce::int64>& onsets, double rate, double bpm)
{
    const auto samplesPerBeat = rate * 60.0 / bpm;
    BeatGridFit fit;

    for (auto onset : onsets)
    {
        const auto sixteenths = (double) onset / (samplesPerBeat / 4.0);
        // At 48 kHz and 120 BPM a beat is 24000 samples and a sixteenth is 6000. Onset 12600 is
        // 2.1 sixteenths, which is 600 samples or 12.5 ms off, so it counts as on the grid.
        const auto offMs = std::abs (sixteenths - std::round (sixteenths)) * samplesPerBeat / 4.0 / rate * 1000.0;
        fit.onGrid += offMs < 20.0 ? 1 : 0;
        fit.offGrid << (offMs < 20.0 ? "" : juce::String (onset / samplesPerBeat, 3) + " ");
        const auto beats = (double) onset / samplesPerBeat;
        // The same onset is 0.525 beats, 237.5 ms from the nearest beat, so it does not count as
        // on a beat.
        fit.onBeats += std::abs (beats - std::round (beats)) * samplesPerBeat / rate < 0.020 ? 1 : 0;
    }

    return fit;
}

} // namespace tovarine::test
