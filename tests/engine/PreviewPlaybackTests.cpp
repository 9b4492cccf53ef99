/*
 * Tests how the processor plays a preview clip into the host's blocks. A Rig installs a clip, and
 * the tests drive play, pause, stop, seek, clear and volume and set the host head (playing, ppq,
 * bpm). They then check the rendered samples along with playPosition, getPreviewProgress and the
 * previewPlaying, previewActive and waitingForStart flags. Ramp clips make each sample tell which
 * frame was read, while constant clips show the gain alone. Starts and stops away from a clip's
 * beginning fade over rampSamples, so checks of exact values skip that span.
 */
#include "PreviewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tovarine
{
using namespace test;

namespace
{
// Index of the first non-zero sample on `channel`, or -1 when the whole block is zero.
int firstNonZero (const juce::AudioBuffer<float>& buffer, int channel = 0)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample (channel, i) != 0.0f)
            return i;

    return -1;
}

bool isSilent (const juce::AudioBuffer<float>& buffer)
{
    // Exact zero on every channel; any residue, however small, counts as sound.
    return buffer.getMagnitude (0, buffer.getNumSamples()) == 0.0f;
}

ClipPtr constantClip (int samples, Kind kind = Kind::other)
{
    // Every frame on both channels is 1.0, so each output sample equals the gain applied.
    return makeClip (2, samples, 44100.0, 0.0, kind, [] (int, int) { return 1.0f; });
}

// Samples a stop or a start anywhere but a clip's beginning takes to fade, at 44.1 kHz.
const int rampSamples = (int) std::ceil (BridgeAudioProcessor::rampSeconds * 44100.0);

// The block fades out over the ramp and is silent after it.
bool fadesOut (const juce::AudioBuffer<float>& block)
{
    // Sound in the first 8 samples, then exact zeros from rampSamples to the end; the block must
    // be longer than rampSamples.
    return block.getMagnitude (0, 0, 8) > 0.0f && block.getMagnitude (rampSamples, block.getNumSamples() - rampSamples) == 0.0f;
}
} // namespace

TEST (PreviewPlayback, WithoutAClipEveryBlockIsSilent)
{
    Rig rig;
    rig.processor.playPreview();
    // Play and seek with no clip installed must not arm playback or move progress.
    rig.processor.seekPreview (0.5);

    EXPECT_TRUE (isSilent (rig.render (512)));
    EXPECT_EQ (rig.processor.getPreviewProgress(), 0.0);
    EXPECT_FALSE (rig.processor.previewActive.load());
}

