// The build worker: installs, tempo and pitch changes return at once, the first frames are
// heard before the clip is whole, superseded renders stop, and hand-overs are seamless.

#include "PreviewTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

namespace tovarine
{
using namespace test;

namespace
{
// A loop the worker takes seconds to render, even in an optimised build.
ClipPtr longLoop (double seconds = 60.0)
{
    return makeSineClip ((int) (seconds * 44100.0), 44100.0, 220.0, Kind::loop, 120.0);
}

float largestStep (const juce::AudioBuffer<float>& audio)
{
    float largest = 0.0f;

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 1; i < audio.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (audio.getSample (c, i) - audio.getSample (c, i - 1)));

    return largest;
}

float largestStepRound (const ClipPtr& clip)
{
    const auto& audio = clip->audio;
    const auto last = audio.getNumSamples() - 1;
    return std::max (largestStep (audio), std::abs (audio.getSample (0, 0) - audio.getSample (0, last)));
}

int firstSound (const juce::AudioBuffer<float>& audio)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (audio.getSample (0, i) != 0.0f)
            return i;

    return -1;
}
} // namespace

// A transposed 72-second render is heard from its first frames on, long before it is whole,
// and the preview starts from its beginning, whole; until then the output is silent.
TEST (PreviewBuild, FirstSoundComesLongBeforeTheWholeClip)
{
    Rig rig;
    rig.head.bpm = 100.0;
    rig.render (64);
    rig.processor.requestPreviewPitch (3);

    const auto loop = longLoop();
    ASSERT_TRUE (rig.processor.installPreview ({ loop, loop, 0.0, 0 }));
    const auto clip = rig.processor.getPlaybackClip();
    ASSERT_EQ (clip->audio.getNumSamples(), (int) std::llround (loop->audio.getNumSamples() * 1.2));
    EXPECT_FALSE (clip->rendered.isComplete()); // installPreview did not build it
    rig.processor.playPreview();

    juce::AudioBuffer<float> block;
    int silentBlocks = 0;

    for (;; ++silentBlocks)
    {
        ASSERT_LT (silentBlocks, 20000) << "never heard";
        block = rig.render (512);

        if (firstSound (block) >= 0)
            break;

        EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    EXPECT_FALSE (clip->rendered.isComplete());
    EXPECT_EQ (firstSound (block), 0);

    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (block.getSample (1, i), clip->audio.getSample (1, i)) << i;

    // Changes made while it renders return at once too.
    rig.processor.requestPreviewPitch (5);
    EXPECT_TRUE (rig.processor.isPreviewBuilding());
    rig.processor.updatePreviewTempo (90.0);
    EXPECT_TRUE (rig.processor.isPreviewBuilding());
    rig.processor.clearPreview();
}

// The host jumps far ahead while a long loop's render is still near where it began: the render
// starts again where the loop now plays, and the loop is heard there.
TEST (PreviewBuild, TheRenderFollowsAHostJump)
{
    Rig rig;
    rig.head.bpm = 100.0;
    rig.head.playing = true;
    rig.render (512);
    rig.processor.requestPreviewPitch (3);
    const auto loop = longLoop(); // 120 beats at 120 BPM
    ASSERT_TRUE (rig.processor.installPreview ({ loop, loop, 0.0, 0 }));
    rig.processor.playPreview();

    // Blocks at the host's pace, as a render held to the host's beats expects.
    const auto heard = [&]
    {
        for (int b = 0; b < 2000; ++b)
            if (rig.renderInRealTime (512.0 / 44100.0).getMagnitude (0, 512) > 0.0f)
                return true;

        return false;
    };

    ASSERT_TRUE (heard());
    const auto clip = rig.processor.getPlaybackClip();
    const auto length = clip->audio.getNumSamples();
    ASSERT_FALSE (clip->rendered.isComplete());

    // Beat 90 of the 120: three quarters into the loop.
    rig.head.ppq = 90.0;
    rig.render (512);
    ASSERT_TRUE (heard());

    const auto now = rig.processor.getPlaybackClip();
    const auto window = now->rendered.load (length);
    EXPECT_NE (now, clip);
    EXPECT_LT (std::abs (window.first - (int) (0.75 * length)), 22050) << "begun where the loop plays now";
    EXPECT_GT (window.count, 0);
    rig.processor.clearPreview();
}

// A render the preview no longer wants stops part-way; the newest request is rendered.
TEST (PreviewBuild, SupersededRenderStopsPartWay)
{
    Rig rig;
    rig.head.bpm = 100.0;
    rig.render (64);
    rig.processor.requestPreviewPitch (3);
    const auto loop = longLoop();
    ASSERT_TRUE (rig.processor.installPreview ({ loop, loop, 0.0, 0 }));
    const auto first = rig.processor.getPlaybackClip();
    const auto length = first->audio.getNumSamples();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return first->rendered.load (length).count > 0; }));

    rig.processor.requestPreviewPitch (5);
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        const auto now = rig.processor.getPlaybackClip();
        return now != first && now->rendered.load (length).count > 0;
    }));

    const auto given = first->rendered.load (length).count;
    runMessageLoopFor (200);
    EXPECT_FALSE (first->rendered.isComplete());
    EXPECT_EQ (first->rendered.load (length).count, given);
    EXPECT_EQ (rig.processor.appliedPitch.load(), 5);
    rig.processor.clearPreview();
}

