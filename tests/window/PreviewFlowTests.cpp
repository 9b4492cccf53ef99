// Previews from a row's click to the processor, against preview bodies served on loopback.

#include "FlowsWindow.h"
#include "LoopbackReply.h"

#include "media/PreviewLoader.h"

#include <gtest/gtest.h>

namespace tovarine
{
namespace
{
using I = EditorInspector;

class PreviewFlow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor = &window.openWindow();

        // Five rows: clips of 1000, 2000, ... samples, so the installed clip tells which row loaded.
        std::vector<Sound> sounds;

        for (int i = 0; i < 5; ++i)
        {
            const auto path = "/previews/" + std::to_string (i) + ".wav";
            server.answer (path, test::reply (200, test::encodeWav (test::makeHits (1, 1000 * (i + 1), 1, 44100.0), 44100.0), "audio/wav"));

            Sound s;
            s.id = 100 + i;
            s.title = "Row " + juce::String (i);
            s.bpm = 120.0;
            s.isLoop = false;
            s.previewUrl = juce::URL (server.getBaseUrl().toString (false) + path);
            sounds.push_back (std::move (s));
        }

        I::replaceResults (*editor, std::move (sounds));
    }

    ResultRow* row (size_t i) { return I::row (*editor, i); }

    int installedLength()
    {
        const auto clip = window.processor.getPlaybackClip();
        return clip != nullptr ? clip->audio.getNumSamples() : 0;
    }

    bool sounding() { return window.processor.previewPlaying.load() || window.processor.waitingForStart.load(); }

    void delayPreview (int index, int delayMs)
    {
        const auto path = "/previews/" + std::to_string (index) + ".wav";
        auto a = test::reply (200, test::encodeWav (test::makeHits (1, 1000 * (index + 1), 1, 44100.0), 44100.0), "audio/wav");
        a.delayMs = delayMs;
        server.answer (path, a);
    }

    test::LoopbackServer server;
    test::FlowsWindowFixture window { server.getBaseUrl().toString (false) };
    BridgeAudioProcessorEditor* editor = nullptr;
};

// Second click while loading changes nothing, the load then starts it, a third click pauses.
TEST_F (PreviewFlow, ClickTwiceWhileLoadingThenPause)
{
    delayPreview (0, 300);
    I::togglePreview (*editor, row (0));
    I::togglePreview (*editor, row (0));
    EXPECT_EQ (installedLength(), 0);
    EXPECT_FALSE (sounding());

    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return sounding(); }));
    EXPECT_EQ (installedLength(), 1000);
    EXPECT_EQ (I::activeRow (*editor), row (0));

    I::togglePreview (*editor, row (0));
    EXPECT_FALSE (sounding());
    I::togglePreview (*editor, row (0));
    EXPECT_TRUE (sounding());
}

// A then B before A arrives: only B is ever installed.
TEST_F (PreviewFlow, OnlyTheLastClickedRowPlays)
{
    delayPreview (0, 400);
    I::togglePreview (*editor, row (0));
    I::togglePreview (*editor, row (1));

    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return sounding(); }));
    EXPECT_EQ (installedLength(), 2000);
    test::runMessageLoopFor (600);
    EXPECT_EQ (installedLength(), 2000);
    EXPECT_EQ (I::activeRow (*editor), row (1));
}

