// A host rendering offline (a bounce or a freeze) asks for blocks as fast as it can: the
// preview sounds in every block as it settles in real time, and two bounces are the same.

#include "PreviewTestSupport.h"

#include <gtest/gtest.h>

namespace tovarine
{
using namespace test;

namespace
{
// Two bars at 120 BPM: a tone with a hit on every beat, so any block out of place shows.
ClipPtr beatLoop()
{
    return makeClip (2, 176400, 44100.0, 120.0, Kind::loop, [] (int c, int i)
    {
        const auto sinceBeat = i % 22050;
        const auto hit = sinceBeat < 2000 ? 0.4 * std::sin (0.05 * sinceBeat) * std::exp (-sinceBeat / 500.0) : 0.0;
        return (float) (hit + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 44100.0 + c));
    });
}

struct Bounce
{
    double fromBeat = 0.0;
    int blocks = 0;
    int semitones = 0;
    double tempo = 100.0;
    double tempoFrom = 0.0;   // a later tempo...
    int tempoFromBlock = -1;  // ...from this block on
};

// The host renders offline from a beat: a loop clicked there (not prepared ahead) and played.
std::vector<juce::AudioBuffer<float>> bounce (const ClipPtr& loop, const Bounce& b)
{
    Rig rig (44100.0, 512);
    rig.processor.setNonRealtime (true);
    rig.head.bpm = b.tempo;
    rig.head.playing = true;
    rig.head.ppq = b.fromBeat;
    rig.processor.requestPreviewPitch (b.semitones);
    EXPECT_TRUE (rig.processor.installPreview ({ loop, loop, 0.0, 0 }));
    rig.processor.playPreview();

    std::vector<juce::AudioBuffer<float>> blocks;

    for (int k = 0; k < b.blocks; ++k)
    {
        if (k == b.tempoFromBlock)
            rig.head.bpm = b.tempoFrom;

        blocks.push_back (rig.render (512));
    }

    return blocks;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return largest;
}
} // namespace

// The settled real-time sound: the same loop clicked while the host plays, rendered at the
// host's pace until its clip has settled, then the host put at a beat and played from there.
// Offline from that beat, every block sounds and each after the first (where the offline
// preview starts, fading in) is the real-time one, sample for sample.
TEST (PreviewOffline, ABounceSoundsAsTheSettledRealTimePreview)
{
    const auto loop = beatLoop();

    for (const auto& [beat, semitones] : { std::pair { 26.0, 3 }, { 61.5, 0 }, { 0.0, -2 } })
    {
        SCOPED_TRACE ("beat " + juce::String (beat) + ", " + juce::String (semitones) + " semitones");
        constexpr int blocks = 400; // 4.6 s: more than a turn of the loop

        Rig live (44100.0, 512);
        live.head.bpm = 100.0;
        live.head.playing = true;
        live.head.ppq = 7.3;
        live.render (512); // the processor learns the host's tempo
        live.processor.requestPreviewPitch (semitones);
        ASSERT_TRUE (live.processor.installPreview ({ loop, loop, 0.0, 0 }));
        live.processor.playPreview();
        live.renderInRealTime (0.5);
        ASSERT_TRUE (waitForBuild (live.processor));
        live.renderInRealTime (0.1);

        live.head.ppq = beat;
        std::vector<juce::AudioBuffer<float>> heard;

        for (int k = 0; k < blocks; ++k)
            heard.push_back (live.render (512));

        const auto offline = bounce (loop, { beat, blocks, semitones });

        for (int k = 0; k < blocks; ++k)
        {
            ASSERT_GT (offline[(size_t) k].getRMSLevel (0, 0, 512), 0.01f) << "block " << k << " silent";

            if (k > 0)
            {
                ASSERT_LE (largestDifference (offline[(size_t) k], heard[(size_t) k]), 1.0e-6f) << "block " << k;
            }
        }
    }
}

// Bounced twice, with the host's tempo changing part-way: the same samples, every block heard.
TEST (PreviewOffline, TwoBouncesAreTheSame)
{
    const auto loop = beatLoop();
    const Bounce b { 13.25, 300, 2, 100.0, 112.0, 150 };
    const auto first = bounce (loop, b);
    const auto second = bounce (loop, b);

    for (int k = 0; k < b.blocks; ++k)
    {
        ASSERT_GT (first[(size_t) k].getRMSLevel (0, 0, 512), 0.01f) << "block " << k << " silent";
        ASSERT_EQ (largestDifference (first[(size_t) k], second[(size_t) k]), 0.0f) << "block " << k;
    }
}

} // namespace tovarine
