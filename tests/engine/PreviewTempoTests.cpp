/*
 * Checks how the preview follows the host's tempo. It covers the beat grids that one-shot patterns
 * repeat on, one-shot hits placed on exact samples, and loops stretched and transposed to the host
 * tempo with a dead band and fallbacks. It also checks that level and full scale are kept, and
 * that stretched clicks land on host beats. Every scenario drives a Rig, whose scripted play head
 * moves forward by each block's length while the transport plays. So the host position a block
 * sees follows from the samples rendered before it, at the Rig's rate and the play head's BPM.
 */
#include "PreviewTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovarine
{
using namespace test;

namespace
{
// Output samples where a one-shot whose first sample is 1.0 (the rest silent) starts.
std::vector<int> hitsIn (const juce::AudioBuffer<float>& out)
{
    // The impulse clip holds 1.0 only at its first sample. An output sample exactly equal to 1.0
    // therefore marks a hit only if that sample reaches channel 0 unchanged.
    std::vector<int> hits;

    for (int i = 0; i < out.getNumSamples(); ++i)
        if (out.getSample (0, i) == 1.0f)
            hits.push_back (i);

    return hits;
}

// Two channels, BPM 0, one-shot kind, first sample 1.0 and the rest silent. The default 50 samples
// is far shorter than any grid spacing tested, so hits never overlap.
ClipPtr impulseClip (double sampleRate, int length = 50)
{
    return makeClip (2, length, sampleRate, 0.0, Kind::oneShot, [] (int, int i) { return i == 0 ? 1.0f : 0.0f; });
}

} // namespace

TEST (TempoSync, GridPointsFollowEachPattern)
{
    // Under pattern 1, grid points fall on odd beats two apart, so 4.3 and -0.5 go to the next odd
    // beat. Pattern 4 falls on half-beats between beats, and pattern 3 on quarter beats.
    // nextGridPoint is strictly after: 5.0 under pattern 1 gives 7.0.
    const struct
    {
        int pattern;
        double position;
        double next;
    } cases[] = { { 1, 4.3, 5.0 }, { 1, 5.0, 7.0 }, { 4, 2.0, 2.5 }, { 0, 0.2, 1.0 },
                  { 0, 3.0, 4.0 }, { 2, 0.5, 1.0 }, { 3, 1.1, 1.25 }, { 1, -0.5, 1.0 } };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (BridgeAudioProcessor::nextGridPoint (c.pattern, c.position), c.next)
            << "pattern " << c.pattern << " at " << c.position;

    // Unlike nextGridPoint, gridPointAtOrAfter returns a position that already lies on the grid.
    EXPECT_DOUBLE_EQ (BridgeAudioProcessor::gridPointAtOrAfter (1, 5.0), 5.0);
    EXPECT_DOUBLE_EQ (BridgeAudioProcessor::gridPointAtOrAfter (3, 1.1), 1.25);
}

TEST (TempoSync, OneShotHitsLandOnTheirGridSamplesWhateverTheBlockSize)
{
    // first and spacing are in samples at the default 120 BPM. At 48000 Hz one beat is 24000
    // samples, so pattern 3 spaces hits 6000 apart. At 44100 Hz a beat is 22050, so pattern 1
    // starts at 22050 (beat 1) and repeats every 44100.
    const struct
    {
        int pattern;
        double rate;
        int block;
        int first;
        int spacing;
    } cases[] = { { 3, 48000.0, 512, 0, 6000 },
                  { 3, 48000.0, 16384, 0, 6000 },  // several hits per block
                  { 1, 44100.0, 512, 22050, 44100 },
                  { 4, 44100.0, 1000, 11025, 22050 } };

    for (const auto& c : cases)
    {
        // The play head starts at beat 0, so under pattern 3 the first hit is due at sample 0.
        Rig rig (c.rate, c.block);
        rig.processor.setOneShotPattern (c.pattern);
        ASSERT_TRUE (rig.install (impulseClip (c.rate)));
        rig.processor.playPreview();
        rig.head.playing = true;

        const auto hits = hitsIn (rig.renderMany ((int) c.rate * 3, c.block));
        // Counts grid points inside the rendered span, with the -1 excluding a point at the very
        // last index. For pattern 3 at 48000: (144000 - 0 - 1) / 6000 = 23, plus 1 gives 24 hits.
        // For pattern 4 at 44100: (132300 - 11025 - 1) / 22050 = 5, plus 1 gives 6.
        const auto expected = (int) ((c.rate * 3 - c.first - 1) / c.spacing) + 1;

        ASSERT_EQ ((int) hits.size(), expected) << "pattern " << c.pattern << " block " << c.block;

        for (size_t k = 0; k < hits.size(); ++k)
            EXPECT_EQ (hits[k], c.first + (int) k * c.spacing) << "pattern " << c.pattern << " hit " << k;
    }
}

TEST (TempoSync, OneShotKeepsPlayingWhenTheHostCyclesBack)
{
    Rig rig (44100.0, 512);
    rig.processor.setOneShotPattern (0);
    ASSERT_TRUE (rig.install (impulseClip (44100.0)));
    rig.processor.playPreview();
    rig.head.playing = true;

    // The host plays a two-beat cycle: at its end it jumps back to beat 0.
    juce::AudioBuffer<float> all (2, 44100 * 3);

    for (int done = 0; done < all.getNumSamples(); done += 512)
    {
        // Before each block, the host wraps back by two beats. Each 512-sample block moves about
        // 0.023 beat, so the wrap lands just past beat 0 rather than exactly on it.
        if (rig.head.ppq >= 2.0)
            rig.head.ppq -= 2.0;

        const auto count = std::min (512, all.getNumSamples() - done);
        const auto block = rig.render (count);
        // Only channel 0 is copied, since hitsIn reads nothing else.
        all.copyFrom (0, done, block, 0, 0, count);
    }

    const auto hits = hitsIn (all);
    // Three seconds at one hit per beat (22050 samples) gives hits at 0 through 110250, six in
    // all. The wrap must not drop or double one.
    ASSERT_EQ (hits.size(), 6u);

    for (size_t k = 1; k < hits.size(); ++k)
        EXPECT_NEAR (hits[k] - hits[k - 1], 22050, 1) << k;
}

TEST (TempoSync, PatternFiveDisarmsAnArmedOneShotAndLetsASoundingOneFinish)
{
    Rig rig;
    ASSERT_TRUE (rig.install (impulseClip (44100.0)));
    rig.head.playing = true;
    // After this block the transport sits off the beat, so playPreview arms the one-shot to wait
    // for its next grid point.
    rig.head.ppq = 0.5;
    rig.render (512);
    rig.processor.playPreview();
    ASSERT_TRUE (rig.processor.waitingForStart.load());

    rig.processor.setOneShotPattern (5);
    EXPECT_FALSE (rig.processor.waitingForStart.load());
    EXPECT_FALSE (rig.processor.previewActive.load());

    // Sounding under pattern 0, then switched: it plays out and stops.
    ASSERT_TRUE (rig.install (impulseClip (44100.0, 20000)));
    rig.processor.setOneShotPattern (0);
    // Beat 1.0 is 0.001 beat ahead, about 22 samples at 120 BPM, so the hit starts inside the next
    // 512-sample block.
    rig.head.ppq = 0.999;
    rig.processor.playPreview();
    rig.render (512);
    ASSERT_TRUE (rig.processor.previewPlaying.load());

    rig.processor.setOneShotPattern (5);
    EXPECT_TRUE (rig.processor.previewActive.load());
    // The 20000-sample clip already played its first sample, so any 1.0 here would be a new hit.
    // The empty result shows pattern 5 never retriggers, and 44100 samples outlasts the clip so it
    // ends.
    EXPECT_TRUE (hitsIn (rig.renderMany (44100, 512)).empty());
    EXPECT_FALSE (rig.processor.previewActive.load());
    EXPECT_FALSE (rig.processor.previewPlaying.load());
}

TEST (TempoSync, PatternChangeRearmsOnTheNewGrid)
{
    Rig rig;
    ASSERT_TRUE (rig.install (impulseClip (44100.0)));
    rig.processor.playPreview();
    rig.head.playing = true;
    rig.head.ppq = 4.3;
    // One 512-sample block moves the play head from 4.3 to about 4.32.
    rig.render (512);

    rig.processor.setOneShotPattern (1);
    EXPECT_FALSE (rig.processor.previewPlaying.load());
    EXPECT_TRUE (rig.processor.waitingForStart.load());
    // Pattern 1's first point after 4.32 is the odd beat 5.0.
    EXPECT_DOUBLE_EQ (rig.processor.nextStartBeat.load(), 5.0);
}

TEST (TempoSync, LoopIsStretchedByTheTempoRatio)
{
    // Two bars at 120 BPM played in a host at 100 BPM.
    const auto loop = makeSineClip (176400, 44100.0, 220.0, Kind::loop, 120.0);
    // Eight beats (176400 samples at 44100 Hz, 120 BPM) at 100 BPM last 176400 × 120 / 100 =
    // 211680 samples. Pitch stays at 220 Hz, and the clip keeps the source's BPM.
    const auto stretched = BridgeAudioProcessor::makeTempoSyncedClip (loop, 100.0, 0);

    ASSERT_NE (stretched, loop);
    EXPECT_EQ (stretched->audio.getNumSamples(), 211680);
    EXPECT_EQ (stretched->audio.getNumChannels(), 2);
    EXPECT_TRUE (stretched->isLoop);
    EXPECT_EQ (stretched->bpm, 120.0);
    EXPECT_NEAR (estimateFrequency (stretched->audio, 44100.0), 220.0, 2.0);

    // One-shots ignore the host tempo; no change shares the source.
    const auto oneShot = makeSineClip (4410, 44100.0, 220.0, Kind::oneShot, 120.0);
    // In each of these cases the source pointer itself comes back and nothing is built: a
    // one-shot, a tempo 0.05 BPM off the loop's, a tempo of 0, and a null clip.
    EXPECT_EQ (BridgeAudioProcessor::makeTempoSyncedClip (oneShot, 100.0, 0), oneShot);
    EXPECT_EQ (BridgeAudioProcessor::makeTempoSyncedClip (loop, 120.05, 0), loop);
    EXPECT_EQ (BridgeAudioProcessor::makeTempoSyncedClip (loop, 0.0, 0), loop);
    EXPECT_EQ (BridgeAudioProcessor::makeTempoSyncedClip (nullptr, 100.0, 3), nullptr);
}

TEST (TempoSync, UnbuildableClipsFallBackToTheSource)
{
    const auto broken = makeClip (2, 20000, 44100.0, 120.0, Kind::loop, [] (int, int i)
    {
        // One NaN sample makes the build fail, so the source is returned instead.
        return i == 5000 ? std::numeric_limits<float>::quiet_NaN() : 0.1f;
    });
    EXPECT_EQ (BridgeAudioProcessor::makeTempoSyncedClip (broken, 100.0, 0), broken);

    // Past the clip size limit.
    const auto huge = makeSineClip (100000, 44100.0, 100.0, Kind::loop, 1000.0);
    // Stretching 1000 BPM to 1 BPM multiplies the length by 1000, giving 100,000,000 frames.
    EXPECT_EQ (BridgeAudioProcessor::makeTempoSyncedClip (huge, 1.0, 0), huge);
}

// A loop mastered to 0 dBFS comes out of the stretcher above it (its phases move, and
// square edges ring). The clip keeps the source's level, as every other way of playing the
// preview does; the host's mix still gets nothing above full scale.
TEST (TempoSync, StretchedAndTransposedClipsKeepTheLevelAndTheMixStaysWithinFullScale)
{
    // Full-scale ±1 square waves with periods of 200 and 146 samples on the two channels. Their
    // RMS is exactly 1.0, which is 0 dB.
    const auto square = makeClip (2, 88200, 44100.0, 120.0, Kind::loop, [] (int c, int i)
    {
        return ((i / (c == 0 ? 100 : 73)) % 2 == 0) ? 1.0f : -1.0f;
    });

    // The cases are stretch only, stretch with a transposition up, and a transposition down at the
    // loop's own tempo. The last still needs a build, so no case falls back.
    for (const auto& [tempo, semitones] : { std::pair { 97.0, 0 }, { 131.0, 7 }, { 120.0, -5 } })
    {
        SCOPED_TRACE (juce::String (tempo) + " BPM, " + juce::String (semitones) + " semitones");
        const auto built = BridgeAudioProcessor::makeTempoSyncedClip (square, tempo, semitones);
        ASSERT_NE (built, square) << "stretched, not fallen back";

        const auto& audio = built->audio;
        const auto levelDb = juce::Decibels::gainToDecibels (audio.getRMSLevel (0, 0, audio.getNumSamples()));
        EXPECT_NEAR (levelDb, 0.0, 0.5) << "not turned down";
        // A peak above 1.0 shows the built clip was not normalised to hold the stretcher's
        // overshoot under full scale.
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 1.0f);

        Rig rig;
        rig.head.bpm = tempo;
        // One render lets the processor read the host tempo, and the pitch request follows. Both
        // then match what the built clip was made for when it is installed.
        rig.render (64);
        rig.processor.requestPreviewPitch (semitones);
        ASSERT_TRUE (rig.install (square, built, tempo, semitones));
        rig.processor.playPreview();
        const auto out = rig.renderMany (44100, 512);

        // The built clip peaks above 1.0, so this bound shows the output path keeps the mix within
        // full scale.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::abs (out.getSample (c, i)) <= 1.0f) << c << ", " << i;

        // A peak still above 0.99 shows the output is held at full scale rather than turned down
        // overall.
        EXPECT_GT (out.getMagnitude (0, 0, out.getNumSamples()), 0.99f);
    }
}