// A loop playing in a host: installed, then the host's tempo changes, then the pitch, then
// the tempo ramps as the window passes it on. It is heard throughout once it has started,
// each render takes over from the one before without a step larger than the renders
// themselves have, and it ends at the new pitch.
TEST (PreviewBuild, HandOversKeepTheSoundWithoutSteps)
{
    Rig rig (44100.0, 512);
    rig.head.playing = true;
    rig.head.bpm = 100.0;
    rig.render (512);

    // Two beats: each render comes round to where it began (its seam) within the test.
    const auto loop = makeSineClip (44100, 44100.0, 220.0, Kind::loop, 120.0);
    ASSERT_TRUE (rig.processor.installPreview ({ loop, loop, 0.0, 0 }));
    rig.processor.playPreview();
    const auto installed = rig.renderInRealTime (1.5);

    rig.head.bpm = 104.0;
    rig.processor.updatePreviewTempo (104.0);
    const auto tempoChanged = rig.renderInRealTime (1.5);

    rig.processor.requestPreviewPitch (5);
    const auto pitchChanged = rig.renderInRealTime (1.5);

    // 104 to 110 BPM in 1.5 s, passed on at each tenth as the window's timer would.
    juce::AudioBuffer<float> ramped (2, 44100 + 22050);

    for (int done = 0; done < ramped.getNumSamples(); done += 2205)
    {
        rig.head.bpm = 104.0 + 6.0 * done / ramped.getNumSamples();
        rig.processor.updatePreviewTempo (rig.head.bpm);
        const auto part = rig.renderInRealTime (0.05);

        for (int c = 0; c < 2; ++c)
            ramped.copyFrom (c, done, part, c, 0, 2205);
    }

    ASSERT_TRUE (waitForBuild (rig.processor));
    const auto settled = rig.render (22050);

    // The whole renders' own steps, round their seams: no more than the tone's.
    float allowed = 0.0f;

    for (const auto& [tempo, pitch] : { std::pair { 100.0, 0 }, { 104.0, 0 }, { 104.0, 5 }, { 110.0, 5 } })
    {
        const auto step = largestStepRound (BridgeAudioProcessor::makeTempoSyncedClip (loop, tempo, pitch));
        EXPECT_LE (step, 1.1 * 0.5 * 2.0 * juce::MathConstants<double>::pi * 220.0 * std::pow (2.0, pitch / 12.0) / 44100.0);
        allowed = std::max (allowed, step);
    }

    // Played 4 % fast until the new tempo's clip takes over, and a 10 ms crossfade.
    allowed = allowed * 1.05f + 0.005f;
    const auto start = firstSound (installed);
    ASSERT_GE (start, 0);

    const juce::AudioBuffer<float>* parts[] = { &installed, &tempoChanged, &pitchChanged, &ramped, &settled };

    for (const auto* part : parts)
    {
        EXPECT_LE (largestStep (*part), allowed);

        // Heard in every block after the start (a crossfade between two renders out of
        // phase may dip, briefly).
        for (int b = part == &installed ? start / 512 + 1 : 0; b < part->getNumSamples() / 512; ++b)
            ASSERT_GT (part->getRMSLevel (0, b * 512, 512), 0.1f) << "block " << b;
    }

    EXPECT_NEAR (estimateFrequency (tempoChanged, 44100.0), 220.0, 2.0);
    EXPECT_NEAR (estimateFrequency (settled, 44100.0), 220.0 * std::pow (2.0, 5.0 / 12.0), 3.0);
}

