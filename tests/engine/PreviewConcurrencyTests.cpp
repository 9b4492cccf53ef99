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

// A host stopping and starting every 37 blocks while the message thread gives commands that
// change nothing audible as fast as it can: every block of a stop after its first is silent
// (no loop running free), and every block of a run after its first is the loop where the
// host is (no block played twice, none lost).
TEST (PreviewConcurrency, TransportEdgesAreNeverLostToCommandsRacingThem)
{
    BridgeAudioProcessor processor;
    ScriptedPlayHead head;
    processor.setPlayHead (&head);
    processor.prepareToPlay (44100.0, 256);

    const auto loop = makeClip (2, 88200, 44100.0, 120.0, Kind::loop, [] (int, int i) { return (float) i / 100000.0f; });
    ASSERT_TRUE (processor.installPreview ({ loop, loop, 0.0 }));
    processor.playPreview();

    std::atomic<bool> running { true };
    std::atomic<int> freeRunning { 0 }, misplaced { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        auto runLength = 0;

        for (int b = 0; b < 10000; ++b)
        {
            const auto playing = (b / 37) % 2 == 0;
            runLength = playing == head.playing ? runLength + 1 : 0;
            head.playing = playing;
            const auto ppq = head.ppq;
            processor.processBlock (buffer, midi);

            if (! playing && runLength > 0 && buffer.getMagnitude (0, 256) > 0.0f)
                ++freeRunning;

            if (playing && runLength > 0)
            {
                const auto start = std::fmod (ppq, 4.0) / 4.0 * 88200.0;

                for (int i = 0; i < 256; ++i)
                {
                    if (std::abs (buffer.getSample (0, i) - (float) (std::llround (start + i) % 88200) / 100000.0f) > 1.0e-5f)
                    {
                        ++misplaced;
                        break;
                    }
                }
            }

            if (playing)
                head.ppq += 256 * 120.0 / (60.0 * 44100.0);

            // Room for commands to land between and during blocks.
            std::this_thread::sleep_for (std::chrono::microseconds (20));
        }

        running = false;
    });

    juce::Random random (23);

    while (running.load())
    {
        switch (random.nextInt (5))
        {
            case 0: processor.setTempoSyncEnabled (true); break;
            case 1: processor.requestPreviewPitch (0); break;
            case 2: processor.setOneShotPattern (0); break;
            case 3: processor.updatePreviewTempo (120.0); break;
            default: processor.seekPreview (random.nextDouble()); break;
        }

        std::this_thread::yield();
    }

    audio.join();
    processor.setPlayHead (nullptr);
    EXPECT_EQ (freeRunning.load(), 0);
    EXPECT_EQ (misplaced.load(), 0);
}

// A loop running free (the host stopped) while the message thread gives commands that do not
// move it as fast as it can: each block goes on from where the one before ended, none repeated.
TEST (PreviewConcurrency, AFreeRunningLoopNeverRepeatsABlockWhileCommandsRace)
{
    BridgeAudioProcessor processor;
    ScriptedPlayHead head;
    processor.setPlayHead (&head);
    processor.prepareToPlay (44100.0, 256);

    const auto loop = makeClip (2, 88200, 44100.0, 120.0, Kind::loop, [] (int, int i) { return (float) i / 100000.0f; });
    ASSERT_TRUE (processor.installPreview ({ loop, loop, 0.0 }));
    processor.playPreview();

    std::atomic<bool> running { true };
    std::atomic<int> repeated { 0 }, played { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        auto last = -1.0f;

        for (int b = 0; b < 10000; ++b)
        {
            processor.processBlock (buffer, midi);
            const auto first = buffer.getSample (0, 0);

            // One frame on from the block before (or round the loop's seam).
            if (last >= 0.0f && first > 0.0f && std::abs (first - last - 1.0e-5f) > 1.0e-6f && first > 0.001f)
                ++repeated;

            if (first > 0.0f)
                ++played;

            last = buffer.getSample (0, 255);
            std::this_thread::sleep_for (std::chrono::microseconds (20));
        }

        running = false;
    });

    juce::Random random (5);

    while (running.load())
    {
        switch (random.nextInt (4))
        {
            case 0: processor.setTempoSyncEnabled (true); break;
            case 1: processor.requestPreviewPitch (0); break;
            case 2: processor.setOneShotPattern (0); break;
            default: processor.updatePreviewTempo (120.0); break;
        }

        std::this_thread::yield();
    }

    audio.join();
    processor.setPlayHead (nullptr);
    EXPECT_GT (played.load(), 9000);
    EXPECT_EQ (repeated.load(), 0);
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
