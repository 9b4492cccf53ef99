// Revealing files and opening links through the shell's own calls: the path and the address
// each go over as one argument, never as text of a command line.
#include "platform/DesktopOpen.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

namespace tovarine
{

bool revealInFileManager (const juce::File& file)
{
    if (! file.exists())
        return false;

    // The shell's calls need COM on the calling thread.
    const auto com = CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    bool shown = false;

    if (auto* item = ILCreateFromPathW (file.getFullPathName().toWideCharPointer()))
    {
        // File Explorer opens the folder holding the file, with the file selected.
        shown = SUCCEEDED (SHOpenFolderAndSelectItems (item, 0, nullptr, 0));
        ILFree (item);
    }

    if (SUCCEEDED (com))
        CoUninitialize();

    return shown;
}

bool openInBrowser (const juce::URL& url)
{
    const auto address = url.toString (true);

    // Only web addresses: given a path or another scheme, the shell would open the file or run
    // the program behind it.
    if (! (address.startsWithIgnoreCase ("https://") || address.startsWithIgnoreCase ("http://"))
        || address.containsAnyOf (" \t\r\n\"<>"))
        return false;

    const auto result = reinterpret_cast<INT_PTR> (ShellExecuteW (nullptr, L"open", address.toWideCharPointer(),
                                                                  nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

} // namespace tovarine