TEST (TempoSync, HostTempoRebuildsOnlyBeyondTheDeadBand)
{
    Rig rig;
    const auto loop = makeSineClip (88200, 44100.0, 220.0, Kind::loop, 100.0);
    const auto built = BridgeAudioProcessor::makeTempoSyncedClip (loop, 120.0, 0);
    // 88200 samples made at 100 BPM and played at 120 shrink to 88200 × 100 / 120 = 73500.
    ASSERT_EQ (built->audio.getNumSamples(), 73500);
    ASSERT_TRUE (rig.install (loop, built, 120.0));

    rig.processor.updatePreviewTempo (120.05);
    // A 0.05 BPM move stays inside the dead band: the clip and its applied tempo are kept.
    EXPECT_EQ (rig.processor.getPlaybackClip(), built);
    EXPECT_EQ (rig.processor.appliedTempo.load(), 120.0);

    rig.processor.updatePreviewTempo (120.1);
    ASSERT_TRUE (waitForBuild (rig.processor));
    // 88200 × 100 / 120.1 = 73438.8, rounded to 73439. The rebuild runs on the worker, so it is
    // waited for.
    EXPECT_EQ (rig.processor.getPlaybackClip()->audio.getNumSamples(), 73439);
    EXPECT_EQ (rig.processor.appliedTempo.load(), 120.1);

    // A clip prepared for a tempo within the dead band of the host's counts as made for its
    // own tempo: the next move is measured from there.
    const auto near = BridgeAudioProcessor::makeTempoSyncedClip (loop, 120.05, 0);
    ASSERT_TRUE (rig.install (loop, near, 120.05));
    EXPECT_EQ (rig.processor.getPlaybackClip(), near);
    EXPECT_EQ (rig.processor.appliedTempo.load(), 120.05);
    // This move is 0.07 BPM from 120.05, inside the band, so the clip stays near. The move to
    // 119.94 is 0.11 BPM, outside it.
    rig.processor.updatePreviewTempo (120.12);
    ASSERT_TRUE (waitForBuild (rig.processor));
    EXPECT_EQ (rig.processor.getPlaybackClip(), near);
    rig.processor.updatePreviewTempo (119.94);
    ASSERT_TRUE (waitForBuild (rig.processor));
    EXPECT_NE (rig.processor.getPlaybackClip(), near);

    // The window decides with the same comparison when to pass the host tempo on.
    const struct { double from, to; bool change; } moves[] = {
        { 120.0, 120.05, false }, { 120.0, 120.1, true }, { 120.1, 120.0, true },
        { 120.0, 119.95, false }, { 99.9, 100.0, true }, { 120.0, std::nan (""), true },
    };

    // In this table, 0.05 BPM either way is no change, 0.1 BPM is a change, and a NaN target
    // always counts as one.
    for (const auto& m : moves)
        EXPECT_EQ (BridgeAudioProcessor::isTempoChange (m.from, m.to), m.change) << m.from << " -> " << m.to;
}

