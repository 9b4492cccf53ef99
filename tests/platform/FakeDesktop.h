#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace tovarine::test
{

// An `xdg-open` of the test's own, first on PATH for the fake's lifetime, that records the
// arguments of every call and does nothing else. The working folder is the fake's own
// meanwhile, so a command a shell ran from a hostile name ("touch pwned") would leave its
// marker there.
class FakeXdgOpen
{
public:
    FakeXdgOpen();
    ~FakeXdgOpen();

    // Every call so far, each the list of its arguments.
    std::vector<std::vector<std::string>> calls() const;

    // Waits until at least `count` calls were made; false when the time-out passed first.
    bool awaitCalls (size_t count, int timeoutMs = 10000) const;

    // Whether anything created the marker "pwned" in the working folder.
    bool markerExists() const;

    juce::File folder() const { return scratch.getFile(); }

private:
    juce::TemporaryFile scratch;
    juce::String previousPath;
    juce::File previousWorkingFolder;
};

// The desktop's file manager on the session bus: owns org.freedesktop.FileManager1 and
// records what ShowItems is asked to show. Needs a session bus (dbus-run-session).
class FakeFileManager
{
public:
    FakeFileManager();
    ~FakeFileManager();

    bool isRunning() const; // the name was taken

    // The URI lists of every ShowItems call so far.
    std::vector<std::vector<std::string>> shown() const;
    bool awaitShown (size_t count, int timeoutMs = 10000) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tovarine::test