// The standalone app with no audio device: a click says so and starts nothing, the app's
// audio settings are a click away, and previews play once a device is open.
TEST_F (PreviewFlow, WithoutAnAudioOutputThePreviewSaysSoAndOffersTheSettings)
{
    bool outputOpen = false;
    int settingsShown = 0;
    editor->setStandaloneAudio ({ [&] { return outputOpen; }, [&] { ++settingsShown; } });
    const auto noOutput = juce::String ("No audio output is open. Choose one in Audio settings to hear previews.");
    auto& settings = I::audioSettingsButton (*editor);
    EXPECT_TRUE (settings.isVisible());
    EXPECT_EQ (settings.getRight(), window.editor->getWidth() - 232) << "at the end of the status line";
    EXPECT_LE (I::statusLabel (*editor).getRight(), settings.getX());

    for (auto* clicked : { row (0), row (1), row (0) })
    {
        I::togglePreview (*editor, clicked);
        EXPECT_EQ (window.status(), noOutput);
        EXPECT_EQ (I::activeRow (*editor), nullptr);
    }

    test::runMessageLoopFor (200);
    EXPECT_EQ (installedLength(), 0) << "nothing was loaded";
    const auto requests = server.getRequests();
    EXPECT_TRUE (std::none_of (requests.begin(), requests.end(), [] (auto& r) { return r.path.rfind ("/previews/", 0) == 0; }));

    settings.triggerClick();
    test::runMessageLoopFor (50);
    EXPECT_EQ (settingsShown, 1);

    outputOpen = true;
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! settings.isVisible(); }));
    EXPECT_NE (window.status(), noOutput);
    I::togglePreview (*editor, row (0));
    // What the row's play button says to a screen reader follows what it shows.
    const auto showsPlaying = [] (ResultRow* r)
    {
        for (auto* child : r->getChildren())
            if (child->getName() == "Preview")
                return child->getTitle() == "Pause preview";
        return false;
    };
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return sounding() && showsPlaying (row (0)); }));

    // The device goes while a preview plays: the row no longer claims to play it.
    outputOpen = false;
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return settings.isVisible(); }));
    EXPECT_FALSE (showsPlaying (row (0)));
}

// What cannot be loaded shows one message and leaves the row stopped but playable.
TEST_F (PreviewFlow, FailedLoadsShowTheMessage)
{
    struct Case
    {
        const char* name;
        std::function<juce::URL()> url;
    };

    const auto file = window.home.getHome().getChildFile ("local.wav");
    const auto wav = test::encodeWav (test::makeHits (1, 1000, 1, 44100.0), 44100.0);
    ASSERT_TRUE (file.replaceWithData (wav.data(), wav.size()));

    const auto served = [this] (const std::string& path, test::ScriptedAnswer a)
    {
        server.answer (path, std::move (a));
        return juce::URL (server.getBaseUrl().toString (false) + path);
    };

    const std::vector<Case> cases {
        { "not found", [&] { return served ("/bad/404.wav", test::reply (404, "{}")); } },
        { "not audio", [&] { return served ("/bad/page.wav", test::reply (200, "<html>sorry</html>", "text/html")); } },
        { "70 MB", [&] { auto a = test::reply (200, {}, "audio/wav"); a.generatedLength = 70000000; return served ("/bad/huge.wav", a); } },
        { "file address", [&] { return juce::URL (file); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Sound s;
        s.id = 900;
        s.title = "Broken";
        s.previewUrl = c.url();
        I::replaceResults (*editor, { s });
        I::togglePreview (*editor, row (0));

        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window.status() == "That audio preview could not be loaded."; }));
        EXPECT_EQ (I::activeRow (*editor), row (0));
        EXPECT_FALSE (sounding());
        I::statusLabel (*editor).setText ({}, juce::dontSendNotification);
    }
}

// After a failed load, a further click on the same row loads it again.
TEST_F (PreviewFlow, RetryAfterAFailedLoad)
{
    const auto wav = test::encodeWav (test::makeHits (1, 1000, 1, 44100.0), 44100.0);
    server.answerInTurn ("/previews/0.wav", { test::reply (503, "busy", "text/plain"), test::reply (200, wav, "audio/wav") });

    I::togglePreview (*editor, row (0));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window.status() == "That audio preview could not be loaded."; }));
    EXPECT_FALSE (sounding());

    I::togglePreview (*editor, row (0));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return sounding(); }));
    EXPECT_EQ (installedLength(), 1000);
}

TEST_F (PreviewFlow, RowWithoutPreviewKeepsTheCurrentOnePlaying)
{
    I::togglePreview (*editor, row (2));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return sounding(); }));

    auto* r = row (3);
    r->getSound().previewUrl = juce::URL();
    I::togglePreview (*editor, r);

    EXPECT_EQ (window.status(), "No audio preview is available for this sound.");
    EXPECT_TRUE (sounding());
    EXPECT_EQ (I::activeRow (*editor), row (2));
}

