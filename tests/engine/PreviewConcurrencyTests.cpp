// The audio thread renders blocks under a moving host while the message thread drives the
// preview and pitch requests come in bursts. Runs under ThreadSanitizer in CI.

#include "PreviewTestSupport.h"
#include "TestSupport.h"
#include "engine/PreviewStretcher.h"

#include <gtest/gtest.h>

#include <thread>

namespace tovarine
{
using namespace test;

namespace
{
// Owns the audio thread: blocks of 256 samples with a host that plays, stops and cycles.
class AudioThread
{
public:
    explicit AudioThread (BridgeAudioProcessor& p) : processor (p)
    {
        processor.setPlayHead (&head);
        processor.prepareToPlay (44100.0, 256);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
        processor.setPlayHead (nullptr);
    }

    std::atomic<int> blocks { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        while (running.load())
        {
            const auto b = blocks.load();
            head.playing = (b / 400) % 4 != 3;
            head.bpm = b % 1000 < 500 ? 120.0 : 97.5;

            processor.processBlock (buffer, midi);

            if (head.playing)
                head.ppq += 256 * head.bpm / (60.0 * 44100.0);

            if (head.ppq > 16.0)
                head.ppq -= 8.0;

            blocks.fetch_add (1);
        }
    }

    BridgeAudioProcessor& processor;
    ScriptedPlayHead head;
    std::atomic<bool> running { true };
    std::thread thread;
};

void waitForBlocks (const AudioThread& audio, int count)
{
    const auto target = audio.blocks.load() + count;

    while (audio.blocks.load() < target)
        std::this_thread::yield();
}
} // namespace

TEST (PreviewConcurrency, CommandsRacingTheAudioThreadStayConsistent)
{
    BridgeAudioProcessor processor;
    AudioThread audio (processor);

    const ClipPtr clips[] = { makeSineClip (22050, 44100.0, 220.0, Kind::loop, 120.0),
                              makeSineClip (8000, 44100.0, 440.0, Kind::oneShot),
                              makeSineClip (6000, 48000.0, 330.0, Kind::other) };
    juce::Random random (42);
    const auto end = juce::Time::getMillisecondCounter() + 2500;

    for (int round = 0; juce::Time::getMillisecondCounter() < end; ++round)
    {
        const auto& clip = clips[round % 3];
        ASSERT_TRUE (processor.installPreview ({ clip, clip, 0.0 }));
        processor.seekPreview (random.nextDouble());
        processor.playPreview();
        waitForBlocks (audio, 2);

        switch (random.nextInt (6))
        {
            case 0: processor.setOneShotPattern (random.nextInt (6)); break;
            case 1: processor.setTempoSyncEnabled (! processor.tempoSyncEnabled.load()); break;
            case 2:
                for (int i = 0; i < 5; ++i)
                    processor.requestPreviewPitch (random.nextInt ({ -12, 13 }));
                break;
            case 3: processor.updatePreviewTempo (processor.hostBpm.load()); break;
            case 4: processor.pausePreview(); break;
            default: processor.clearPreview(); break;
        }

        waitForBlocks (audio, 1);

        // A stop made while a block runs stays made.
        processor.stopPreview();
        waitForBlocks (audio, 2);
        ASSERT_FALSE (processor.previewPlaying.load()) << "round " << round;
        ASSERT_FALSE (processor.previewActive.load()) << "round " << round;
        ASSERT_LE (processor.getPreviewProgress(), 1.0);
    }
}

TEST (PreviewConcurrency, DestroyingTheProcessorEndsARunningRender)
{
    auto processor = std::make_unique<BridgeAudioProcessor>();
    {
        AudioThread audio (*processor);
        // Long enough that the build is still running when the processor goes.
        const auto source = makeSineClip (44100 * 30, 44100.0, 440.0);
        ASSERT_TRUE (processor->installPreview ({ source, source, 0.0 }));
        processor->playPreview();
        processor->requestPreviewPitch (7);
        ASSERT_TRUE (runMessageLoopUntil ([] { return PreviewStretcher::rendersInProgress() > 0; }));
        waitForBlocks (audio, 4);
    }

    processor.reset();
    EXPECT_EQ (PreviewStretcher::rendersInProgress(), 0);
}

} // namespace tovarine
