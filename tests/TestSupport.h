#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace tovarine::test
{

// Runs the message loop until the condition holds or the time-out passes.
// Returns whether the condition held.
bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

// Runs the message loop for a fixed time, delivering posted messages and timers.
void runMessageLoopFor (int milliseconds);

// A HOME folder of its own for the duration of a test, so nothing touches the real one.
class ScopedTemporaryHome
{
public:
    ScopedTemporaryHome();
    ~ScopedTemporaryHome();

    juce::File getHome() const { return home.getFile(); }

private:
    juce::TemporaryFile home;
    juce::String previousHome;
};

} // namespace tovarine::test
