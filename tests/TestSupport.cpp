#include "TestSupport.h"

#include <cstdlib>

#ifdef _WIN32
 #include <windows.h>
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
// Windows finds the user's folders through the shell, not HOME: the Downloads known folder moves
// into the temporary home for the test, and back after it, as Explorer's Location tab moves it
// (the user's shell folders in the registry, which the shell reads on every call).
namespace
{
const wchar_t* const shellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t* const downloadsFolderValue = L"{374DE290-123F-4565-9164-39C4925E467B}";

juce::String registeredDownloadsFolder()
{
    wchar_t path[MAX_PATH + 1] {};
    DWORD size = sizeof (path) - sizeof (wchar_t);
    const auto found = RegGetValueW (HKEY_CURRENT_USER, shellFolders, downloadsFolderValue,
                                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, path, &size);
    return found == ERROR_SUCCESS ? juce::String (path) : juce::String();
}

void registerDownloadsFolder (const juce::String& path)
{
    if (path.isEmpty())
    {
        RegDeleteKeyValueW (HKEY_CURRENT_USER, shellFolders, downloadsFolderValue);
        return;
    }

    const auto* text = path.toWideCharPointer();
    RegSetKeyValueW (HKEY_CURRENT_USER, shellFolders, downloadsFolderValue, REG_EXPAND_SZ, text,
                     (DWORD) ((wcslen (text) + 1) * sizeof (wchar_t)));
}
} // namespace

ScopedTemporaryHome::ScopedTemporaryHome()
    : home ("tovarine-home"), previousHome (registeredDownloadsFolder())
{
    const auto downloads = home.getFile().getChildFile ("Downloads");
    downloads.createDirectory();
    registerDownloadsFolder (downloads.getFullPathName());
}

ScopedTemporaryHome::~ScopedTemporaryHome()
{
    registerDownloadsFolder (previousHome);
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
