// The Windows build as a person meets it, under Wine on this test's own X server, driven from here
// with real pointer and key events and read back with OCR, against the sandbox marketplace running
// natively on loopback: the VST3 bundle in a Windows host of ours (tests/host/WineTestHost.cpp)
// playing a loop on the host's beat grid, and the standalone window searching, signing in and
// buying a sample into the Windows Downloads folder. The Windows tree registers these cases
// (scripts/test-windows.sh); they need its programs and a Wine prefix:
//   TOVARINE_WINE_HOST, TOVARINE_WINE_STANDALONE,
//   TOVARINE_WINE_DROP_TARGET                      the built .exe files
//   WINEPREFIX                                     the prefix the programs run in
#include "ChildProgram.h"
#include "HostAudio.h"
#include "ScreenTest.h"
#include "WindowLayout.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <optional>

namespace tovarine::test
{

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr const char* wine = "/usr/lib/wine/wine64";

juce::String environment (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? juce::String (value) : juce::String();
}

// The path as a Windows program under Wine names it (its drive Z: is this machine's root).
std::string windowsPath (const juce::File& file)
{
    return ("Z:" + file.getFullPathName().replaceCharacter ('/', '\\')).toStdString();
}

// Where the plug-in's 980 x 720 window lies inside the shown window named `title`, whose frame
// has its caption on top and borders alike on the other sides.
std::optional<juce::Point<int>> findWindowContent (const juce::String& title)
{
    const auto frame = ScreenDriver::findWindowNamed (title);

    if (! frame.has_value() || frame->getWidth() < 980 || frame->getHeight() < 720)
        return {};

    const auto border = (frame->getWidth() - 980) / 2;
    return juce::Point<int> (frame->getX() + border, frame->getBottom() - 720 - border);
}

juce::URL searchUrl (const juce::String& term)
{
    return juce::URL ("http://127.0.0.1/api/v1/samples/search/")
        .withParameter ("q", term)
        .withParameter ("page", "1")
        .withParameter ("page_size", "40")
        .withParameter ("order_by", "-purchases");
}
} // namespace

class WindowsUnderWine : public ScreenTest
{
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;

        if (environment ("WINEPREFIX").isEmpty() || environment ("TOVARINE_WINE_HOST").isEmpty()
            || environment ("TOVARINE_WINE_STANDALONE").isEmpty() || environment ("TOVARINE_WINE_DROP_TARGET").isEmpty())
            GTEST_SKIP() << "run by the Windows tree's ctest (scripts/test-windows.sh)";

