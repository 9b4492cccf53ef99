// The standalone app as built, on a machine with no audio device: the test's own X server has
// no sound card beside it, and the sandbox is the service.
#include "ChildProgram.h"
#include "ScreenTest.h"
#include "WindowLayout.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovarine::test
{

class StandaloneApp : public ScreenTest
{
protected:
    void TearDown() override
    {
        app.reset();
        ScreenTest::TearDown();
    }

    std::unique_ptr<ChildProgram> app;
};

// A preview cannot be heard: the window says so instead of showing it playing, and offers the
// app's audio settings.
TEST_F (StandaloneApp, WithoutAnAudioDeviceAPreviewSaysSoAndTheSettingsAreOneClickAway)
{
    const auto logs = juce::File (E2E_SCREENSHOT_DIR).getChildFile (testing::UnitTest::GetInstance()->current_test_info()->name());
    app = std::make_unique<ChildProgram> (std::vector<std::string> { STANDALONE_APP_PATH }, std::vector<std::string> {},
                                          logs.getChildFile ("app.log"));
    ASSERT_TRUE (app->started());

    // The window's frame holds the plug-in's window, bordered alike on the sides and the foot.
    std::optional<juce::Rectangle<int>> frame;
    ASSERT_TRUE (ScreenDriver::waitFor ([&] { return (frame = ScreenDriver::findWindowNamed ("Tovarine Bridge")).has_value() || ! app->isRunning(); }, 30000))
        << "no window appeared (" << logs.getFullPathName() << ")";
    ASSERT_TRUE (app->isRunning()) << "the app ended (" << logs.getFullPathName() << ")";
    const auto border = (frame->getWidth() - 980) / 2;
    windowOrigin = { frame->getX() + border, frame->getBottom() - border - 720 };

    juce::String read;
    ASSERT_TRUE (showsTexts ({ { pageLabelArea, "Page 1 of" }, { audioSettingsArea, "Audio settings" } }, 30000, &read)) << read;
    snap ("standalone-opened");

    EXPECT_TRUE (clickUntil (playButtonInRow (0), [&]
                             { return showsText (statusArea, "No audio output is open. Choose one in Audio settings to hear previews.", 4000, &read); }))
        << read;
    snap ("standalone-preview-clicked");

    EXPECT_TRUE (clickUntil (audioSettingsArea.getCentre(), []
                             { return ScreenDriver::waitFor ([] { return ScreenDriver::findWindowNamed ("Audio/MIDI Settings").has_value(); }, 5000); }))
        << "the app's audio settings did not open";
    juce::Thread::sleep (300); // for the picture: the app draws the dialog's content after showing it
    screen->snap ("standalone-settings", { 0, 0, 1280, 800 });
    EXPECT_TRUE (app->isRunning());
}

} // namespace tovarine::test
