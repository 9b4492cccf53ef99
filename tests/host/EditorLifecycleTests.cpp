/*
 * Checks, for VST3 and LV2 alike, that the plug-in's editor can be created, shown and destroyed
 * twenty times while another thread keeps calling processBlock. It also checks that audio kept
 * flowing with finite samples. AudioThread starts its loop in its constructor and stops and joins
 * it in its destructor, so the scope around it bounds when processing runs: it ends before
 * releaseResources and before the play head is cleared.
 */
#include "HostSupport.h"
#include "PrivateDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace tovarine::test
{

namespace
{
// Runs the plug-in's audio callback on a thread of its own, as a host's audio thread would.
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& p, ScriptedPlayHead& h) : plugin (p), playHead (h)
    {
        // The members the loop reads are already initialised when the constructor body runs, so
        // the thread can start here.
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        // The loop ends after its current block and pause; join waits, so processBlock is never
        // called after the object is gone.
        running = false;
        thread.join();
    }

    std::atomic<int> blocks { 0 };
    std::atomic<bool> outputFinite { true };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        while (running)
        {
            buffer.clear();
            plugin.processBlock (buffer, midi);
            // Moving the play head on by one block keeps the transport position equal to the
            // number of samples rendered.
            playHead.advance (512);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        outputFinite = false;

            ++blocks;
            // Each block is 512 samples, about 10.7 ms at 48 kHz. With at least 5 ms per pass,
            // rendering runs at no more than about twice real time.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    juce::AudioPluginInstance& plugin;
    ScriptedPlayHead& playHead;
    std::atomic<bool> running { true };
    std::thread thread;
};
} // namespace

class EditorLifecycle : public testing::TestWithParam<BridgeFormat>
{
};

TEST_P (EditorLifecycle, OpensAndClosesTwentyTimesWhileAudioRuns)
{
    if (! havePrivateDisplay())
        GTEST_SKIP() << "no X server (Xvfb missing)";

    auto plugin = loadBridgePlugin (48000.0, 512, GetParam());
    ASSERT_NE (plugin, nullptr);
    ScriptedPlayHead playHead (100.0, 48000.0);
    plugin->setPlayHead (&playHead);
    plugin->prepareToPlay (48000.0, 512);

    {
        AudioThread audio (*plugin, playHead);

        for (int round = 0; round < 20; ++round)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());
            ASSERT_NE (editor, nullptr) << "round " << round;

            auto window = std::make_unique<HostWindow> (*editor);
            // 150 ms of messages lets the editor and any embedded plug-in window be mapped and
            // sized before the sizes are read.
            pumpMessages (150);

            EXPECT_GE (editor->getWidth(), 560) << "round " << round;
            EXPECT_GE (editor->getHeight(), 620) << "round " << round;

            // The window goes first, because it holds a reference to the editor and listens to it.
            window.reset();
            editor.reset();
            pumpMessages (20);
        }

        // Twenty rounds of at least 170 ms of pumping each give about 3.4 s, so more than 20
        // blocks shows the audio thread did not stall.
        EXPECT_GT (audio.blocks.load(), 20);
        EXPECT_TRUE (audio.outputFinite.load());
    }

    plugin->releaseResources();
    plugin->setPlayHead (nullptr);
}

// The name generator gives each case a VST3 or LV2 suffix.
INSTANTIATE_TEST_SUITE_P (Formats, EditorLifecycle, testing::Values (BridgeFormat::vst3, BridgeFormat::lv2),
                          [] (const auto& info) { return std::string (formatName (info.param)); });

} // namespace tovarine::test
