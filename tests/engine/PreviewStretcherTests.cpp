// Renders that begin anywhere in a clip: the same clip as a whole render, every join
// crossfaded, and only final frames reported.

#include "PreviewTestSupport.h"
#include "engine/PreviewStretcher.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovarine
{
using namespace test;

namespace
{
// Largest step between neighbouring samples of channel 0, round the end for a loop.
float largestStep (const juce::AudioBuffer<float>& audio, bool circular)
{
    const auto* data = audio.getReadPointer (0);
    const auto length = audio.getNumSamples();
    float largest = 0.0f;

    for (int i = 1; i < length; ++i)
        largest = std::max (largest, std::abs (data[i] - data[i - 1]));

    if (circular)
        largest = std::max (largest, std::abs (data[0] - data[length - 1]));

    return largest;
}

// A steady tone, seamless round the loop (330 whole periods in 1.5 s): its largest step is
// the same wherever a render begins, so any join shows. (A chord's would not be: a render
// may shift its partials against each other.)
ClipPtr toneClip (int samples, Kind kind)
{
    return makeClip (2, samples, 44100.0, 120.0, kind, [] (int c, int i)
    {
        return (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 44100.0 + c));
    });
}

// The tone's own largest step, transposed.
float toneStep (int semitones)
{
    return (float) (0.5 * 2.0 * juce::MathConstants<double>::pi * 220.0 * std::pow (2.0, semitones / 12.0) / 44100.0);
}

struct Reports
{
    int first = -1;
    int last = 0;
    bool inOrder = true;
    bool sameFirst = true;
};
} // namespace

TEST (PreviewStretcher, RendersBegunAnywhereMatchTheWholeRender)
{
    const struct
    {
        const char* name;
        bool loop;
        int semitones;
        double start; // proportion of the clip
        double expectedFirst;
    } cases[] = {
        { "loop from the start", true, 0, 0.0, 0.0 },
        { "loop from a third", true, 3, 1.0 / 3.0, 1.0 / 3.0 },
        { "loop just before its end", true, -2, 0.999, 0.999 },
        { "one-shot from the middle", false, 5, 0.5, 0.5 },
        { "one-shot just before its end", false, 0, 0.998, 0.0 }, // too near: from its start
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto kind = c.loop ? Kind::loop : Kind::oneShot;
        const auto tone = toneClip (66150, kind);
        const auto clicks = makeClickClip (66150, 44100.0, 120.0, kind, { 0, 22050, 44100 });
        const auto length = (int) std::llround (66150 * 1.2);

        juce::AudioBuffer<float> whole (2, length), begun (2, length);
        ASSERT_TRUE (PreviewStretcher::render (tone->audio, 44100.0, c.semitones, c.loop, whole));

        Reports reports;
        const auto firstFrame = (int) (c.start * length);
        ASSERT_TRUE (PreviewStretcher::renderFrom (tone->audio, 44100.0, c.semitones, c.loop, begun, firstFrame,
                                                   [&] (int first, int count)
                                                   {
                                                       reports.sameFirst = reports.sameFirst && (reports.first < 0 || first == reports.first);
                                                       reports.inOrder = reports.inOrder && count > reports.last;
                                                       reports.first = first;
                                                       reports.last = count;
                                                   }));

        EXPECT_EQ (reports.first, (int) (c.expectedFirst * length));
        EXPECT_TRUE (reports.sameFirst);
        EXPECT_TRUE (reports.inOrder);
        EXPECT_EQ (reports.last, length);

        // No join steps further than the tone itself moves: a loop's seam neither (unjoined it
        // jumps by up to 0.8 here), nor where a render began (a 10 ms crossfade between two
        // renders of the same place adds at most 2 / 442 a sample).
        if (c.loop)
        {
            EXPECT_LE (largestStep (whole, true), toneStep (c.semitones) * 1.1f);
        }

        EXPECT_LE (largestStep (begun, c.loop), largestStep (whole, c.loop) + 0.005f);

        // Hits stay where the whole render has them.
        juce::AudioBuffer<float> clicksWhole (2, length), clicksBegun (2, length);
        ASSERT_TRUE (PreviewStretcher::render (clicks->audio, 44100.0, c.semitones, c.loop, clicksWhole));
        ASSERT_TRUE (PreviewStretcher::renderFrom (clicks->audio, 44100.0, c.semitones, c.loop, clicksBegun, firstFrame, {}));
        const auto expected = onsetsIn (clicksWhole);
        const auto found = onsetsIn (clicksBegun);
        ASSERT_EQ (found.size(), expected.size());

        for (size_t k = 0; k < found.size(); ++k)
            EXPECT_NEAR (found[k], expected[k], 88) << "hit " << k; // 2 ms
    }
}

TEST (PreviewStretcher, GivesUpBetweenBlocksWhenAsked)
{
    const auto loop = toneClip (44100 * 20, Kind::loop);
    juce::AudioBuffer<float> out (2, 44100 * 24);
    int polls = 0, reported = 0;

    EXPECT_FALSE (PreviewStretcher::renderFrom (loop->audio, 44100.0, 4, true, out, 1000,
                                                [&] (int, int count) { reported = count; },
                                                [&] { return ++polls > 20; }));
    EXPECT_EQ (polls, 21);
    EXPECT_GT (reported, 0);
    EXPECT_LT (reported, 44100);
}

TEST (PreviewStretcher, TranspositionsAreSmallFractionsWithinATwentiethOfACent)
{
    for (int semitones = -12; semitones <= 12; ++semitones)
    {
        const auto scale = PreviewStretcher::pitchScale (semitones);
        const auto cents = 1200.0 * std::log2 (scale) - 100.0 * semitones;
        EXPECT_LE (std::abs (cents), 0.05) << semitones;

        int denominator = 1;

        while (denominator <= PreviewStretcher::maxPitchDenominator
               && std::abs (scale * denominator - std::round (scale * denominator)) > 1.0e-9)
            ++denominator;

        EXPECT_LE (denominator, PreviewStretcher::maxPitchDenominator) << semitones;
    }
}

} // namespace tovarine
