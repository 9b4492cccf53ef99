/*
 * Sets each screen test up on the private X server and gives it the means to read the window and
 * ask the sandbox. SetUp skips when there is no display or no tesseract, gives the test a home of
 * its own, points the program under test at the sandbox, and opens a ScreenDriver whose pictures
 * go to a folder named after the test. Every area or point given in window pixels passes through
 * onScreen before a read or click. windowOrigin and windowScale stay at the screen's corner and 1
 * until a test sets them from the window it finds.
 */
#include "ScreenTest.h"
#include "PrivateDisplay.h"
#include "WindowLayout.h"

#include <httplib.h>

#include <X11/keysym.h>

#include <cstdlib>

namespace tovarine::test
{

juce::var askSandbox (const SandboxFixture& sandbox, const juce::URL& pathAndQuery, const juce::String& token)
{
    httplib::Client client ("127.0.0.1", sandbox.getPort());
    httplib::Headers headers { { "Accept", "application/json" } };

    if (token.isNotEmpty())
        headers.emplace ("Authorization", ("Token " + token).toStdString());

    const auto answer = client.Get (pathAndQuery.toString (true).fromFirstOccurrenceOf ("127.0.0.1", false, false)
                                        .fromFirstOccurrenceOf ("/", true, false).toStdString(), headers);
    // A failed request gives a void var, so any property asked of it falls back to its default.
    return answer ? juce::JSON::parse (juce::String (answer->body)) : juce::var();
}

juce::String demoToken (const SandboxFixture& sandbox)
{
    httplib::Client client ("127.0.0.1", sandbox.getPort());
    const auto answer = client.Post ("/api-token-auth/", httplib::Params { { "username", SandboxFixture::demoEmail },
                                                                           { "password", SandboxFixture::demoPassword } });
    // Empty when the request fails or the answer has no token.
    return answer ? juce::JSON::parse (juce::String (answer->body)).getProperty ("token", {}).toString() : juce::String();
}

void ScreenTest::SetUp()
{
    if (! havePrivateDisplay())
        GTEST_SKIP() << "no X server (Xvfb missing)";

    if (! ScreenDriver::canRead())
        GTEST_SKIP() << "tesseract is not installed";

    // Downloads land under a home of the test's own; with no session bus the sign-in
    // token stays in memory.
    home = juce::File::createTempFile ("e2e-home");
    home.createDirectory();
    // These change the whole test process's environment, so they have to be set before any program
    // under test starts.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_RUNTIME_DIR", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("DBUS_SESSION_BUS_ADDRESS");
    // The OCR engine's start-up is the test's largest cost; one thread each keeps it lean on two cores.
    setenv ("OMP_THREAD_LIMIT", "1", 1);

    ASSERT_TRUE (sandbox.isRunning()) << sandbox.failure();
    // Only reached with the sandbox running: a failed assertion ends SetUp here.
    setenv ("TOVARINE_SERVICE_URL", sandbox.baseUrl().c_str(), 1);

    // Each test's pictures in a folder of its own, named after the test.
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    screen = std::make_unique<ScreenDriver> (juce::File (E2E_SCREENSHOT_DIR).getChildFile (test->name()));
    ASSERT_TRUE (screen->isConnected());
}

void ScreenTest::TearDown()
{
    screen.reset();
    home.deleteRecursively();
}

juce::Rectangle<int> ScreenTest::onScreen (juce::Rectangle<int> inWindow) const
{
    // Scales position and size, then shifts: with scale 2 and origin (150, 40), window area (100,
    // 50, 10, 10) becomes (350, 140, 20, 20).
    return (inWindow * windowScale) + windowOrigin;
}

juce::Point<int> ScreenTest::onScreen (juce::Point<int> inWindow) const
{
    return (inWindow * windowScale) + windowOrigin;
}

bool ScreenTest::showsTexts (const std::vector<std::pair<juce::Rectangle<int>, juce::String>>& expectations, int timeoutMs,
                             juce::String* lastRead)
{
    std::vector<juce::Rectangle<int>> areas;

    for (const auto& e : expectations)
        areas.push_back (onScreen (e.first));

    juce::StringArray texts;
    // Each 100 ms pass reads every area in one OCR run and succeeds only when each text contains
    // its normalised expectation.
    const bool found = ScreenDriver::waitFor ([&]
    {
        texts = screen->readTexts (areas);

        for (size_t i = 0; i < expectations.size(); ++i)
            if (! texts[(int) i].contains (normalisedText (expectations[i].second)))
                return false;

        return true;
    }, timeoutMs, 100);

    // The texts of the final pass, whether or not they matched.
    if (lastRead != nullptr)
        *lastRead = texts.joinIntoString (" / ");

    // Failed reads are numbered 1, 2, … within a test, so each keeps its own picture.
    if (! found)
        screen->keepLastRead (juce::String (++failedReads));

    return found;
}

bool ScreenTest::showsText (juce::Rectangle<int> inWindow, const juce::String& expected, int timeoutMs, juce::String* lastRead)
{
    return showsTexts ({ { inWindow, expected } }, timeoutMs, lastRead);
}

bool ScreenTest::clickUntil (juce::Point<int> inWindow, const std::function<bool()>& answered, int attempts)
{
    // With zero or fewer attempts nothing is clicked and the result is false.
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        screen->click (onScreen (inWindow));

        if (answered())
            return true;
    }

    return false;
}

juce::Colour ScreenTest::pixelAt (juce::Point<int> inWindow) const
{
    // A one-pixel capture at the mapped point.
    return screen->capture ({ onScreen (inWindow).x, onScreen (inWindow).y, 1, 1 }).getPixelAt (0, 0);
}

testing::AssertionResult ScreenTest::searchesFor (const juce::String& term)
{
    // Read first, so that a status left over from an earlier search does not count as the answer.
    const auto before = screen->readText (onScreen (statusArea));
    screen->click (onScreen (searchBoxArea.getCentre()));
    // With no window manager, the click alone does not give the window the keyboard.
    screen->focusWindowUnderPointer();
    screen->typeText (term);
    screen->pressKey (XK_Return);
    juce::String after;
    const auto changed = ScreenDriver::waitFor ([&]
    {
        after = screen->readText (onScreen (statusArea));
        // Compared in lower case, as readText normalises what it reads.
        return after != before && after.contains ("catalogue sounds");
    }, 15000, 100);

    if (changed)
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << "the status still reads \"" << after << "\" ("
                                       << screen->keepLastRead ("search").getFullPathName() << ")";
}

} // namespace tovarine::test