// Clicking a row prefetches the next two rows: bodies into the shared cache, and prepared
// for the host tempo and the transposition, so stepping down installs at once what was
// prepared, transposed as it is.
TEST_F (PreviewFlow, PrefetchesAndPreparesTheNextTwoRows)
{
    const auto tempo = window.processor.hostBpm.load();
    window.processor.requestPreviewPitch (3);
    I::togglePreview (*editor, row (1));
    ASSERT_TRUE (test::runMessageLoopUntil ([&]
    {
        return I::isPrepared (*editor, row (2), tempo, 3) && I::isPrepared (*editor, row (3), tempo, 3);
    }));
    EXPECT_TRUE (previews::isCached (row (2)->getSound().previewUrl));
    EXPECT_TRUE (previews::isCached (row (3)->getSound().previewUrl));
    EXPECT_FALSE (previews::isCached (row (4)->getSound().previewUrl));
    EXPECT_FALSE (previews::isCached (row (0)->getSound().previewUrl));
    EXPECT_FALSE (I::isPrepared (*editor, row (4), tempo, 3));
    EXPECT_FALSE (I::isPrepared (*editor, row (2), tempo, 0));

    // Stepping down plays the prepared, transposed clip itself; the generations and the
    // install are as ever.
    const auto prepared = I::prepared (*editor, row (2), tempo, 3);
    ASSERT_NE (prepared.playback, prepared.source);
    row (1)->keyPressed (juce::KeyPress (juce::KeyPress::downKey), row (1));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return sounding() && installedLength() == 3000; }));
    EXPECT_EQ (window.processor.getPlaybackClip(), prepared.playback);
    EXPECT_EQ (I::activeRow (*editor), row (2));

    // Replaced results drop what was prepared for the old ones.
    std::vector<Sound> same;
    for (size_t i = 0; i < I::numRows (*editor); ++i)
        same.push_back (row (i)->getSound());
    I::replaceResults (*editor, std::move (same));
    EXPECT_FALSE (I::isPrepared (*editor, row (3), tempo, 3));
}

// Up and Down step between rows and start each; the ends of the list do nothing.
TEST_F (PreviewFlow, KeyboardStepsThroughRows)
{
    const auto press = [] (ResultRow* r, int key) { return r->keyPressed (juce::KeyPress (key), r); };

    press (row (0), juce::KeyPress::upKey);
    EXPECT_EQ (I::activeRow (*editor), nullptr);

    press (row (0), juce::KeyPress::downKey);
    EXPECT_EQ (I::activeRow (*editor), row (1));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return sounding(); }));
    EXPECT_EQ (installedLength(), 2000);

    for (size_t i = 0; i < I::numRows (*editor); ++i)
    {
        EXPECT_TRUE (row (i)->keyboardMode);
        EXPECT_EQ (row (i)->keyboardSelected, i == 1);
    }

    const auto generation = I::previewGeneration (*editor);
    press (row (4), juce::KeyPress::downKey);
    EXPECT_EQ (I::activeRow (*editor), row (1));
    EXPECT_EQ (I::previewGeneration (*editor), generation);
}

// Seeking a row that is not active loads it and starts at the clicked place.
TEST_F (PreviewFlow, SeekingAnInactiveRowStartsItThere)
{
    I::seekRow (*editor, row (4), 0.5); // 5000 samples
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return sounding(); }));
    EXPECT_EQ (installedLength(), 5000);
    EXPECT_NEAR (window.processor.getPreviewProgress(), 0.5, 0.01);
}

// A file drag from a row stops the preview and forgets the active row.
TEST_F (PreviewFlow, DragStartStopsThePreview)
{
    I::togglePreview (*editor, row (0));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return sounding(); }));

    row (0)->onStopPreview();
    EXPECT_FALSE (sounding());
    EXPECT_EQ (I::activeRow (*editor), nullptr);

    // A load in flight when the drag starts is dropped too.
    delayPreview (1, 300);
    I::togglePreview (*editor, row (1));
    row (1)->onStopPreview();
    test::runMessageLoopFor (600);
    EXPECT_FALSE (sounding());
    EXPECT_EQ (I::activeRow (*editor), nullptr);
}

// Closing the window during a load installs nothing.
TEST_F (PreviewFlow, ClosingTheWindowDuringALoad)
{
    delayPreview (0, 300);
    I::togglePreview (*editor, row (0));
    window.closeWindow();
    test::runMessageLoopFor (700);
    EXPECT_EQ (window.processor.getPlaybackClip(), nullptr);
    EXPECT_FALSE (window.processor.previewPlaying.load());
}

} // namespace
} // namespace tovarine