        logs = juce::File (E2E_SCREENSHOT_DIR).getChildFile (testing::UnitTest::GetInstance()->current_test_info()->name());
        logs.createDirectory();
    }

    void TearDown() override
    {
        program.reset();

        // Wine's own helper processes end with the prefix's server, tied to this test's X server:
        // the next test starts with a server of its own.
        if (logs.isDirectory())
        {
            ChildProgram serverWait ({ "/usr/lib/wine/wineserver", "-w" }, {}, logs.getChildFile ("wineserver.log"));
            serverWait.waitForExit (60000);
        }

        ScreenTest::TearDown();
    }

    std::unique_ptr<ChildProgram> runUnderWine (std::vector<std::string> arguments, const juce::String& logName)
    {
        arguments.insert (arguments.begin(), wine);
        return std::make_unique<ChildProgram> (arguments, std::vector<std::string> { "WINEDEBUG=-all" },
                                               logs.getChildFile (logName));
    }

    void startUnderWine (std::vector<std::string> arguments, const juce::String& logName)
    {
        program = runUnderWine (std::move (arguments), logName);
    }

    // Drags the download button of a row onto a Windows drop target beside the window, Shift held
    // as it starts when `asHeard`; the path the target received, or empty after the time-out.
    juce::String dropOfRow (int row, bool asHeard, const juce::String& name, int timeoutMs)
    {
        // Left of the window, which Wine places in the middle of the screen: a target over the
        // window would take the press meant for the row's button.
        const auto log = logs.getChildFile (name + "-target.log");
        log.deleteFile();
        const juce::Rectangle<int> area (10, 100, windowOrigin.x - 40, 300);
        if (area.getWidth() < 60)
            return "no room left of the window for the drop target";

        const auto target = runUnderWine ({ environment ("TOVARINE_WINE_DROP_TARGET").toStdString(), std::to_string (area.getX()),
                                            std::to_string (area.getY()), std::to_string (area.getWidth()),
                                            std::to_string (area.getHeight()), "200", windowsPath (log) },
                                          name + ".out");
        if (! ScreenDriver::waitFor ([&] { return log.loadFileAsString().contains ("ready"); }, 60000))
            return {};

        const auto button = onScreen (downloadButtonInRow (row));
        screen->moveTo (button);
        if (asHeard)
            screen->holdKey (XK_Shift_L, true);
        screen->press();
        screen->dragTo (button + juce::Point<int> (12, 4), 2);
        if (asHeard)
            screen->holdKey (XK_Shift_L, false);
        screen->dragTo (area.getCentre(), 12);
        screen->snap ("wine-" + name, { 0, 0, 1280, 800 });
        screen->release();
        ScreenDriver::waitFor ([&] { return log.loadFileAsString().contains ("data ") || log.loadFileAsString().contains ("refused"); },
                               timeoutMs);
        return log.loadFileAsString().fromFirstOccurrenceOf ("data ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    }

    // Waits for the window, then for the sandbox's first page in it.
    testing::AssertionResult windowShowsFirstPage (const juce::String& title)
    {
        std::optional<juce::Point<int>> origin;

        // The first start in a prefix spends most of a minute setting it up.
        if (! ScreenDriver::waitFor ([&] { return (origin = findWindowContent (title)).has_value() || ! program->isRunning(); }, 120000))
            return testing::AssertionFailure() << "no window appeared (" << logs.getFullPathName() << ")";

        if (! program->isRunning())
            return testing::AssertionFailure() << "the program ended (" << logs.getFullPathName() << ")";

        windowOrigin = *origin;
        juce::String read;

        if (! showsText (pageLabelArea, "Page 1 of", 60000, &read))
            return testing::AssertionFailure() << "the page label reads \"" << read << "\"";

        return testing::AssertionSuccess();
    }

    // Opens the standalone window, searches, signs in with the demo account and buys a loop it
    // does not own: the file lands in the prefix's Windows Downloads folder.
    void buyALoopInTheStandaloneWindow()
    {
        const auto token = demoToken (sandbox);
        ASSERT_TRUE (token.isNotEmpty());
        const auto startCredits = (int) askSandbox (sandbox, juce::URL ("http://127.0.0.1/api/v1/account/"), token).getProperty ("credits", -1);
        ASSERT_GT (startCredits, 0);

        // The Windows Downloads folder of the prefix's user (the prefix keeps it a folder of its own).
        const juce::File users (environment ("WINEPREFIX") + "/drive_c/users");
        juce::File downloads;
        for (const auto& user : users.findChildFiles (juce::File::findDirectories, false))
            if (user.getFileName() != "Public" && user.getChildFile ("Downloads").isDirectory() && ! user.getChildFile ("Downloads").isSymbolicLink())
                downloads = user.getChildFile ("Downloads").getChildFile ("Tovarine Sounds");
        ASSERT_NE (downloads, juce::File()) << "no Downloads folder of its own in the Wine prefix";
        ASSERT_FALSE (downloads.exists()) << "a fresh prefix has no downloads yet";

        startUnderWine ({ environment ("TOVARINE_WINE_STANDALONE").toStdString() }, "wine-standalone.log");
        ASSERT_TRUE (program->started());
        ASSERT_TRUE (windowShowsFirstPage ("Tovarine Bridge"));
        snap ("wine-standalone-opened");

        ASSERT_TRUE (searchesFor ("loop"));
        snap ("wine-standalone-searched");

        // Signed in with the demo account, the answer names what it owns: a loop it does not own to buy.
        const auto answer = askSandbox (sandbox, searchUrl ("loop"), token);
        const auto* results = answer.getProperty ("results", {}).getArray();
        ASSERT_NE (results, nullptr);
        buyRow = -1;
        for (int i = 0; i < juce::jmin (visibleRows, results->size()) && buyRow < 0; ++i)
            if (! (bool) (*results)[i].getProperty ("owned", true) && (bool) (*results)[i].getProperty ("is_loop", false))
                buyRow = i;
        ASSERT_GE (buyRow, 0) << "no loop to buy among the first rows";
        const auto bought = (*results)[buyRow];

        screen->click (onScreen (accountButtonArea.getCentre()));
        juce::String read;
        EXPECT_TRUE (showsText (signInCardArea.withHeight (60), "Sign in to Tovarine Sounds", 10000, &read)) << read;
        screen->click (onScreen (signInCardArea.getPosition() + juce::Point<int> (230, 135)));
        screen->focusWindowUnderPointer();
        screen->typeText (SandboxFixture::demoEmail);
        screen->pressKey (XK_Return);
        screen->typeText (SandboxFixture::demoPassword);
        snap ("wine-standalone-sign-in");
        screen->pressKey (XK_Return);
        EXPECT_TRUE (showsTexts ({ { accountLabelArea, juce::String (SandboxFixture::demoEmail) + " | " + juce::String (startCredits) + " credits" },
                                   { titleOfRow (buyRow), bought.getProperty ("title", {}).toString() } },
                                 20000, &read))
            << read;
        snap ("wine-standalone-signed-in");

        screen->click (onScreen (downloadButtonInRow (buyRow)));
        EXPECT_TRUE (showsTexts ({ { statusArea, "Downloaded. Drag the sample's download button into your DAW." },
                                   { accountLabelArea, juce::String (startCredits - (int) bought.getProperty ("credit_cost", 0)) + " credits" } },
                                 30000, &read))
            << read;
        EXPECT_TRUE (ScreenDriver::waitFor ([&]
        {
            for (const auto& file : downloads.findChildFiles (juce::File::findFiles, false, bought.getProperty ("id", {}).toString() + "-*"))
                if (file.getSize() > 0)
                    boughtFile = file;

            return boughtFile.existsAsFile();
        }, 10000)) << "nothing in " << downloads.getFullPathName();
        snap ("wine-standalone-bought");
    }

    juce::File logs;
    std::unique_ptr<ChildProgram> program;
    int buyRow = -1;
    juce::File boughtFile;
};

TEST_F (WindowsUnderWine, TheVst3InAWindowsHostPlaysALoopOnTheHostsBeatGrid)
{
    // Kept beside the pictures, to be listened to when the grid check fails.
    const auto recording = logs.getChildFile ("host-output.wav");
    recording.deleteFile();
    const auto stopFile = home.getChildFile ("stop");
    startUnderWine ({ environment ("TOVARINE_WINE_HOST").toStdString(), windowsPath (recording), windowsPath (stopFile) },
                    "wine-host.log");
    ASSERT_TRUE (program->started());
    ASSERT_TRUE (windowShowsFirstPage ("Host"));
    snap ("wine-host-opened");

    // A drum loop in view after a search, as the sandbox answers it.
    ASSERT_TRUE (searchesFor ("drums loop"));
    const auto answer = askSandbox (sandbox, searchUrl ("drums loop"));
    const auto* results = answer.getProperty ("results", {}).getArray();
    ASSERT_NE (results, nullptr);
    int loopRow = -1;

    for (int i = 0; i < juce::jmin (visibleRows - 1, results->size()) && loopRow < 0; ++i)
        if ((bool) (*results)[i].getProperty ("is_loop", false) && (*results)[i].getProperty ("title", {}).toString().contains ("Drums Loop"))
            loopRow = i;

    ASSERT_GE (loopRow, 0) << "no drum loop among the first rows";
    juce::String read;
    EXPECT_TRUE (showsText (titleOfRow (loopRow), (*results)[loopRow].getProperty ("title", {}).toString(), 15000, &read)) << read;
    snap ("wine-host-searched");

    screen->click (onScreen (playButtonInRow (loopRow)));
    // Long enough for the preview to arrive, be stretched and play a few bars on a loaded machine.
    juce::Thread::sleep (15000);
    snap ("wine-host-playing");
    ASSERT_TRUE (stopFile.replaceWithText ("stop"));
    ASSERT_EQ (program->waitForExit (60000), 0) << logs.getChildFile ("wine-host.log").loadFileAsString();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (recording));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->sampleRate, sampleRate);
    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    const std::vector<float> samples (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());

    // Silent until the preview, then on the host's grid: 100 BPM counted from its sample 0.
    juce::int64 soundFrom = -1;
    for (size_t i = 0; i < samples.size() && soundFrom < 0; ++i)
        if (std::abs (samples[i]) >= 0.01f)
            soundFrom = (juce::int64) i;

    ASSERT_GE (soundFrom, 0) << "no preview heard";
    // Judged a few bars in, once any stretch has long been built (how soon the first sound lands
    // on the grid is the Linux host tests' to prove), over two and a half bars: a loop may hit
    // only two of each bar's beats.
    const auto judgedFrom = soundFrom + (juce::int64) (4.0 * sampleRate);
    const auto soundTo = juce::jmin ((juce::int64) samples.size(), judgedFrom + (juce::int64) (6.0 * sampleRate));
    ASSERT_GE (soundTo - judgedFrom, (juce::int64) (5.8 * sampleRate)) << "the preview played too briefly to judge";
    const auto onsets = onsetsBetween (samples, judgedFrom, soundTo, sampleRate);
    EXPECT_GE (onsets.size(), 4u);
    const auto fit = fitToBeatGrid (onsets, sampleRate, 100.0);
    EXPECT_GE (fit.onGrid * 5, (int) onsets.size() * 4) << "hits off the grid at beats " << fit.offGrid;
    EXPECT_GE (fit.onBeats, 3) << "hits on the host's beats";
}

