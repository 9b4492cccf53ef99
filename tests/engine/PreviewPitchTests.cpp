/*
 * Tests transposition of the preview. requestPreviewPitch clamps a request to ±12 semitones and
 * stores it in requestedPitch at once. A worker then builds a transposed playback clip and sets
 * appliedPitch to the pitch that clip was built for. Each test installs a clip through Rig,
 * requests a pitch and waits with waitForAppliedPitch before reading getPlaybackClip, so the clip
 * it checks is the finished build. In the cases shown, pitch 0 hands back the installed source
 * clip itself.
 */
#include "PreviewTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovarine
{
using namespace test;

namespace
{
// True only when the build has finished and the applied pitch equals `pitch`; a build that ended
// on an earlier request still fails.
bool waitForAppliedPitch (BridgeAudioProcessor& processor, int pitch)
{
    return waitForBuild (processor) && processor.appliedPitch.load() == pitch;
}
} // namespace

// Each request returns at once; the worker gives up superseded builds and ends on the last.
TEST (PreviewPitch, BurstOfRequestsEndsOnTheLastOne)
{
    Rig rig;
    const auto source = makeSineClip (44100, 44100.0, 440.0);
    ASSERT_TRUE (rig.install (source));

    for (int semitones = 1; semitones <= 10; ++semitones)
    {
        rig.processor.requestPreviewPitch (semitones);
        // Sleeps 1, 2, 0, 1, 2, 0… ms, so some requests arrive back to back and others after a
        // pause.
        juce::Thread::sleep (semitones % 3);
    }

    ASSERT_TRUE (waitForAppliedPitch (rig.processor, 10));
    const auto clip = rig.processor.getPlaybackClip();
    ASSERT_NE (clip, source);
    // Transposition keeps the clip's length.
    EXPECT_EQ (clip->audio.getNumSamples(), 44100);
    // Ten semitones up from 440 Hz is 440 × 2^(10/12) ≈ 784 Hz, allowed within 8 Hz.
    EXPECT_NEAR (estimateFrequency (clip->audio, 44100.0), 440.0 * std::pow (2.0, 10.0 / 12.0), 8.0);
}

TEST (PreviewPitch, RequestsAreClampedToAnOctave)
{
    const struct
    {
        int asked;
        int applied;
        // 20 clamps to 12, one octave up: 440 → 880 Hz. −30 clamps to −12: 220 Hz. The tolerance
        // is 2 % of the target.
        double frequency;
    } cases[] = { { 20, 12, 880.0 }, { -30, -12, 220.0 } };

    for (const auto& c : cases)
    {
        Rig rig;
        ASSERT_TRUE (rig.install (makeSineClip (22050, 44100.0, 440.0)));
        rig.processor.requestPreviewPitch (c.asked);
        // The clamp shows in requestedPitch straight away, before any build has run.
        EXPECT_EQ (rig.processor.requestedPitch.load(), c.applied);
        ASSERT_TRUE (waitForAppliedPitch (rig.processor, c.applied));
        EXPECT_NEAR (estimateFrequency (rig.processor.getPlaybackClip()->audio, 44100.0), c.frequency, c.frequency * 0.02);
    }
}

TEST (PreviewPitch, BackToZeroWithSyncOffSharesTheSource)
{
    Rig rig;
    rig.processor.setTempoSyncEnabled (false);
    const auto source = makeSineClip (88200, 44100.0, 330.0, Kind::loop, 120.0);
    ASSERT_TRUE (rig.install (source));
    rig.processor.requestPreviewPitch (3);
    ASSERT_TRUE (waitForAppliedPitch (rig.processor, 3));
    ASSERT_NE (rig.processor.getPlaybackClip(), source);

    rig.processor.requestPreviewPitch (0);
    ASSERT_TRUE (waitForAppliedPitch (rig.processor, 0));
    // With sync off, pitch 0 must give back the very source pointer, not a rebuilt copy.
    EXPECT_EQ (rig.processor.getPlaybackClip(), source);
}

TEST (PreviewPitch, RequestWithoutAPreviewAppliesToTheNextOne)
{
    Rig rig;
    // Requested before any clip exists; the request is kept and applied to the clip installed
    // next.
    rig.processor.requestPreviewPitch (5);
    const auto source = makeSineClip (44100, 44100.0, 440.0);
    ASSERT_TRUE (rig.install (source));

    // Rendered for it by the worker as soon as it is installed.
    EXPECT_EQ (rig.processor.appliedPitch.load(), 5);
    EXPECT_NE (rig.processor.getPlaybackClip(), source);

    // Reset goes back to pitch 0, and the playback clip is again the source itself.
    rig.processor.resetPreviewPitch();
    ASSERT_TRUE (waitForAppliedPitch (rig.processor, 0));
    EXPECT_EQ (rig.processor.getPlaybackClip(), source);
}

TEST (PreviewPitch, ShortClipsAreTransposedToTheirExactLength)
{
    for (const auto length : { 1, 300, 4000, 4097 })
    {
        const auto source = makeSineClip (length, 44100.0, 1000.0);
        // Called without a processor, at 7 semitones and tempo 0.0. Even a one-sample clip yields
        // a new clip of the same length, marked one-shot.
        const auto clip = BridgeAudioProcessor::makeTempoSyncedClip (source, 0.0, 7);

        ASSERT_NE (clip, source) << length;
        ASSERT_EQ (clip->audio.getNumSamples(), length);
        EXPECT_TRUE (clip->isOneShot);

        // Only clips of 300 samples or more are checked for level, above 0.05 RMS.
        if (length >= 300)
        {
            EXPECT_GT (clip->audio.getRMSLevel (0, 0, length), 0.05f) << length;
        }
    }
}

TEST (PreviewPitch, TransposedPlaybackContinuesFromTheSameRelativePlace)
{
    Rig rig;
    const auto source = makeSineClip (44100, 44100.0, 440.0);
    ASSERT_TRUE (rig.install (source));
    rig.processor.playPreview();
    // 11025 of 44100 frames rendered: a quarter of the clip.
    rig.render (11025);
    rig.processor.requestPreviewPitch (-5);
    ASSERT_TRUE (waitForAppliedPitch (rig.processor, -5));

    EXPECT_TRUE (rig.processor.previewPlaying.load());
    // Once the transposed clip replaces the source, playback goes on and progress is still 0.25,
    // to within 1e-9.
    EXPECT_NEAR (rig.processor.getPreviewProgress(), 0.25, 1.0e-9);
}

} // namespace tovarine