TEST (TempoSync, SwitchingSyncOffRebuildsAtTheLoopsOwnTempoKeepingItsPlace)
{
    Rig rig;
    rig.head.bpm = 100.0;
    rig.render (64);

    const auto loop = makeSineClip (88200, 44100.0, 220.0, Kind::loop, 120.0);
    ASSERT_TRUE (rig.install (loop, BridgeAudioProcessor::makeTempoSyncedClip (loop, 100.0, 0), 100.0));
    // Two seconds made at 120 BPM, played at 100, grow to 88200 × 1.2 = 105840 samples.
    EXPECT_EQ (rig.processor.getPlaybackClip()->audio.getNumSamples(), 105840);
    rig.processor.seekPreview (0.25);
    rig.processor.playPreview();

    rig.processor.setTempoSyncEnabled (false);
    ASSERT_TRUE (waitForBuild (rig.processor));
    EXPECT_EQ (rig.processor.getPlaybackClip(), loop);
    // Progress is a fraction of the clip, so it carries over from the stretched clip to the source
    // as the same 0.25.
    EXPECT_NEAR (rig.processor.getPreviewProgress(), 0.25, 1.0e-9);
    EXPECT_EQ (rig.processor.appliedTempo.load(), 0.0);
    EXPECT_TRUE (rig.processor.previewPlaying.load());
}