TEST_F (WindowsUnderWine, TheStandaloneWindowOpensOnTheSandboxsFirstPage)
{
    startUnderWine ({ environment ("TOVARINE_WINE_STANDALONE").toStdString() }, "wine-standalone.log");
    ASSERT_TRUE (program->started());
    ASSERT_TRUE (windowShowsFirstPage ("Tovarine Bridge"));
    juce::String read;
    const auto count = (int) askSandbox (sandbox, juce::URL ("http://127.0.0.1/api/v1/samples/search/?page=1&page_size=40&order_by=-purchases"))
                           .getProperty ("count", 0);
    ASSERT_GT (count, 0);
    EXPECT_TRUE (showsTexts ({ { statusArea, juce::String (count) + " catalogue sounds" },
                               { pageLabelArea, "Page 1 of " + juce::String ((count + 39) / 40) } },
                             20000, &read))
        << read;
    snap ("wine-standalone-opened");
    EXPECT_TRUE (program->isRunning());
}

// Bought into the Windows Downloads folder, then dragged onto another Windows program (OLE,
// CF_HDROP), as downloaded and as heard.
TEST_F (WindowsUnderWine, TheStandaloneWindowBuysASampleAndDragsItOntoAnotherProgram)
{
    buyALoopInTheStandaloneWindow();
    if (HasFatalFailure())
        return;

    juce::String read;

    // The bought file: the destination gets its path.
    const auto dropped = dropOfRow (buyRow, false, "drop", 10000);
    EXPECT_TRUE (dropped.endsWith ("\\Downloads\\Tovarine Sounds\\" + boughtFile.getFileName())) << dropped;
    EXPECT_TRUE (showsText (statusArea, "Drop accepted by destination.", 5000, &read)) << read;
    snap ("wine-standalone-dropped");

    // Dragged as heard, transposed up three semitones: the drop waits for the render, the window
    // meanwhile answering, and the destination gets the rendered file.
    const auto pitchCentre = onScreen (pitchControlArea.getCentre());
    screen->moveTo (pitchCentre);
    screen->press();
    screen->dragTo (pitchCentre - juce::Point<int> (0, 14), 4);
    screen->release();
    EXPECT_TRUE (showsText (pitchControlArea.reduced (6, 8), "Pitch: +3", 5000, &read)) << read;
    const auto rendered = dropOfRow (buyRow, true, "drop-as-heard", 90000);
    EXPECT_TRUE (rendered.contains ("\\Tovarine Sounds\\Rendered\\") && rendered.endsWith ("+3).wav")) << rendered;
    EXPECT_TRUE (showsText (statusArea, "Drop accepted by destination.", 5000, &read)) << read;
    snap ("wine-standalone-dropped-as-heard");
    EXPECT_TRUE (program->isRunning());
}

} // namespace tovarine::test