TEST (PreviewPlayback, VolumeChangeRampsLinearlyOver20Milliseconds)
{
    Rig rig;
    ASSERT_TRUE (rig.install (constantClip (44100)));
    rig.processor.playPreview();
    // Playing from the clip's start has no fade-in: sample 440 is already at full level.
    EXPECT_FLOAT_EQ (rig.render (441).getSample (0, 440), 1.0f);

    // A NaN volume is ignored, so the stored volume stays 1.0.
    rig.processor.setPreviewVolume (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (rig.processor.previewVolume.load(), 1.0f);
    rig.processor.setPreviewVolume (0.0f);

    // 20 ms at 44.1 kHz is 882 samples, rendered as two blocks of 441. Sample i is 1 − (i +
    // 1)/882, so i = 440 gives 0.5 and i = 881 reaches 0.
    const auto ramp = rig.renderMany (882, 441);

    for (int i = 0; i < 882; ++i)
        ASSERT_NEAR (ramp.getSample (1, i), 1.0f - (float) (i + 1) / 882.0f, 1.0e-5f) << i;

    EXPECT_TRUE (isSilent (rig.render (441)));
}

TEST (PreviewPlayback, MonoClipIsHeardEquallyOnBothOutputs)
{
    Rig rig;
    ASSERT_TRUE (rig.install (makeRampClip (1000, 44100.0, 0.0, Kind::other, 1)));
    rig.processor.playPreview();
    const auto out = rig.render (256);

    EXPECT_GT (out.getMagnitude (0, 0, 256), 0.0f);

    // Equal sample for sample, not just in level.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i));
}

TEST (PreviewPlayback, ClipAtAnotherRateAdvancesByTheRateRatio)
{
    Rig rig (44100.0);
    ASSERT_TRUE (rig.install (makeRampClip (100000, 48000.0)));
    rig.processor.playPreview();
    const auto out = rig.render (441);

    // 441 output samples at 48000/44100 frames each advance 480 frames. Output sample 100 reads
    // frame 100 × 48000/44100 ≈ 108.84, and the ramp holds frame/10000, about 0.010884.
    EXPECT_NEAR (rig.processor.playPosition.load(), 480.0, 1.0e-9);
    EXPECT_NEAR (out.getSample (0, 100), 100.0 * 48000.0 / 44100.0 / 10000.0, 1.0e-6);
}

TEST (PreviewPlayback, PlayOnceClipEndsThenRestartsFromTheStart)
{
    Rig rig;
    ASSERT_TRUE (rig.install (makeRampClip (100)));
    rig.processor.playPreview();
    const auto out = rig.render (256);

    // The 100-frame ramp is heard to its last frame (99 → 0.0099), then silence. The play-once
    // clip stops itself and leaves progress at 1.0.
    EXPECT_FLOAT_EQ (out.getSample (0, 99), 0.0099f);
    EXPECT_EQ (out.getMagnitude (0, 100, 156), 0.0f);
    EXPECT_FALSE (rig.processor.previewPlaying.load());
    EXPECT_FALSE (rig.processor.previewActive.load());
    EXPECT_EQ (rig.processor.getPreviewProgress(), 1.0);

    // Playing again after the end rewinds to frame 0, with no fade from the start.
    rig.processor.playPreview();
    EXPECT_EQ (rig.processor.playPosition.load(), 0.0);
    EXPECT_FLOAT_EQ (rig.render (4).getSample (0, 1), 0.0001f);
}

TEST (PreviewPlayback, SeekClampsAndIgnoresNonFiniteProportions)
{
    Rig rig;
    ASSERT_TRUE (rig.install (makeRampClip (1000)));

    const struct
    {
        double proportion;
        double expectedPosition;
    } cases[] = { { 1.5, 1000.0 }, { -1.0, 0.0 }, { 0.25, 250.0 },
                  { std::numeric_limits<double>::quiet_NaN(), 250.0 },
                  { std::numeric_limits<double>::infinity(), 250.0 } };

    // Proportions clamp to 0..1 of the 1000 frames. NaN and infinity are ignored and keep the
    // previous 250. Seeking alone does not activate the preview.
    for (const auto& c : cases)
    {
        rig.processor.seekPreview (c.proportion);
        EXPECT_EQ (rig.processor.playPosition.load(), c.expectedPosition) << c.proportion;
    }

    EXPECT_FALSE (rig.processor.previewActive.load());
}

TEST (PreviewPlayback, LoopFollowsTransportStopAndStartInPhaseWithTheHost)
{
    Rig rig;
    // Four beats at 120 BPM; sample k holds k / 100000, so the whole ramp stays within
    // full scale, which is all the output lets through.
    const auto loop = makeClip (2, 88200, 44100.0, 120.0, Kind::loop, [] (int, int i) { return (float) i / 100000.0f; });
    ASSERT_TRUE (rig.install (loop, loop, 120.0));
    rig.head.playing = true;
    rig.processor.playPreview();

    // From frame 0 there is no fade: sample 10 holds frame 10, 10/100000.
    EXPECT_FLOAT_EQ (rig.render (512).getSample (0, 10), 0.0001f);

    rig.head.playing = false;
    // On a host stop the block fades out and the next one is silent. previewPlaying drops, but
    // previewActive stays set so the loop restarts with the host.
    EXPECT_TRUE (fadesOut (rig.render (512)));
    EXPECT_TRUE (isSilent (rig.render (512)));
    EXPECT_FALSE (rig.processor.previewPlaying.load());
    EXPECT_TRUE (rig.processor.previewActive.load());

    // Starting again at ppq 9.0 lands a quarter of the way into the four-beat loop: in the
    // middle of its waveform, so it fades in.
    rig.head.ppq = 9.0;
    rig.head.playing = true;
    const auto out = rig.render (512);
    EXPECT_LT (out.getSample (0, 0), 0.01f);
    // ppq 9 mod 4 = 1 beat = 22050 frames, value 0.2205; after the fade, each sample adds its
    // offset in frames.
    EXPECT_FLOAT_EQ (out.getSample (0, rampSamples), 0.2205f + rampSamples / 100000.0f);
    EXPECT_FLOAT_EQ (out.getSample (0, rampSamples + 1), 0.2205f + (rampSamples + 1) / 100000.0f);
    EXPECT_TRUE (rig.processor.previewPlaying.load());
}

// The host stops and starts while commands that change nothing audible land in the same
// blocks: the loop is silent from each stop (once faded out) and plays on the host's beats
// from each start, never running free and never playing a block twice.
TEST (PreviewPlayback, TransportEdgesHoldWhateverCommandsLandWithThem)
{
    // Each command runs three times per cycle: in the last playing block, in the stopped block and
    // just before the restart. None may change what is heard.
    const std::function<void (BridgeAudioProcessor&)> commands[] = {
        [] (BridgeAudioProcessor& p) { p.setTempoSyncEnabled (true); },
        [] (BridgeAudioProcessor& p) { p.requestPreviewPitch (0); },
        [] (BridgeAudioProcessor& p) { p.setOneShotPattern (0); },
        [] (BridgeAudioProcessor& p) { p.updatePreviewTempo (120.0); },
        [] (BridgeAudioProcessor& p) { p.seekPreview (0.3); },
        [] (BridgeAudioProcessor& p) { p.setPreviewVolume (1.0f); },
    };

    Rig rig;
    const auto loop = makeClip (2, 88200, 44100.0, 120.0, Kind::loop, [] (int, int i) { return (float) i / 100000.0f; });
    ASSERT_TRUE (rig.install (loop));
    rig.head.playing = true;
    rig.processor.playPreview();

    // Where the loop is for the host at `ppq`: at 120 BPM one frame a sample.
    const auto playsAtItsBeat = [] (const juce::AudioBuffer<float>& block, double ppq, int from)
    {
        // Four beats span 88200 frames, so ppq 9.0 → 22050. Sample i must hold frame start + i,
        // wrapped round the loop. Samples before `from` are not checked.
        const auto start = std::fmod (ppq, 4.0) / 4.0 * 88200.0;

        for (int i = from; i < block.getNumSamples(); ++i)
            if (std::abs (block.getSample (0, i) - (float) (std::llround (start + i) % 88200) / 100000.0f) > 1.0e-5f)
                return false;

        return true;
    };

    for (const auto& command : commands)
    {
        for (int cycle = 0; cycle < 3; ++cycle)
        {
            for (int b = 0; b < 5; ++b)
            {
                const auto ppq = rig.head.ppq;
                // Each cycle's first block skips rampSamples, where a restart fades in.
                ASSERT_TRUE (playsAtItsBeat (rig.render (512), ppq, b == 0 ? rampSamples : 0)) << "block " << b;
            }

            command (rig.processor);
            rig.head.playing = false;
            EXPECT_TRUE (fadesOut (rig.render (512)));
            command (rig.processor);
            // A command landing while stopped must not start the loop on its own.
            ASSERT_TRUE (isSilent (rig.render (512))) << "runs free";

            command (rig.processor);
            rig.head.playing = true;
        }
    }
}

TEST (PreviewPlayback, DeferredStartBeginsOnTheSampleOfItsBeat)
{
    Rig rig;
    ASSERT_TRUE (rig.install (constantClip (44100)));
    rig.head.playing = true;
    rig.head.ppq = 3.9;
    rig.render (512);

    // The host is 0.1 beat short of 4.0, so play waits for that beat instead of sounding at once.
    rig.processor.playPreview();
    EXPECT_TRUE (rig.processor.waitingForStart.load());
    EXPECT_EQ (rig.processor.nextStartBeat.load(), 4.0);

    rig.head.ppq = 3.99;
    const auto start = firstNonZero (rig.render (512));
    // 220.5 samples to the beat, which doubles compute as 220.4999...
    EXPECT_TRUE (start == 220 || start == 221) << start;
    EXPECT_TRUE (rig.processor.previewPlaying.load());
    EXPECT_FALSE (rig.processor.waitingForStart.load());
}

TEST (PreviewPlayback, EmptyBlockChangesNothing)
{
    Rig rig;
    ASSERT_TRUE (rig.install (constantClip (100, Kind::oneShot)));
    rig.head.playing = true;
    rig.head.ppq = 0.99;
    rig.render (16);
    rig.processor.playPreview();
    const auto next = rig.processor.nextStartBeat.load();

    // A zero-sample block must leave the pending start alone: same nextStartBeat, still waiting.
    rig.render (0);
    EXPECT_EQ (rig.processor.nextStartBeat.load(), next);
    EXPECT_TRUE (rig.processor.waitingForStart.load());

    rig.head.ppq = 0.99;
    // The pending beat 1.0 is 0.01 beat ahead, well inside this block, so it sounds.
    EXPECT_GE (firstNonZero (rig.render (512)), 0);
}

TEST (PreviewPlayback, ClearPreviewDropsTheClipsAndStopsTheSound)
{
    Rig rig;
    ASSERT_TRUE (rig.install (constantClip (44100)));
    rig.processor.playPreview();
    rig.render (512);
    rig.processor.clearPreview();

    // Clearing fades out like a stop, then drops the clip and resets progress to 0.
    EXPECT_TRUE (fadesOut (rig.render (512)));
    EXPECT_TRUE (isSilent (rig.render (512)));
    EXPECT_EQ (rig.processor.getPlaybackClip(), nullptr);
    EXPECT_EQ (rig.processor.getPreviewProgress(), 0.0);
    // An install whose first clip is empty is refused.
    EXPECT_FALSE (rig.install ({}, constantClip (10)));
}

TEST (PreviewPlayback, PauseKeepsThePositionAndStopRewinds)
{
    Rig rig;
    ASSERT_TRUE (rig.install (makeRampClip (10000)));
    rig.processor.playPreview();
    rig.render (512);
    rig.processor.pausePreview();
    EXPECT_TRUE (fadesOut (rig.render (512)));
    // Pause keeps the 512 frames already played.
    EXPECT_EQ (rig.processor.playPosition.load(), 512.0);

    // Resumed where it was, fading in.
    rig.processor.playPreview();
    const auto resumed = rig.render (rampSamples + 1);
    EXPECT_LT (resumed.getSample (0, 0), 0.001f);
    // After the fade, sample rampSamples reads frame 512 + rampSamples, and the ramp holds
    // frame/10000.
    EXPECT_FLOAT_EQ (resumed.getSample (0, rampSamples), 0.0512f + rampSamples / 10000.0f);

    rig.processor.stopPreview();
    // Stop rewinds and deactivates without needing a render.
    EXPECT_EQ (rig.processor.playPosition.load(), 0.0);
    EXPECT_FALSE (rig.processor.previewActive.load());
}

} // namespace tovarine

