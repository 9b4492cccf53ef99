#pragma once

#include "SandboxFixture.h"
#include "ScreenDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tovarine::test
{

// The sandbox's own answers, asked for directly, so a test knows what the window should show.
juce::var askSandbox (const SandboxFixture& sandbox, const juce::URL& pathAndQuery, const juce::String& token = {});
// The demo account's token, signed in as the window would.
juce::String demoToken (const SandboxFixture& sandbox);

// A test that watches the plug-in's window on the private X server: a home of its own, the
// sandbox marketplace as the service, and the screen read back with OCR. Areas are given in
// the window's own pixels at its opening size; `windowScale` maps them onto the screen.
class ScreenTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::Rectangle<int> onScreen (juce::Rectangle<int> inWindow) const;
    juce::Point<int> onScreen (juce::Point<int> inWindow) const;
    juce::Rectangle<int> windowArea() const { return onScreen (juce::Rectangle<int> (0, 0, 980, 720)); }

    void snap (const juce::String& name) { screen->snap (name, windowArea()); }

    // Reads the areas until each one's text holds its expected text (normalised), for up to the time-out.
    bool showsTexts (const std::vector<std::pair<juce::Rectangle<int>, juce::String>>& expectations, int timeoutMs,
                     juce::String* lastRead = nullptr);
    bool showsText (juce::Rectangle<int> inWindow, const juce::String& expected, int timeoutMs, juce::String* lastRead = nullptr);

    // Clicks until `answered` holds, at most `attempts` times: on a loaded machine a click can
    // now and then reach the window before it takes input (seen in CI, never alone), and the
    // clicks this is used for mean the same when repeated.
    bool clickUntil (juce::Point<int> inWindow, const std::function<bool()>& answered, int attempts = 3);

    juce::Colour pixelAt (juce::Point<int> inWindow) const;

    // Types a term into the search box and sends it: the count of sounds found must change.
    testing::AssertionResult searchesFor (const juce::String& term);

    juce::File home;
    SandboxFixture sandbox;
    std::unique_ptr<ScreenDriver> screen;
    juce::Point<int> windowOrigin;
    int windowScale = 1;
    int failedReads = 0;
};

} // namespace tovarine::test