TEST (TempoSync, StretchedLoopOnsetsLandOnTheHostBeats)
{
    // Four clicks a beat apart at 120 BPM, played in a host at 100 BPM.
    const auto loop = makeClickClip (88200, 44100.0, 120.0, Kind::loop, { 0, 22050, 44100, 66150 });
    Rig rig (44100.0, 512);
    rig.head.bpm = 100.0;
    // With the transport stopped, this render only lets the processor read the 100 BPM tempo
    // before the install.
    rig.render (64);
    ASSERT_TRUE (rig.install (loop, BridgeAudioProcessor::makeTempoSyncedClip (loop, 100.0, 0), 100.0));
    rig.head.playing = true;
    rig.processor.playPreview();

    // 44100 × 60 / 100 samples per host beat. Eight beats cover the four-click loop twice, giving
    // eight onsets.
    const auto samplesPerBeat = 26460;
    const auto out = rig.renderMany (samplesPerBeat * 8, 512);
    const auto onsets = onsetsIn (out);

    ASSERT_EQ (onsets.size(), 8u);

    const auto peak = out.getMagnitude (0, 0, out.getNumSamples());

    for (size_t k = 0; k < onsets.size(); ++k)
    {
        // 88 samples at 44100 Hz is 2 ms.
        EXPECT_NEAR (onsets[k], (int) k * samplesPerBeat, 88) << "beat " << k;  // 2 ms
        // Every click comes out whole, the loop's first one included.
        EXPECT_GT (out.getMagnitude (0, onsets[k], 300), 0.7f * peak) << "beat " << k;
    }
}