namespace tovarine
{
using namespace test;

// Whatever a clip holds, the host's mix gets finite samples within full scale; clean
// stretches of the clip pass untouched.
TEST (PreviewPlayback, OutputStaysFiniteAndWithinFullScale)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // Out-of-range, infinite and NaN values, then a clean 0.25; every later frame is −0.75.
    const std::vector<float> broken { 0.5f, 7.0f, -7.0f, -7.0f, inf, -inf, nan, 1.0e30f, 0.25f };

    Rig rig;
    ASSERT_TRUE (rig.install (makeClip (2, 4096, 44100.0, 0.0, Kind::other, [&] (int, int i)
    {
        return i < (int) broken.size() ? broken[(size_t) i] : -0.75f;
    })));
    rig.processor.playPreview();

    const auto out = rig.render (512);

    for (int c = 0; c < out.getNumChannels(); ++c)
    {
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const auto v = out.getSample (c, i);
            ASSERT_TRUE (std::isfinite (v) && v >= -1.0f && v <= 1.0f) << c << ", " << i << ": " << v;
        }
    }

    // 0.5 passes unchanged, ±7 clamps to ±1, and −0.75 comes through exactly away from the broken
    // frames.
    EXPECT_EQ (out.getSample (0, 0), 0.5f);
    EXPECT_EQ (out.getSample (0, 1), 1.0f);
    EXPECT_EQ (out.getSample (0, 2), -1.0f);
    EXPECT_EQ (out.getSample (1, 100), -0.75f);
}

} // namespace tovarine
