#include "TestSupport.h"

#include <cstdlib>

#ifdef _WIN32
 #include <windows.h>
 #include <knownfolders.h>
 #include <shlobj.h>
#endif

namespace juce
{
// The framework's own one-message pump (its public loop cannot be restarted once stopped).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tovarine::test
{

bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        runMessageLoopFor (5);
    }

    return true;
}

void runMessageLoopFor (int milliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < deadline);
}

#ifdef _WIN32
// Windows finds the user's folders through the shell, not HOME: the Downloads known folder
// moves into the temporary home for the test, and back after it.
static juce::String downloadsFolderPath()
{
    PWSTR path = nullptr;
    juce::String result;

    if (SUCCEEDED (SHGetKnownFolderPath (FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, nullptr, &path)))
        result = juce::String (path);

    CoTaskMemFree (path);
    return result;
}

ScopedTemporaryHome::ScopedTemporaryHome()
    : home ("tovarine-home"), previousHome (downloadsFolderPath())
{
    const auto downloads = home.getFile().getChildFile ("Downloads");
    downloads.createDirectory();
    SHSetKnownFolderPath (FOLDERID_Downloads, 0, nullptr, downloads.getFullPathName().toWideCharPointer());
}

ScopedTemporaryHome::~ScopedTemporaryHome()
{
    SHSetKnownFolderPath (FOLDERID_Downloads, 0, nullptr, previousHome.toWideCharPointer());
    home.getFile().deleteRecursively();
}
#else
ScopedTemporaryHome::ScopedTemporaryHome()
    : home ("tovarine-home"), previousHome (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "")
{
    home.getFile().createDirectory();
    setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
}

ScopedTemporaryHome::~ScopedTemporaryHome()
{
    setenv ("HOME", previousHome.toRawUTF8(), 1);
    home.getFile().deleteRecursively();
}
#endif

} // namespace tovarine::test