// Clips the processor lets go of (replaced by another preview, cleared, prepared and not
// used, or dropped by a window) are freed by its worker, never on the host's interface thread.
TEST (PreviewBuild, ClipsLetGoAreNeverFreedOnTheMessageThread)
{
    struct Freed
    {
        std::atomic<bool> done { false }, onMessageThread { false };
    };

    const auto tracked = [] (Freed& freed, double bpm)
    {
        const auto tone = makeSineClip (44100, 44100.0, 330.0, Kind::loop, bpm);
        auto* copy = new Clip();
        copy->audio = tone->audio;
        copy->sampleRate = tone->sampleRate;
        copy->bpm = tone->bpm;
        copy->isLoop = true;
        return ClipPtr (copy, [&freed] (const Clip* clip)
        {
            freed.onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            freed.done = true;
            delete clip;
        });
    };

    const std::function<void (BridgeAudioProcessor&, ClipPtr)> letGo[] = {
        [] (BridgeAudioProcessor& p, ClipPtr clip)
        {
            ASSERT_TRUE (p.installPreview ({ clip, clip, 0.0, 0 }));
            clip.reset();
            const auto other = makeSineClip (4410, 44100.0, 220.0, Kind::oneShot);
            ASSERT_TRUE (p.installPreview ({ other, other, 0.0, 0 }));
        },
        [] (BridgeAudioProcessor& p, ClipPtr clip)
        {
            ASSERT_TRUE (p.installPreview ({ clip, clip, 0.0, 0 }));
            clip.reset();
            p.clearPreview();
        },
        [] (BridgeAudioProcessor& p, ClipPtr clip)
        {
            // Prepared for a tempo the host has left: the worker renders anew.
            const auto source = makeSineClip (44100, 44100.0, 330.0, Kind::loop, 120.0);
            ASSERT_TRUE (p.installPreview ({ source, std::move (clip), 90.0, 0 }));
        },
        [] (BridgeAudioProcessor& p, ClipPtr clip) { p.dropPrepared ({ clip, std::move (clip), 0.0, 0 }); },
    };

    for (const auto& release : letGo)
    {
        Freed freed;
        {
            Rig rig;
            rig.render (64);
            rig.processor.playPreview();
            release (rig.processor, tracked (freed, 120.0));
            rig.render (64);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return freed.done.load(); }, 10000));
            rig.processor.clearPreview();
        }

        EXPECT_FALSE (freed.onMessageThread.load());
    }
}

// A render the stretcher cannot make leaves the source playing, and is not tried again.
TEST (PreviewBuild, FailedRenderFallsBackToTheSource)
{
    Rig rig;
    rig.head.bpm = 100.0;
    rig.render (64);
    const auto broken = makeClip (2, 44100, 44100.0, 120.0, Kind::loop, [] (int, int i)
    {
        return i == 30000 ? std::numeric_limits<float>::quiet_NaN() : 0.1f;
    });

    ASSERT_TRUE (rig.install (broken));
    EXPECT_EQ (rig.processor.getPlaybackClip(), broken);
    EXPECT_EQ (rig.processor.appliedTempo.load(), 100.0);

    rig.processor.updatePreviewTempo (100.0);
    EXPECT_FALSE (rig.processor.isPreviewBuilding());
}

} // namespace tovarine
