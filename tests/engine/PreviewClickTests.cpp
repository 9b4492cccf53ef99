// No click: whatever starts, stops, jumps or takes over, the output never steps from one
// sample to the next by more than the material itself does.

#include "PreviewTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace tovarine
{
using namespace test;

namespace
{
// A steady 1 kHz tone, seamless round the loop (2000 periods in 2 s, 4 beats at 120 BPM).
ClipPtr toneLoop()
{
    return makeSineClip (88200, 44100.0, 1000.0, Kind::loop, 120.0);
}

// Largest step between neighbouring samples, across blocks.
class StepMeter
{
public:
    void add (const juce::AudioBuffer<float>& block)
    {
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const auto sample = block.getSample (c, i);
                largest = std::max (largest, std::abs (sample - last[c]));
                last[c] = sample;
            }
        }
    }

    float largest = 0.0f;

private:
    float last[2] {};
};

// The material's own largest step, round its seam.
float ownLargestStep (const ClipPtr& clip)
{
    const auto& audio = clip->audio;
    const auto length = audio.getNumSamples();
    float largest = 0.0f;

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < length; ++i)
            largest = std::max (largest, std::abs (audio.getSample (c, (i + 1) % length) - audio.getSample (c, i)));

    return largest;
}

struct Scene
{
    Rig rig { 44100.0, 64 };
    StepMeter meter;

    void play (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            meter.add (rig.render (64));
    }
};

// Hand-overs run on the build worker: the block is rendered once the worker has got far enough.
bool renderUntil (Scene& scene, const std::function<bool()>& done)
{
    for (int b = 0; b < 20000; ++b)
    {
        if (done())
            return true;

        scene.play (1);
        runMessageLoopFor (1);
    }

    return false;
}

// The playback clip is rendered this far past where the preview plays: a crossfade into it runs.
bool renderedAhead (const BridgeAudioProcessor& processor, const ClipPtr& clip, int frames)
{
    const auto length = clip->audio.getNumSamples();
    const auto at = (int) (processor.getPreviewProgress() * length);
    return clip->rendered.load (length).aheadOf (at, length) > frames;
}
} // namespace

TEST (PreviewClicks, NothingStepsFurtherThanTheMaterial)
{
    const auto loop = toneLoop();
    const auto oneShot = makeSineClip (44100, 44100.0, 1000.0, Kind::oneShot);

    struct Case
    {
        const char* name;
        bool hostPlays;
        std::function<void (Scene&)> run;
        std::vector<int> semitones = {}; // renders heard besides the material
        int voices = 1;                  // sounds of it heard at once
    };

    const Case cases[] = {
        { "start mid-waveform", false, [&] (Scene& s)
          {
              s.rig.processor.seekPreview (0.37);
              s.rig.processor.playPreview();
              s.play (40);
          } },
        { "start at the host's place in the loop", true, [&] (Scene& s)
          {
              s.rig.head.ppq = 2.3;
              s.rig.processor.playPreview();
              s.play (40);
          } },
        { "first frames of a render, then the whole render taking over", true, [&] (Scene& s)
          {
              s.rig.head.ppq = 5.1;
              s.rig.processor.requestPreviewPitch (3);
              ASSERT_TRUE (s.rig.processor.installPreview ({ loop, loop, 0.0, 0 }));
              s.rig.processor.playPreview();
              ASSERT_TRUE (renderUntil (s, [&] { return ! s.rig.processor.isPreviewBuilding(); }));
              s.play (40);
          },
          { 3 } },
        { "stop", false, [&] (Scene& s)
          {
              s.rig.processor.playPreview();
              s.play (40);
              s.rig.processor.stopPreview();
              s.play (20);
          } },
        { "pause", false, [&] (Scene& s)
          {
              s.rig.processor.playPreview();
              s.play (40);
              s.rig.processor.pausePreview();
              s.play (20);
          } },
        { "clear", false, [&] (Scene& s)
          {
              s.rig.processor.playPreview();
              s.play (40);
              s.rig.processor.clearPreview();
              s.play (20);
          } },
        { "seek", false, [&] (Scene& s)
          {
              s.rig.processor.playPreview();
              s.play (40);
              s.rig.processor.seekPreview (0.613);
              s.play (40);
          } },
        { "transport stop", true, [&] (Scene& s)
          {
              s.rig.processor.playPreview();
              s.play (40);
              s.rig.head.playing = false;
              s.play (20);
          } },
        { "host jump", true, [&] (Scene& s)
          {
              s.rig.processor.playPreview();
              s.play (40);
              s.rig.head.ppq += 1.37;
              s.play (40);
          } },
        { "one-shot retriggered while it sounds", true, [&] (Scene& s)
          {
              ASSERT_TRUE (s.rig.install (oneShot));
              s.rig.processor.setOneShotPattern (3);
              s.rig.processor.playPreview();
              s.play (200);
          },
          {},
          2 }, // the new hit starts as the one before fades out
        { "a hand-over inside a hand-over", true, [&] (Scene& s)
          {
              s.rig.processor.playPreview();
              s.play (40);

              // A render for +2 takes over; two blocks into its crossfade, +4 takes over.
              s.rig.processor.requestPreviewPitch (2);
              ClipPtr plus2;
              ASSERT_TRUE (renderUntil (s, [&]
              {
                  plus2 = s.rig.processor.getPlaybackClip();
                  return plus2 != loop && renderedAhead (s.rig.processor, plus2, 1000);
              }));
              s.play (2);
              s.rig.processor.requestPreviewPitch (4);
              ASSERT_TRUE (runMessageLoopUntil ([&] { return s.rig.processor.getPlaybackClip() != plus2; }));
              ASSERT_TRUE (renderUntil (s, [&] { return ! s.rig.processor.isPreviewBuilding(); }));
              s.play (40);
          },
          { 2, 4 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Scene scene;
        scene.rig.head.playing = c.hostPlays;
        ASSERT_TRUE (scene.rig.install (loop));
        scene.play (1);
        c.run (scene);

        auto allowed = std::max (ownLargestStep (loop), ownLargestStep (oneShot));

        for (auto semitones : c.semitones)
            allowed = std::max (allowed, ownLargestStep (BridgeAudioProcessor::makeTempoSyncedClip (loop, 120.0, semitones)));

        allowed *= (float) c.voices;

        // A ramp adds at most the material's level over the ramp's length a sample: a few percent.
        EXPECT_GT (scene.meter.largest, 0.5f * allowed) << "heard";
        EXPECT_LE (scene.meter.largest, 1.05f * allowed);
    }
}

} // namespace tovarine
