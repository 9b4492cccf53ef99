// From a row's click through processBlock with a scripted host: the preview lands on the host's beats.

#include "LoopbackReply.h"
#include "FlowsWindow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovarine
{
namespace
{
using I = EditorInspector;

constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

// A host transport that plays at a fixed tempo from the start of the timeline.
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    explicit ScriptedPlayHead (double tempo) : bpm (tempo) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (true);
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / sampleRate);
        info.setPpqPosition (beatAt (position));
        return info;
    }

    double beatAt (juce::int64 sample) const { return (double) sample / sampleRate * bpm / 60.0; }

    double bpm;
    juce::int64 position = 0;
};

class AudioEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.processor.setPlayHead (&head);
        window.processor.prepareToPlay (sampleRate, blockSize);
        editor = &window.openWindow();
        render (1); // the processor learns the host tempo
    }

    void TearDown() override
    {
        window.closeWindow();
        window.processor.setPlayHead (nullptr);
    }

    // Renders blocks and returns the host sample of every onset (a hit after 50 ms of quiet).
    std::vector<juce::int64> render (int blocks)
    {
        std::vector<juce::int64> onsets;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            window.processor.processBlock (buffer, midi);

            for (int i = 0; i < blockSize; ++i)
            {
                const auto level = std::abs (buffer.getSample (0, i));

                // Armed by 50 ms of quiet; the hit is where it first reaches 0.2.
                if (armed && level >= 0.2f)
                {
                    onsets.push_back (head.position + i);
                    armed = false;
                }

                quietSamples = level < 0.05f ? quietSamples + 1 : 0;
                armed = armed || quietSamples >= (int) (0.05 * sampleRate);
            }

            head.position += blockSize;
        }

        return onsets;
    }

    void loadRow (Sound sound, const std::string& body)
    {
        server.answer ("/preview", test::reply (200, body, "audio/wav"));
        sound.previewUrl = juce::URL (server.getBaseUrl().toString (false) + "/preview");
        I::replaceResults (*editor, { std::move (sound) });
        I::togglePreview (*editor, I::row (*editor, 0));
        // Blocks here come faster than a host's: the clip is rendered whole before they start.
        ASSERT_TRUE (test::runMessageLoopUntil ([this]
        {
            return window.processor.getPlaybackClip() != nullptr && ! window.processor.isPreviewBuilding();
        }));
    }

    test::LoopbackServer server;
    test::FlowsWindowFixture window { server.getBaseUrl().toString (false) };
    ScriptedPlayHead head { 100.0 };
    BridgeAudioProcessorEditor* editor = nullptr;
    int quietSamples = 0;
    bool armed = false;
};

// A 120 BPM loop with a hit on every beat, played in a 100 BPM host: stretched, and every
// hit on one of the host's beats.
TEST_F (AudioEndToEnd, LoopHitsFallOnTheHostBeats)
{
    Sound loop;
    loop.title = "Drum Loop 120";
    loop.bpm = 120.0;
    loop.isLoop = true;
    loadRow (loop, test::encodeWav (test::makeHits (2, (int) (2.0 * sampleRate), 4, sampleRate), sampleRate));

    EXPECT_NEAR (window.processor.getPlaybackClip()->audio.getNumSamples(), 2.4 * sampleRate, 2.0);

    const auto onsets = render ((int) (6.0 * sampleRate / blockSize));
    ASSERT_GE (onsets.size(), 8u);

    for (auto onset : onsets)
    {
        const auto beat = head.beatAt (onset);
        EXPECT_LT (std::abs (beat - std::round (beat)) * 0.6 * 1000.0, 10.0) << "onset at beat " << beat;
    }

    // One hit per host beat: 0.6 s apart.
    for (size_t i = 1; i < onsets.size(); ++i)
        EXPECT_NEAR ((double) (onsets[i] - onsets[i - 1]) / sampleRate, 0.6, 0.01);
}

// "One-shot: Snare" repeats a one-shot on beats 2 and 4 of every bar.
TEST_F (AudioEndToEnd, SnarePatternHitsBeatsTwoAndFour)
{
    window.processor.setOneShotPattern (1);

    Sound shot;
    shot.title = "Snare 01";
    shot.bpm = 0.0;
    shot.isLoop = false;
    loadRow (shot, test::encodeWav (test::makeHits (1, (int) (0.3 * sampleRate), 1, sampleRate), sampleRate));

    const auto onsets = render ((int) (6.0 * sampleRate / blockSize));
    ASSERT_GE (onsets.size(), 3u);

    for (auto onset : onsets)
    {
        const auto beat = head.beatAt (onset);
        const auto inBar = std::fmod (beat, 4.0);
        EXPECT_TRUE (std::abs (inBar - 1.0) * 600.0 < 10.0 || std::abs (inBar - 3.0) * 600.0 < 10.0)
            << "onset at beat " << beat;
    }
}

} // namespace
} // namespace tovarine