// The same loop heard while the worker renders it: from the first sound on, every click
// lands on one of the host's beats. (Transposed, the library's clicks come up to 4.5 ms
// early, whole renders as much as these.)
TEST (TempoSync, StretchedLoopOnsetsLandOnTheHostBeatsWhileItIsRendered)
{
    // The clip is handed over unbuilt (tempo 0), so the worker stretches it while it plays.
    const auto loop = makeClickClip (88200, 44100.0, 120.0, Kind::loop, { 0, 22050, 44100, 66150 });
    Rig rig (44100.0, 512);
    rig.head.bpm = 100.0;
    rig.head.playing = true;
    // This block runs before the captured output, so the play head sits 512 samples into the
    // host's timeline when recording starts.
    rig.render (512);
    ASSERT_TRUE (rig.processor.installPreview ({ loop, loop, 0.0, 0 }));
    rig.processor.playPreview();

    const auto out = rig.renderInRealTime (4.0);
    const auto samplesPerBeat = 26460;
    int firstSound = 0;

    // Finds the first sound, where the fade-in begins.
    while (firstSound < out.getNumSamples() && out.getSample (0, firstSound) == 0.0f)
        ++firstSound;

    // A click heard part-way as the sound fades in is no onset.
    std::vector<int> onsets;

    for (auto onset : onsetsIn (out))
        if (onset > firstSound + 2205)
            onsets.push_back (onset + 512);

    ASSERT_GE (onsets.size(), 6u);

    for (auto onset : onsets)
    {
        // Rounds to the nearest host beat, then requires the onset within 2 ms of it.
        const auto beat = std::lround ((double) onset / samplesPerBeat);
        EXPECT_NEAR (onset, beat * samplesPerBeat, 88) << "beat " << beat; // 2 ms
    }
}

} // namespace tovarine
