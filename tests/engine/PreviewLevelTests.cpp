// One level per preview: clicked (rendered as it plays, then settled), prepared ahead,
// stretched or transposed, the same preview plays at the same gain.

#include "PreviewTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovarine
{
using namespace test;

namespace
{
constexpr double rate = 44100.0;
constexpr double tone = 440.0;

// Two bars at 120 BPM: a steady tone and, at the top, a hit up to full scale, which a stretch
// or transposition makes overshoot.
ClipPtr loudLoop()
{
    return makeClip (2, 88200, rate, 120.0, Kind::loop, [] (int c, int i)
    {
        const auto hit = i < 3000 ? 0.3 * std::sin (0.9 * i) * std::exp (-i / 600.0) : 0.0;
        return (float) (hit + 0.7 * std::sin (2.0 * juce::MathConstants<double>::pi * tone * i / rate + c));
    });
}

// The level of the tone at `frequency` in channel 0 (a Hann-windowed single-bin transform), dB.
double levelAtDb (const juce::AudioBuffer<float>& out, int from, int count, double frequency)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;

    for (int n = 0; n < count; ++n)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / (count - 1));
        const auto phase = 2.0 * juce::MathConstants<double>::pi * frequency * n / rate;
        re += w * out.getSample (0, from + n) * std::cos (phase);
        im -= w * out.getSample (0, from + n) * std::sin (phase);
        windowSum += w;
    }

    return juce::Decibels::gainToDecibels (2.0 * std::sqrt (re * re + im * im) / windowSum, -200.0);
}

// The tone's level: the median over short windows, so that a crossfade between two renders
// (whose phases differ) in one of them does not count.
double toneLevelDb (const juce::AudioBuffer<float>& out, int from, int count, double frequency)
{
    constexpr int window = 4096;
    std::vector<double> levels;

    for (int start = from; start + window <= from + count; start += window / 2)
        levels.push_back (levelAtDb (out, start, window, frequency));

    std::sort (levels.begin(), levels.end());
    return levels.empty() ? -200.0 : levels[levels.size() / 2];
}

enum class Path
{
    clickedWhileRendering, // heard while its render is made
    clickedSettled,        // once the whole render has taken over
    preparedAhead          // the whole render made before the click
};

// The tone's level with the host at `tempo` and the transposition `semitones`, over a stretch
// of the loop away from its hit.
double levelOf (Path path, double tempo, int semitones)
{
    const auto loop = loudLoop();
    Rig rig (rate, 512);
    rig.head.bpm = tempo;
    rig.head.playing = true;
    rig.head.ppq = 0.7;
    rig.render (512);
    rig.processor.requestPreviewPitch (semitones);

    if (path == Path::preparedAhead)
        EXPECT_TRUE (rig.install (loop, BridgeAudioProcessor::makeTempoSyncedClip (loop, tempo, semitones), tempo, semitones));
    else
        EXPECT_TRUE (rig.processor.installPreview ({ loop, loop, 0.0, 0 }));

    rig.processor.playPreview();

    const auto frequency = tone * std::pow (2.0, semitones / 12.0);

    if (path == Path::clickedWhileRendering)
    {
        // From the first frames heard, at the host's pace, while the render is still made.
        for (int b = 0; b < 2000 && rig.renderInRealTime (512.0 / rate).getMagnitude (0, 512) == 0.0f; ++b) {}

        EXPECT_TRUE (rig.processor.isPreviewBuilding());
        const auto out = rig.renderInRealTime (0.3);
        return toneLevelDb (out, 1024, out.getNumSamples() - 1024, frequency);
    }

    EXPECT_TRUE (waitForBuild (rig.processor));

    // From beat 1 of the loop, for a beat and a half.
    rig.head.ppq = 1.0 + 4.0 * std::ceil (rig.head.ppq / 4.0);
    rig.render (512);
    const auto beatSamples = (int) (rate * 60.0 / tempo);
    const auto out = rig.renderMany (beatSamples * 3 / 2, 512);
    return toneLevelDb (out, 0, out.getNumSamples(), frequency);
}
} // namespace

TEST (PreviewLevel, OneLevelWhateverThePath)
{
    // The loop as it is: the host at its own tempo, untransposed.
    const auto reference = levelOf (Path::clickedSettled, 120.0, 0);
    EXPECT_NEAR (reference, juce::Decibels::gainToDecibels (0.7), 0.1);

    for (const auto& [tempo, semitones] : { std::pair { 100.0, 0 }, { 100.0, 3 }, { 131.0, -5 } })
    {
        for (const auto path : { Path::clickedWhileRendering, Path::clickedSettled, Path::preparedAhead })
        {
            SCOPED_TRACE (juce::String (tempo) + " BPM, " + juce::String (semitones) + " semitones, path " + juce::String ((int) path));
            EXPECT_NEAR (levelOf (path, tempo, semitones), reference, 0.1);
        }
    }
}

} // namespace tovarine
